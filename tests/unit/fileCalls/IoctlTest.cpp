// The ioctl dispatch: the family each request reaches by its type byte and the descriptor's type
// code, the socket hand-off, and the answer to a request nobody knows.
#include "FileCallFixture.h"
#include "LogCapture.h"

#include "fuse/syscalls-Slinux/IoctlSupport.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace {

TEST(IoctlDispatch, FamiliesByTypeByteAndTypeCode)
{
    struct Case {
        uint32_t request;
        int32_t typeCode;
        IoctlFamily family;  // null: the direct pass-through
    } cases[] = {
        {0x5401, 0, doTerminalIoctl},        {0x5401, 9, doSoundIoctl},
        {0x5401, 12, doTerminalIoctl},       {0x5401, -1, doTerminalIoctl},
        {0x5401, 23, doSocketIoctl},         {0x7401, 23, doSocketIoctl},
        {0x7401, 5, doTerminalIoctl},        {0x8912, 0, doSocketIoctl},
        {0x8912, -1, doSocketIoctl},         {0x5000, 0, doSoundIoctl},
        {0x5100, 0, doSoundIoctl},           {0x80044d04, 0, doSoundIoctl},
        {0x5301, 9, doSoundIoctl},           {0x5301, 5, nullptr},
        {0x5301, 12, nullptr},               {0x5301, 24, nullptr},
        {0x5301, 41, nullptr},               {0x5301, 18, doScsiIoctl},
        {0x5301, 19, doScsiIoctl},           {0x5301, 16, doCdromIoctl},
        {0x5301, 42, doCdromIoctl},          {0x2285, 0, doScsiIoctl},
        {0x6d01, 0, doMagTapeIoctl},         {0x7001, 10, doRTCIoctl},
        {0x708b, 66, doParportIoctl},        {0x7001, 0, doMiscIoctl},
        {0x4501, 0, doEventIoctl},           {0x4600, 0, doFrameBufferIoctl},
        {0x4b33, 0, doKdIoctl},              {0x5600, 0, doVtIoctl},
        {0x4c00, 0, doLoopIoctl},            {0xc138fd00, 0, doDevMapperIoctl},
        {0x400448c9, 48, doHCIBluetoothIoctl}, {0x400448c9, 51, doHIDPBluetoothIoctl},
        {0x400448c9, 0, doMiscIoctl},        {0x400442c8, 50, doBNEPBluetoothIoctl},
        {0x400452c8, 47, doRFCOMMBluetoothIoctl}, {0x400452c8, 0, doMiscIoctl},
        {0x1260, 0, doMiscIoctl},            {0x40086602, 0, doMiscIoctl},
    };
    for (const Case& c : cases) {
        const IoctlFamily chosen = ioctlFamilyFor(c.request, c.typeCode);
        if (c.family != nullptr) {
            EXPECT_EQ(chosen, c.family) << std::hex << c.request << " code " << std::dec
                                        << c.typeCode;
        } else {
            for (IoctlFamily family : {doTerminalIoctl, doSoundIoctl, doScsiIoctl, doCdromIoctl,
                                       doMiscIoctl, doSocketIoctl})
                EXPECT_NE(chosen, family) << std::hex << c.request << " code " << std::dec
                                          << c.typeCode;
        }
    }
}

class Ioctl : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        world.file("data", "0123456789");
        putString(kPath, "/data");
        Answer opened = call(5, SyscallHandler::open, {kPath, 02, 0});
        ASSERT_FALSE(opened.isError);
        fd = uint32_t(opened.value);
        savedWarnings = SHOW_WARNINGS;
    }
    void TearDown() override
    {
        SHOW_WARNINGS = savedWarnings;
        tearDown();
    }

    Answer ioctl(uint32_t descriptor, uint32_t request, uint32_t argument)
    {
        return call(54, SyscallHandler::Linux_ioctl, {descriptor, request, argument});
    }

    // The answer, and what the call wrote to the log.
    std::string logged(uint32_t descriptor, uint32_t request, uint32_t argument, Answer* answer)
    {
        LogCapture log;
        *answer = ioctl(descriptor, request, argument);
        return log.text();
    }

    uint32_t fd = 0;
    bool savedWarnings = false;
};

TEST_F(Ioctl, SocketRequestsNeedADescriptor)
{
    Answer closed = ioctl(200, 0x8912, kBuffer);
    EXPECT_TRUE(closed.isError);
    EXPECT_EQ(closed.value, EBADF);
    entry(int(fd))->type = 7;  // a known kind that is no socket: not a request of its kind
    EXPECT_EQ(ioctl(fd, 0x8912, kBuffer).value, ENOTTY);
    // A plain host descriptor: its socket requests are not converted (ENOTTY, as for a
    // request no layer knows).
    entry(int(fd))->type = 0;
    Answer plain = ioctl(fd, 0x8912, kBuffer);
    EXPECT_TRUE(plain.isError);
    EXPECT_EQ(plain.value, ENOTTY);
}

TEST_F(Ioctl, AnUnknownRequestIsReportedWithItsFieldsMaskedInPlace)
{
    SHOW_WARNINGS = true;
    Answer answer = {};
    const std::string text = logged(fd, 0xc0184890, 0x1234, &answer);
    // As the kernel: ENOTTY for a request no layer knows, with one warning per request.
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.value, ENOTTY);
    EXPECT_EQ(text, "Not served: ioctl 0xc0184890 on a file, answered errno 25\n");
    EXPECT_EQ(logged(fd, 0xc0184890, 0x1234, &answer), "");
    EXPECT_EQ(answer.value, ENOTTY);
    // Another request is a line of its own.
    EXPECT_EQ(logged(fd, 0xc0184891, 0x1234, &answer),
              "Not served: ioctl 0xc0184891 on a file, answered errno 25\n");
}

TEST_F(Ioctl, TheParallelPortKnowsOnlyItsClaim)
{
    SHOW_WARNINGS = true;
    entry(int(fd))->type = 66;
    Answer answer = {};
    const std::string text = logged(fd, 0x7001, 0, &answer);
    EXPECT_EQ(answer.value, EINVAL);
    EXPECT_NE(text.find("Ioctl::doParportIoctl:Unimplemented IOCTL 28673 (0x7001) [nr=0x1, "
                        "type=0x7000"),
              std::string::npos)
        << text;
    // The claim reaches the host as its PowerPC number, and the host's answer comes back.
    const int hostAnswer = ::ioctl(int(fd), 0x2000708b, 0) == -1 ? errno : 0;
    ASSERT_NE(hostAnswer, 0);
    EXPECT_EQ(logged(fd, 0x708b, 0, &answer), "");
    EXPECT_TRUE(answer.isError);
    EXPECT_EQ(answer.value, hostAnswer);
    entry(int(fd))->type = 0;
}

TEST_F(Ioctl, RequestsReachTheirFamiliesByTheDescriptorsKind)
{
    SHOW_WARNINGS = true;
    const struct {
        int32_t typeCode;
        uint32_t request;
        const char* family;
        int error;
    } cases[] = {
        {9, 0x5401, "Ioctl::doSoundIoctl:", ENOTTY},    // 'T' on a sound device
        {16, 0x5301, "Ioctl::doCdromIoctl:", ENOTTY},   // 'S' on a block device
        {0, 0x400448c9, "ioctl 0x400448c9 on a file", ENOTTY},  // 'H' on a plain file
    };
    for (const auto& c : cases) {
        entry(int(fd))->type = c.typeCode;
        Answer answer = {};
        const std::string text = logged(fd, c.request, 0, &answer);
        EXPECT_EQ(answer.value, c.error) << c.family;
        EXPECT_NE(text.find(c.family), std::string::npos) << text;
    }
    entry(int(fd))->type = 0;
}

// The socket families refuse a request they do not serve as the kernel refuses one no layer
// knows (ENOTTY), naming themselves in one warning; the process goes on.
TEST_F(Ioctl, SocketKindsReachTheirSocketFamilies)
{
    SHOW_WARNINGS = true;
    const struct {
        int32_t typeCode;
        uint32_t request;
        const char* family;
    } cases[] = {
        {23, 0x400454cb, "doTunSocketIoctl"},   // 'T' on a tun device
        {29, 0x8918, "doInetSocketIoctl"},      // SIOCSIFDSTADDR, IPv4
        {24, 0x8915, "doUnixSocketIoctl"},      // SIOCGIFADDR, local
    };
    for (const auto& c : cases) {
        entry(int(fd))->type = c.typeCode;
        Answer answer = {};
        const std::string text = logged(fd, c.request, 0, &answer);
        EXPECT_TRUE(answer.isError) << c.family;
        EXPECT_EQ(answer.value, ENOTTY) << c.family;
        EXPECT_NE(text.find(c.family), std::string::npos) << text;
    }
    entry(int(fd))->type = 0;
}

TEST_F(Ioctl, GenericRequestsOnAPipe)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "hello", 5), 5);
    Answer count = ioctl(uint32_t(ends[0]), 0x541b, kBuffer);  // FIONREAD
    ASSERT_FALSE(count.isError) << count.value;
    EXPECT_EQ(load32(kBuffer), 5u);
    // FIONBIO reads the flag from the subject.
    pages.at(kBuffer)[0] = 1;
    ASSERT_FALSE(ioctl(uint32_t(ends[0]), 0x5421, kBuffer).isError);
    EXPECT_NE(::fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
    // No terminal: what isatty() asks fails as the kernel says.
    Answer attributes = ioctl(uint32_t(ends[0]), 0x5401, kBuffer);
    EXPECT_TRUE(attributes.isError);
    EXPECT_EQ(attributes.value, ENOTTY);
    EXPECT_EQ(ioctl(uint32_t(ends[0]), 0x541b, pages.unmappedAddress() - 2).value, EFAULT);
    ::close(ends[0]);
    ::close(ends[1]);
}

// A STREAMS request on a pipe, a pty slave or a socket is answered as the kernel answers a
// request no layer knows, without the host (an emulator under the translator says ENOSYS).
class IoctlUnknownToTheKind : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        saved = hostIoctlCall;
        hostIoctlCall = [](bool* failed, int, uint32_t, uint64_t) -> uint64_t {
            ++hostCalls;
            *failed = true;
            return ENOSYS;
        };
    }
    void TearDown() override
    {
        hostIoctlCall = saved;
        tearDown();
    }

    static int hostCalls;
    HostIoctlCall saved = nullptr;
};
int IoctlUnknownToTheKind::hostCalls = 0;

TEST_F(IoctlUnknownToTheKind, StreamsRequestsAreNotTerminalsRequests)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    for (int32_t code : {5, 12, 24, 41}) {
        table.entries[ends[0]] = FileDescriptorEntry::create(code, nullptr, 0);
        Answer answer = call(54, SyscallHandler::Linux_ioctl, {uint32_t(ends[0]), 0x5301, kBuffer});
        EXPECT_TRUE(answer.isError) << code;
        EXPECT_EQ(answer.value, ENOTTY) << code;
    }
    EXPECT_EQ(hostCalls, 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
