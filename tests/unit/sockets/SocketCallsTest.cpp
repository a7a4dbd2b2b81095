// socketcall and the direct socket calls through their handlers: the dispatch, the entries new
// sockets get, the type flags and descriptors without an entry.
#include "../fileCalls/FileCallFixture.h"

#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class SocketCalls : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override { setUp(0); }
    void TearDown() override { tearDown(); }

    static constexpr SubjectAddress kBlock = kBuffer;
    static constexpr SubjectAddress kPair = kBuffer + 0x100;

    // socketcall(subcall, block) with the words stored at `block`.
    Answer socketcall(uint32_t subcall, std::vector<uint32_t> words, SubjectAddress block = kBlock)
    {
        for (size_t i = 0; i < words.size(); ++i)
            for (uint32_t b = 0; b < 4; ++b)
                pages.at(block + uint32_t(4 * i) + b)[0] = uint8_t(words[i] >> (8 * b));
        return call(102, SyscallHandler::socketcall, {subcall, block});
    }

    // Descriptors the host has open and the table does not know.
    void closeUnrecorded(int fd)
    {
        if (fd >= 0 && entry(fd) == nullptr)
            ::close(fd);
    }
};

TEST_F(SocketCalls, OutOfRangeSubcallsFailBeforeTheBlockIsRead)
{
    for (uint32_t subcall : {0u, 21u, 0xFFFFFFFFu}) {
        Answer a = call(102, SyscallHandler::socketcall, {subcall, 0});
        EXPECT_TRUE(a.isError) << subcall;
        EXPECT_EQ(a.value, EINVAL) << subcall;
    }
    Answer null = call(102, SyscallHandler::socketcall, {1, 0});
    EXPECT_TRUE(null.isError);
    EXPECT_EQ(null.value, EFAULT);
}

TEST_F(SocketCalls, OnlyTheWordsTheSubcallTakesMustBeReadable)
{
    // listen takes two words: a block whose third word would lie past the mapping is whole.
    SubjectAddress end = pages.unmappedAddress();
    Answer listen = socketcall(SocketFileDescriptor::kListen, {200, 1}, end - 8);
    EXPECT_EQ(listen.value, EBADF);
    // socket takes three: the same block is cut short.
    Answer socket = socketcall(SocketFileDescriptor::kSocket, {1, 1}, end - 8);
    EXPECT_TRUE(socket.isError);
    EXPECT_EQ(socket.value, EFAULT);
}

TEST_F(SocketCalls, SocketRecordsAnEntryWithItsCodeAndName)
{
    struct Case {
        uint32_t domain, type, protocol;
        int32_t code;
    } cases[] = {
        {AF_UNIX, SOCK_STREAM, 0, 24}, {AF_UNIX, SOCK_DGRAM, 0, 24},
        {AF_INET, SOCK_STREAM, 0, 30}, {AF_INET, SOCK_STREAM, IPPROTO_TCP, 30},
        {AF_INET, SOCK_DGRAM, IPPROTO_UDP, 35}, {AF_INET6, SOCK_DGRAM, 0, 41},
        {AF_NETLINK, SOCK_RAW, 0, 42},
    };
    for (const Case& c : cases) {
        Answer fd = socketcall(SocketFileDescriptor::kSocket, {c.domain, c.type, c.protocol});
        ASSERT_FALSE(fd.isError) << c.domain << " " << fd.value;
        ASSERT_NE(entry(fd.value), nullptr);
        EXPECT_EQ(entry(fd.value)->type, c.code) << c.domain << " " << c.type;
        EXPECT_EQ(entry(fd.value)->referenceCount, 1u);
        EXPECT_NE(strstr(entry(fd.value)->hostPath, "socket:["), nullptr)
            << entry(fd.value)->hostPath;
    }
}

TEST_F(SocketCalls, TypeFlagsReachTheHostAndOtherBitsAreRefused)
{
    Answer closing = socketcall(1, {AF_INET, SOCK_STREAM | 0x80000, 0});
    ASSERT_FALSE(closing.isError) << closing.value;
    EXPECT_EQ(entry(closing.value)->type, 30);
    EXPECT_EQ(fcntl(closing.value, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(fcntl(closing.value, F_GETFL) & O_NONBLOCK, 0);

    Answer nonblocking = socketcall(1, {AF_UNIX, SOCK_DGRAM | 0x800, 0});
    ASSERT_FALSE(nonblocking.isError) << nonblocking.value;
    EXPECT_EQ(entry(nonblocking.value)->type, 24);
    EXPECT_NE(fcntl(nonblocking.value, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(nonblocking.value, F_GETFD), 0);

    uint32_t before = 0;
    for (uint32_t fd = 0; fd < table.capacity; ++fd)
        before += entry(int(fd)) != nullptr;
    for (uint32_t bad : {0x10u, 0x40u, 0x40000u, 0x80000000u}) {
        Answer a = socketcall(1, {AF_UNIX, SOCK_STREAM | bad, 0});
        EXPECT_TRUE(a.isError) << bad;
        EXPECT_EQ(a.value, EINVAL) << bad;
        uint32_t pair = kPair;
        Answer p = socketcall(8, {AF_UNIX, SOCK_STREAM | bad, 0, pair});
        EXPECT_EQ(p.value, EINVAL) << bad;
    }
    uint32_t after = 0;
    for (uint32_t fd = 0; fd < table.capacity; ++fd)
        after += entry(int(fd)) != nullptr;
    EXPECT_EQ(before, after);
}

TEST_F(SocketCalls, AHostRefusalPassesThroughWithoutAnEntry)
{
    // UDP over a stream socket: the host refuses, the combination is never classified.
    Answer a = socketcall(1, {AF_INET, SOCK_DGRAM, IPPROTO_TCP});
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.value, EPROTONOSUPPORT);
}

// A combination without a type code (raw UDP, an unprivileged ICMP ping socket) is a plain
// host descriptor, as an inherited one is.
TEST_F(SocketCalls, ASocketWithoutATypeCodeIsAPlainHostDescriptor)
{
    const uint32_t combinations[][3] = {{AF_INET, SOCK_RAW, IPPROTO_UDP},
                                        {AF_INET, SOCK_DGRAM, IPPROTO_ICMP}};
    bool made = false;
    for (const auto& c : combinations) {
        int probe = ::socket(int(c[0]), int(c[1]), int(c[2]));
        if (probe < 0)
            continue;
        ::close(probe);
        made = true;
        Answer a = socketcall(1, {c[0], c[1], c[2]});
        ASSERT_FALSE(a.isError) << a.value;
        ASSERT_NE(entry(a.value), nullptr);
        EXPECT_EQ(entry(a.value)->type, 0);
        closeUnrecorded(a.value);
    }
    if (!made)
        GTEST_SKIP() << "the host makes neither socket here";
}

TEST_F(SocketCalls, SocketpairStoresAndRecordsBothEnds)
{
    Answer a = socketcall(8, {AF_UNIX, SOCK_STREAM | 0x80000, 0, kPair});
    ASSERT_FALSE(a.isError) << a.value;
    EXPECT_EQ(a.value, 0);
    int first = int(load32(kPair));
    int second = int(load32(kPair + 4));
    ASSERT_NE(first, second);
    for (int fd : {first, second}) {
        ASSERT_NE(entry(fd), nullptr) << fd;
        EXPECT_EQ(entry(fd)->type, 24);
        EXPECT_EQ(entry(fd)->referenceCount, 1u);
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    }
    ASSERT_EQ(::write(first, "ab", 2), 2);
    char got[2] = {};
    ASSERT_EQ(::read(second, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "ab");
}

TEST_F(SocketCalls, SocketpairWithAnUnwritablePairMakesNothing)
{
    for (SubjectAddress pair : {SubjectAddress(0), pages.unmappedAddress() - 4}) {
        int probe = ::dup(0);
        ::close(probe);
        Answer a = socketcall(8, {AF_UNIX, SOCK_STREAM, 0, pair});
        EXPECT_TRUE(a.isError);
        EXPECT_EQ(a.value, EFAULT);
        // The lowest free number is still free: no socket was made.
        int next = ::dup(0);
        EXPECT_EQ(next, probe);
        ::close(next);
    }
}

TEST_F(SocketCalls, ListenAndShutdownNeedAnEntry)
{
    int host = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(host, 0);
    // The host has the socket open; the table does not know it: no host call is made.
    Answer listen = socketcall(4, {uint32_t(host), 1});
    EXPECT_TRUE(listen.isError);
    EXPECT_EQ(listen.value, EBADF);
    Answer shutdown = socketcall(13, {uint32_t(host), SHUT_RDWR});
    EXPECT_EQ(shutdown.value, EBADF);
    int accepting = 0;
    socklen_t size = sizeof accepting;
    ASSERT_EQ(getsockopt(host, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size), 0);
    EXPECT_EQ(accepting, 0);
    ::close(host);
    for (uint32_t fd : {uint32_t(table.capacity), 0xFFFFFFFFu})
        EXPECT_EQ(socketcall(4, {fd, 1}).value, EBADF) << fd;

    Answer fd = socketcall(1, {AF_INET, SOCK_STREAM, 0});
    ASSERT_FALSE(fd.isError);
    Answer listening = socketcall(4, {uint32_t(fd.value), 4});
    EXPECT_FALSE(listening.isError) << listening.value;
    ASSERT_EQ(getsockopt(fd.value, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size), 0);
    EXPECT_EQ(accepting, 1);
    // Shutdown of a socket that is not connected: the host's errno.
    Answer unconnected = socketcall(13, {uint32_t(fd.value), SHUT_RDWR});
    EXPECT_FALSE(unconnected.isError) << unconnected.value;  // a listener shuts down cleanly
}

// Each direct number runs its sub-call's handler with the same argument words.
TEST_F(SocketCalls, DirectNumbersMatchTheirSubcalls)
{
    struct Pair {
        uint32_t number;
        uint32_t subcall;
    } pairs[] = {
        {359, 1}, {360, 8}, {361, 2}, {362, 3}, {363, 4}, {364, 18}, {365, 15}, {366, 14},
        {367, 6}, {368, 7}, {369, 11}, {370, 16}, {371, 12}, {372, 17}, {373, 13},
        {337, 19}, {345, 20},
    };
    for (const Pair& p : pairs) {
        SyscallHandlerFunction direct = SyscallHandler::handlerFor(p.number);
        ASSERT_NE(direct, nullptr) << p.number;
        // A descriptor without an entry and arguments that point nowhere.
        std::vector<uint32_t> words = {200, 0, 0, 0, 0, 0};
        if (p.subcall == 1)
            words = {AF_UNIX, SOCK_DGRAM, 0, 0, 0, 0};
        if (p.subcall == 8)
            words = {AF_UNIX, SOCK_STREAM, 0, kPair, 0, 0};
        Answer viaBlock = socketcall(p.subcall, words);
        Answer viaNumber = call(p.number, direct, words);
        EXPECT_EQ(viaBlock.isError, viaNumber.isError) << p.number;
        if (p.subcall == 1 || p.subcall == 8) {
            int fd = p.subcall == 1 ? viaNumber.value : int(load32(kPair));
            ASSERT_NE(entry(fd), nullptr) << p.number;
            EXPECT_EQ(entry(fd)->type, 24) << p.number;
        } else {
            EXPECT_EQ(viaBlock.value, viaNumber.value) << p.number;
        }
    }
}

} // namespace
