// Received control messages into the subject's layout: the host's records built with its own
// headers, the subject's bytes as an i386 program reads them.
#include "fuse/syscalls-Slinux/SocketControlMessages.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// One host message with `data` after its header.
std::string hostMessage(int level, int type, const void* data, size_t size)
{
    // CMSG_SPACE counts the padding after the data, while the CMSG_LEN stored in the header leaves
    // it out.
    std::string bytes(CMSG_SPACE(size), '\0');
    cmsghdr* header = reinterpret_cast<cmsghdr*>(&bytes[0]);
    header->cmsg_len = CMSG_LEN(size);
    header->cmsg_level = level;
    header->cmsg_type = type;
    memcpy(CMSG_DATA(header), data, size);
    return bytes;
}

// Shifting puts the low byte first whatever the byte order of the host, so 44 becomes 2c 00 00 00.
std::string subjectWords(std::initializer_list<uint32_t> words)
{
    std::string bytes;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes += char(w >> (8 * i));
    return bytes;
}

TEST(SocketControlMessages, QueuedErrorsKeepTheirOffender)
{
    // The offender's address follows the error directly, so both travel as one 32-byte payload.
    struct {
        sock_extended_err error;
        sockaddr_in offender;
    } record = {};
    record.error.ee_errno = 111;
    record.error.ee_origin = SO_EE_ORIGIN_ICMP;
    record.error.ee_type = 3;
    record.error.ee_code = 3;
    record.error.ee_info = 0x01020304;
    record.offender.sin_family = AF_INET;
    record.offender.sin_port = htons(4242);
    record.offender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string host = hostMessage(IPPROTO_IP, IP_RECVERR, &record, sizeof record);
    uint8_t subject[64];
    // The filler exposes a write past the result at byte 44, and any byte within the message that
    // the conversion fails to set.
    memset(subject, 0xEE, sizeof subject);
    bool truncated = false;
    const uint32_t written = controlMessages::toSubject(
        reinterpret_cast<const uint8_t*>(host.data()), host.size(), subject, sizeof subject,
        &truncated, [](int, void*) {}, nullptr);
    EXPECT_FALSE(truncated);
    // A 12-byte subject header and the 32 bytes of payload.
    EXPECT_EQ(written, 44u);
    // The four single bytes are origin, type, code and padding. Family 2 is turned into the
    // subject's order, 02 00, but port 4242 (0x1092) and the address stay in network order.
    const std::string expected =
        subjectWords({44, IPPROTO_IP, IP_RECVERR, 111}) + std::string("\x02\x03\x03\x00", 4) +
        subjectWords({0x01020304, 0}) + std::string("\x02\x00\x10\x92\x7f\x00\x00\x01", 8) +
        std::string(8, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(subject), 44), expected);
    EXPECT_EQ(subject[44], 0xEE);
}

TEST(SocketControlMessages, TimestampsNarrowToTwoWords)
{
    // The seconds need more than 32 bits, so the subject can only get their low word, 0x23456789.
    const timeval stamp = {0x123456789ll, 999999};
    const std::string host = hostMessage(SOL_SOCKET, SO_TIMESTAMP, &stamp, sizeof stamp);
    // A 16-byte host header and two 64-bit fields; the subject's form is 12 + 8 = 20 bytes.
    ASSERT_EQ(host.size(), 32u);
    uint8_t subject[32];
    memset(subject, 0xEE, sizeof subject);
    bool truncated = false;
    const uint32_t written = controlMessages::toSubject(
        reinterpret_cast<const uint8_t*>(host.data()), host.size(), subject, sizeof subject,
        &truncated, [](int, void*) {}, nullptr);
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(subject), 20),
              subjectWords({20, SOL_SOCKET, SO_TIMESTAMP, 0x23456789, 999999}));
}

} // namespace
