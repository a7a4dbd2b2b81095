// sendmsg and recvmsg through their handlers on local socket pairs: descriptors and
// credentials in control messages, cut control buffers and the header's checks.
#include "SocketCallFixture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string.h>
#include <sys/uio.h>

namespace {

class SocketMessages : public SocketCallFixture {
protected:

    void pair(int type, int ends[2]) { recordedPair(AF_UNIX, type, 24, ends); }


    // A header at kHeader with one data buffer of `length` bytes at kData and the control
    // buffer at kControl.
    void header(uint32_t length, uint32_t controlLength, uint32_t flags = 0)
    {
        // One vector entry: the address of the data, then its length.
        putWords(kIov, {kData, length});
        // The seven words are name, name length, vector, vector count, control, control length and
        // flags. The tests therefore find the control length at offset 20 and the flags at 24
        // after a receive. With no control length the control address is null too.
        putWords(kHeader, {0, 0, kIov, 1, controlLength ? kControl : 0, controlLength, flags});
    }

    // The count includes the two dot entries and the descriptor opendir itself holds, so only the
    // difference between two calls means anything.
    static int openDescriptors()
    {
        int count = 0;
        DIR* d = opendir("/proc/self/fd");
        while (readdir(d) != nullptr)
            ++count;
        closedir(d);
        return count;
    }

    // The areas must not overlap: the 28-byte header ends before 0x40, the vector entry before
    // 0x80, and control data has 0x180 bytes before the payload starts.
    static constexpr SubjectAddress kHeader = kBuffer;
    static constexpr SubjectAddress kIov = kBuffer + 0x40;
    static constexpr SubjectAddress kControl = kBuffer + 0x80;
    static constexpr SubjectAddress kData = kBuffer + 0x200;
};

// Sends both ends of a pipe and closes the originals, so the pipe lives on only through the
// descriptors that were passed. Data crossing it at the end shows that the received numbers are
// usable and in the right order.
TEST_F(SocketMessages, DescriptorsPassedEnterTheTable)
{
    int ends[2];
    pair(SOCK_STREAM, ends);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    putString(kData, "x");
    header(1, 20, 0x80000000u);  // bit 31 of the flags changes nothing
    // A 12-byte header and two 4-byte descriptors make 20.
    putWords(kControl, {20, SOL_SOCKET, SCM_RIGHTS, uint32_t(pipeEnds[0]), uint32_t(pipeEnds[1])});
    Answer sent = run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0x80000000u});
    ASSERT_FALSE(sent.isError) << sent.value;
    EXPECT_EQ(sent.value, 1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    // Counted after the originals are closed, so that the receive alone accounts for the change.
    int before = openDescriptors();
    // The send and the receive share one header, so it has to be rewritten with the room available
    // for the answer.
    header(16, 64);
    Answer got = run(&SocketFileDescriptor::doRecvmsg, {uint32_t(ends[1]), kHeader, 0});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(got.value, 1);
    EXPECT_EQ(openDescriptors(), before + 2);  // the two received, nothing left over
    EXPECT_EQ(load32(kHeader + 20), 20u);      // one 20-byte message
    EXPECT_EQ(load32(kControl), 20u);
    EXPECT_EQ(load32(kControl + 4), uint32_t(SOL_SOCKET));
    EXPECT_EQ(load32(kControl + 8), uint32_t(SCM_RIGHTS));
    // Descriptors start right after the 12-byte header, with no padding as on a 64-bit host.
    int readEnd = int(load32(kControl + 12));
    int writeEnd = int(load32(kControl + 16));
    ASSERT_NE(entry(readEnd), nullptr);
    ASSERT_NE(entry(writeEnd), nullptr);
    ASSERT_EQ(::write(writeEnd, "through", 7), 7);
    char text[8] = {};
    EXPECT_EQ(::read(readEnd, text, 7), 7);
    EXPECT_STREQ(text, "through");
}

// Two descriptors are sent to a receiver with room for one. The one that does not fit must not
// stay open, since the subject would never learn its number.
TEST_F(SocketMessages, AControlBufferTooSmallIsCutAndTheRestClosed)
{
    int ends[2];
    pair(SOCK_STREAM, ends);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    putString(kData, "x");
    header(1, 20);
    putWords(kControl, {20, SOL_SOCKET, SCM_RIGHTS, uint32_t(pipeEnds[0]), uint32_t(pipeEnds[1])});
    ASSERT_FALSE(run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0}).isError);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    int before = openDescriptors();
    // 16 bytes hold the 12-byte header and a single descriptor.
    header(16, 16);
    // A marker in the first word past the buffer, where the second descriptor would land. It also
    // replaces the descriptor number left there by the send.
    putWords(kControl + 16, {0xA5A5A5A5u});
    Answer got = run(&SocketFileDescriptor::doRecvmsg, {uint32_t(ends[1]), kHeader, 0});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(load32(kHeader + 20), 16u);
    EXPECT_EQ(load32(kControl), 16u);
    // The flags word tells the subject that control data was lost.
    EXPECT_NE(load32(kHeader + 24) & MSG_CTRUNC, 0u);
    EXPECT_EQ(load32(kControl + 16), 0xA5A5A5A5u);  // nothing past the buffer
}

TEST_F(SocketMessages, CredentialsArriveConverted)
{
    int ends[2];
    pair(SOCK_DGRAM, ends);
    int on = 1;
    // The receiving socket must ask for credentials before the send, or the kernel attaches none.
    ASSERT_EQ(::setsockopt(ends[1], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    putString(kData, "c");
    header(1, 24);
    // The header and three words make 24 bytes. The process names its own ids because the kernel
    // refuses others from an unprivileged sender.
    putWords(kControl, {24, SOL_SOCKET, SCM_CREDENTIALS, uint32_t(getpid()), uint32_t(getuid()),
                        uint32_t(getgid())});
    Answer sent = run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0});
    ASSERT_FALSE(sent.isError) << sent.value;
    header(16, 64);
    Answer got = run(&SocketFileDescriptor::doRecvmsg, {uint32_t(ends[1]), kHeader, 0});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(load32(kControl), 24u);
    EXPECT_EQ(load32(kControl + 8), uint32_t(SCM_CREDENTIALS));
    EXPECT_EQ(load32(kControl + 12), uint32_t(getpid()));
    EXPECT_EQ(load32(kControl + 16), uint32_t(getuid()));
    EXPECT_EQ(load32(kControl + 20), uint32_t(getgid()));
}

// Each call breaks one rule of the header or its control data and expects the matching errno. The
// last receive checks that no datagram got through.
TEST_F(SocketMessages, BadHeadersAndControlMessagesAreRefusedBeforeTheHost)
{
    int ends[2];
    pair(SOCK_DGRAM, ends);
    putString(kData, "never");
    struct Case {
        const char* name;
        std::vector<uint32_t> control;
        uint32_t controlLength;
        int error;
    } cases[] = {
        {"length below the header", {8, SOL_SOCKET, SCM_RIGHTS, 0}, 16, EINVAL},
        {"length past the buffer", {100, SOL_SOCKET, SCM_RIGHTS, 0}, 16, EINVAL},
    };
    for (const Case& c : cases) {
        header(5, c.controlLength);
        putWords(kControl, c.control);
        Answer a = run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0});
        EXPECT_TRUE(a.isError) << c.name;
        EXPECT_EQ(a.value, c.error) << c.name;
    }
    header(5, 0);
    // Offset 12 is the vector count, and 1025 is one more than Linux accepts.
    put32(kHeader + 12, 1025);
    EXPECT_EQ(run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0}).value,
              EMSGSIZE);
    // Only 8 of the header's 28 bytes are readable before the unmapped page.
    EXPECT_EQ(run(&SocketFileDescriptor::doSendmsg,
                  {uint32_t(ends[0]), pages.unmappedAddress() - 8, 0}).value,
              EFAULT);
    header(5, 0);
    // Replaces just the name address and name length; the length is -1 as a signed number. The
    // other words stay as header() wrote them.
    putWords(kHeader, {kData, 0xFFFFFFFFu});
    EXPECT_EQ(run(&SocketFileDescriptor::doRecvmsg, {uint32_t(ends[1]), kHeader, 0}).value,
              EINVAL);
    // Nothing was sent by the refused calls.
    char byte;
    // The sockets are a datagram pair, so even one accepted send would leave something to read
    // here.
    EXPECT_EQ(::recv(ends[1], &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

TEST_F(SocketMessages, MultipleMessagesCountWhatWasDone)
{
    int ends[2];
    pair(SOCK_DGRAM, ends);
    // Three 32-byte entries, each with a data buffer of its own.
    SubjectAddress vector = kBuffer + 0x400;
    // An entry is the 28-byte header followed by a word for the transferred length. That word
    // starts as 0xFFFFFFFF so that an entry the call never completed can be told from a finished
    // one. The payloads are "a", "bb" and "ccc", giving each entry a different length.
    for (uint32_t i = 0; i < 3; ++i) {
        SubjectAddress entryAt = vector + 32 * i;
        SubjectAddress iov = kBuffer + 0x600 + 8 * i;
        SubjectAddress data = kBuffer + 0x700 + 16 * i;
        putString(data, std::string(i + 1, char('a' + i)));
        putWords(iov, {data, i + 1});
        putWords(entryAt, {0, 0, iov, 1, 0, 0, 0, 0xFFFFFFFFu});
    }
    Answer sent = run(&SocketFileDescriptor::doSendmmsg, {uint32_t(ends[0]), vector, 3, 0});
    ASSERT_FALSE(sent.isError) << sent.value;
    EXPECT_EQ(sent.value, 3);
    // Each length is written back at offset 28 of its own entry.
    EXPECT_EQ(load32(vector + 28), 1u);
    EXPECT_EQ(load32(vector + 32 + 28), 2u);
    EXPECT_EQ(load32(vector + 64 + 28), 3u);

    // Four entries for three datagrams: after the first, receives do not wait, and the error
    // of the fourth ends the loop with the count done.
    SubjectAddress into = kBuffer + 0x800;
    for (uint32_t i = 0; i < 4; ++i) {
        SubjectAddress iov = kBuffer + 0x900 + 8 * i;
        putWords(iov, {kBuffer + 0xA00 + 16 * i, 16});
        putWords(into + 32 * i, {0, 0, iov, 1, 0, 0, 0, 0xFFFFFFFFu});
    }
    Answer got = run(&SocketFileDescriptor::doRecvmmsg,
                     {uint32_t(ends[1]), into, 4, 0x10000 /* MSG_WAITFORONE */, 0});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(got.value, 3);
    // The third entry starts at 64 and its data buffer at 0xA00 + 32, so both checks concern
    // "ccc".
    EXPECT_EQ(load32(into + 64 + 28), 3u);
    EXPECT_EQ(loadBytes(kBuffer + 0xA00 + 32, 3), "ccc");
    // The fourth entry received nothing and keeps its initial length word.
    EXPECT_EQ(load32(into + 96 + 28), 0xFFFFFFFFu);
}

// IP_TTL and IP_TOS messages are converted and reach the host (which refuses them on a local
// socket as Linux does); a message without a conversion is refused with EINVAL.
TEST_F(SocketMessages, SendControlMessagesAreConvertedOrRefused)
{
    int ends[2];
    pair(SOCK_DGRAM, ends);
    header(1, 16);
    // Length 16 is the header and one integer; level 0 with type 2 is IP_TTL, and 64 is the value.
    putWords(kControl, {16, 0, 2, 64});
    Answer ttl = run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0});
    // Sends the same message natively on a separate pair to learn the host's own answer, so the
    // test needs no fixed errno. A failed socketpair gives -1, which is no errno and so cannot
    // pass for a matching answer.
    const int hostTtl = [&] {
        alignas(struct cmsghdr) unsigned char message[CMSG_SPACE(sizeof(int))] = {};
        struct cmsghdr* first = reinterpret_cast<struct cmsghdr*>(message);
        first->cmsg_len = CMSG_LEN(sizeof(int));
        first->cmsg_level = IPPROTO_IP;
        first->cmsg_type = IP_TTL;
        const int value = 64;
        memcpy(CMSG_DATA(first), &value, sizeof value);
        char byte = 'x';
        struct iovec v = {&byte, 1};
        struct msghdr h = {};
        h.msg_iov = &v;
        h.msg_iovlen = 1;
        h.msg_control = message;
        h.msg_controllen = sizeof message;
        int probe[2];
        if (::socketpair(AF_UNIX, SOCK_DGRAM, 0, probe) != 0)
            return -1;
        const int answer = ::sendmsg(probe[0], &h, 0) < 0 ? errno : 0;
        ::close(probe[0]);
        ::close(probe[1]);
        return answer;
    }();
    // Zero stands for success on both sides, so the two must agree whether the host accepts or
    // refuses.
    EXPECT_EQ(ttl.isError ? ttl.value : 0, hostTtl);
    // The length is still valid and only the type changes, so the refusal comes from the type.
    putWords(kControl, {16, 0, 99, 64});
    Answer unknown = run(&SocketFileDescriptor::doSendmsg, {uint32_t(ends[0]), kHeader, 0});
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ(unknown.value, EINVAL);
}

} // namespace
