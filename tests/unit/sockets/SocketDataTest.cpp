// send and recv through their handlers on loopback sockets.
#include "../fileCalls/FileCallFixture.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class SocketData : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override { setUp(0); }
    void TearDown() override { tearDown(); }

    Answer run(SocketFileDescriptor::Operation operation, std::vector<uint32_t> w)
    {
        w.resize(6);
        bool isError = false;
        int64_t value = operation(&main.thread, &isError, w[0], w[1], w[2], w[3], w[4], w[5]);
        return Answer{int32_t(value), isError};
    }

    // A pair of host sockets recorded with `code`, as the socket calls would record them.
    void recordedPair(int domain, int type, int32_t code, int ends[2])
    {
        ASSERT_EQ(::socketpair(domain, type, 0, ends), 0);
        for (int i = 0; i < 2; ++i)
            descriptorEntries::record(&main.thread, ends[i], code, "socket:[0]", 0);
    }

    // A connected loopback TCP pair recorded with code 30.
    void tcpPair(int ends[2])
    {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        ends[0] = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(ends[0], reinterpret_cast<sockaddr*>(&address), size), 0);
        ends[1] = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(ends[1], 0);
        ::close(listener);
        for (int i = 0; i < 2; ++i)
            descriptorEntries::record(&main.thread, ends[i], 30, "socket:[0]", 0);
    }
};

TEST_F(SocketData, SendAndRecvCarryTheBytes)
{
    int ends[2] = {-1, -1};
    recordedPair(AF_UNIX, SOCK_STREAM, 24, ends);
    putString(kPath, "uneven piece");
    Answer sent = run(&SocketFileDescriptor::doSend, {uint32_t(ends[0]), kPath, 12, 0});
    ASSERT_FALSE(sent.isError) << sent.value;
    EXPECT_EQ(sent.value, 12);
    Answer got = run(&SocketFileDescriptor::doRecv, {uint32_t(ends[1]), kBuffer, 100, 0});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(got.value, 12);
    EXPECT_EQ(loadBytes(kBuffer, 12), "uneven piece");
}

TEST_F(SocketData, TruncatedDatagramsCopyNoMoreThanTheBuffer)
{
    int ends[2] = {-1, -1};
    recordedPair(AF_UNIX, SOCK_DGRAM, 24, ends);
    ASSERT_EQ(::send(ends[0], "0123456789", 10, 0), 10);
    putString(kBuffer, "abcdefgh");
    Answer got = run(&SocketFileDescriptor::doRecv, {uint32_t(ends[1]), kBuffer, 4, MSG_TRUNC});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(got.value, 10);  // the datagram's whole length
    EXPECT_EQ(loadBytes(kBuffer, 9), std::string("0123efgh\0", 9));
}

TEST_F(SocketData, TcpWithTruncationDiscardsAndANegativeLengthSendsNothing)
{
    int ends[2] = {-1, -1};
    tcpPair(ends);
    ASSERT_EQ(::send(ends[0], "discard", 7, 0), 7);
    putString(kBuffer, "keep me");
    Answer got = run(&SocketFileDescriptor::doRecv, {uint32_t(ends[1]), kBuffer, 7, MSG_TRUNC});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(got.value, 7);
    EXPECT_EQ(loadBytes(kBuffer, 7), "keep me");

    Answer negative = run(&SocketFileDescriptor::doSend, {uint32_t(ends[0]), kBuffer,
                                                          0xFFFFFFFFu, 0});
    EXPECT_FALSE(negative.isError);
    EXPECT_EQ(negative.value, 0);
    // On a datagram socket the host judges the same length.
    int dgram[2] = {-1, -1};
    recordedPair(AF_UNIX, SOCK_DGRAM, 24, dgram);
    Answer refused = run(&SocketFileDescriptor::doSend, {uint32_t(dgram[0]), kBuffer,
                                                         0xFFFFFFFFu, 0});
    EXPECT_TRUE(refused.isError);
}

TEST_F(SocketData, BadDescriptorsAndBuffers)
{
    int host[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, host), 0);
    // Open on the host, unknown to the table: EBADF and no host call (the datagram stays).
    ASSERT_EQ(::send(host[0], "x", 1, 0), 1);
    Answer unknown = run(&SocketFileDescriptor::doRecv, {uint32_t(host[1]), kBuffer, 4, 0});
    EXPECT_EQ(unknown.value, EBADF);
    char byte = 0;
    EXPECT_EQ(::recv(host[1], &byte, 1, MSG_DONTWAIT), 1);
    ::close(host[0]);
    ::close(host[1]);

    int ends[2] = {-1, -1};
    recordedPair(AF_UNIX, SOCK_DGRAM, 24, ends);
    ASSERT_EQ(::send(ends[0], "12345678", 8, 0), 8);
    // A buffer that runs into the unmapped page: the host reports the fault.
    Answer cut = run(&SocketFileDescriptor::doRecv,
                     {uint32_t(ends[1]), pages.unmappedAddress() - 4, 8, 0});
    EXPECT_TRUE(cut.isError);
    EXPECT_EQ(cut.value, EFAULT);
    Answer unreadable = run(&SocketFileDescriptor::doSend, {uint32_t(ends[0]), 0, 8, 0});
    EXPECT_TRUE(unreadable.isError);
    EXPECT_EQ(unreadable.value, EFAULT);
}

} // namespace
