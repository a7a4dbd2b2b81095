// send and recv through their handlers on loopback sockets.
#include "SocketCallFixture.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class SocketData : public SocketCallFixture {};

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

// busybox ip writes its requests and reads the answers: read and write on a netlink socket
// rewrite the messages as send and recv do, and leave plain descriptors alone.
TEST_F(SocketData, ReadAndWriteOnNetlinkRewriteTheMessages)
{
    int fd = ::socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
    ASSERT_GE(fd, 0);
    descriptorEntries::record(&main.thread, fd, 42, "socket:[0]", 0);
    // A link dump request as the subject lays it out: 16-byte header, rtgenmsg, padding.
    putWords(kPath, {20, RTM_GETLINK | ((NLM_F_REQUEST | NLM_F_DUMP) << 16), 7, 0, AF_UNSPEC});
    Answer written = call(4, SyscallHandler::write, {uint32_t(fd), kPath, 20});
    ASSERT_FALSE(written.isError) << written.value;
    EXPECT_EQ(written.value, 20);
    Answer got = call(3, SyscallHandler::read, {uint32_t(fd), kBuffer, 8192});
    ASSERT_FALSE(got.isError) << got.value;
    ASSERT_GE(got.value, 16 + 16);
    // Little-endian in the subject's copy: a link message answering sequence 7.
    EXPECT_EQ(load16(kBuffer + 4), RTM_NEWLINK);
    EXPECT_EQ(load32(kBuffer + 8), 7u);
    EXPECT_LE(load32(kBuffer), uint32_t(got.value));
    EXPECT_GE(load32(kBuffer), 32u);

    // A plain socket pair's bytes pass unchanged.
    int ends[2] = {-1, -1};
    recordedPair(AF_UNIX, SOCK_STREAM, 24, ends);
    putWords(kPath, {20, 18});
    ASSERT_EQ(call(4, SyscallHandler::write, {uint32_t(ends[0]), kPath, 8}).value, 8);
    char bytes[8] = {};
    ASSERT_EQ(::read(ends[1], bytes, 8), 8);
    EXPECT_EQ(std::string(bytes, 8), std::string("\x14\0\0\0\x12\0\0\0", 8));
}

} // namespace
