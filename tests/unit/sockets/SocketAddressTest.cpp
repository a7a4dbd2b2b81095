// Address records both ways, family by family, as tables of subject and host bytes.
#include "fuse/syscalls-Slinux/SocketAddresses.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the socket address converters over records written out as plain bytes and compares the
// results byte for byte. Each table row names a socket type code, an input record and its length;
// a loop pads the record to a full buffer, converts it and checks the returned length and the
// leading bytes. Subject records hold the family low byte first, host records high byte first, so
// {2, 0} on one side is {0, 2} on the other. The last two tests cover an address whose family is
// not the socket's own.
typedef std::vector<uint8_t> Bytes;

// A row that expects an errno leaves host empty and hostLength 0, because the loop checks neither
// after a failure.
struct ToHostCase {
    const char* name;
    int32_t type;
    Bytes subject;
    uint32_t length;
    bool strict;
    int error;
    Bytes host;  // the host record's first bytes (the host is big-endian)
    uint32_t hostLength;
};

// Zero-fills up to size, and would also cut a longer list. The size of the buffer is separate from
// the length a row passes to the converter.
Bytes padded(Bytes bytes, size_t size = 128)
{
    bytes.resize(size, 0);
    return bytes;
}

TEST(SocketAddressToHost, ConvertsEachFamilyAndRefusesBadLengthsAndFamilies)
{
    // Port and IPv4 address are in network order on both sides, so only the two family bytes trade
    // places.
    const Bytes inet = {2, 0, 0x1F, 0x90, 127, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9};
    const Bytes inetAsSix = {10, 0, 0x1F, 0x90, 127, 0, 0, 1};
    // Nonzero bytes after offset 7 show how much is kept: the strict row expects all 16 bytes
    // back, the other row expects zeros at offsets 8 and 9, where 7 and 8 stood.
    const Bytes unspec = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // Two 32-bit words follow at offsets 4 and 8, each reversed for the host: 78 56 34 12 becomes
    // 12 34 56 78.
    const Bytes netlinkRecord = {16, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0};
    // Of the fields after the family only the scope at offset 24 is reversed, 7 0 0 0 to 0 0 0 7;
    // port, flow bytes and address stay as they are.
    const Bytes six = {10, 0, 0, 80, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0, 0, 0, 0, 0, 0, 1, 7, 0, 0, 0};
    // The protocol 08 00 is already in network order and stays, while the index at offset 4 and
    // the 16-bit hardware type at offset 8 are reversed.
    const Bytes packet = {17, 0, 0x08, 0x00, 2, 0, 0, 0, 1, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0};
    const ToHostCase cases[] = {
        {"inet", 30, inet, 16, true, 0, {0, 2, 0x1F, 0x90, 127, 0, 0, 1}, 16},
        {"inet 15 bytes", 30, inet, 15, true, EINVAL, {}, 0},
        {"inet family 0 strict", 35, unspec, 16, true, 0,
         {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 16},
        {"inet family 0 not strict", 35, unspec, 16, false, 0, {0, 0, 1, 2, 3, 4, 5, 6, 0, 0}, 16},
        {"inet family 10 connect", 30, padded(inetAsSix, 16), 16, true, EAFNOSUPPORT, {}, 0},
        {"inet family 10 bind", 30, padded(inetAsSix, 16), 16, false, 0,
         {0, 10, 0x1F, 0x90, 127, 0, 0, 1}, 16},
        {"unix 111 bytes", 24, padded({1, 0, 'a'}), 111, false, EINVAL, {}, 0},
        {"unix 1 byte", 24, padded({1, 0}), 1, false, EINVAL, {}, 0},
        {"unix unnamed", 24, padded({1, 0}), 2, false, 0, {0, 1}, 2},
        {"unix family 2", 24, padded({2, 0, 'a'}), 3, false, EINVAL, {}, 0},
        {"netlink", 42, netlinkRecord, 12, true, 0,
         {0, 16, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1}, 12},
        {"netlink 16 bytes", 42, padded(netlinkRecord, 16), 16, true, EINVAL, {}, 0},
        {"inet6 with scope", 36, six, 28, true, 0,
         {0, 10, 0, 80, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0,
          0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7}, 28},
        {"inet6 23 bytes", 41, six, 23, true, EINVAL, {}, 0},
        {"packet", 26, packet, 20, true, 0,
         {0, 17, 0x08, 0x00, 0, 0, 0, 2, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6}, 20},
        {"appletalk of another family", 45, padded({4, 0}, 16), 16, true, EAFNOSUPPORT, {}, 0},
        {"no descriptor", -1, inet, 16, true, EBADF, {}, 0},
        {"inotify", 52, inet, 16, true, ENOTSOCK, {}, 0},
        {"raw IPv6 protocol 0", 40, six, 28, true, ENOTSOCK, {}, 0},
    };
    for (const ToHostCase& c : cases) {
        // Padding to 128 bytes lets a row claim 111 bytes while listing three, without a read past
        // the vector.
        Bytes subject = padded(c.subject);
        uint8_t host[kSockaddrCapacity];
        uint32_t hostLength = 0;
        int error = sockaddrs::toHost(subject.data(), c.length, c.type, c.strict, host,
                                      &hostLength);
        EXPECT_EQ(error, c.error) << c.name;
        if (error != 0 || c.error != 0)
            continue;
        EXPECT_EQ(hostLength, c.hostLength) << c.name;
        // Only the bytes the row lists are compared: the packet row lists 18 of its 20.
        EXPECT_EQ(Bytes(host, host + c.host.size()), c.host) << c.name;
    }
}

// There is no errno here, since this direction returns just the record's length.
struct ToSubjectCase {
    const char* name;
    int32_t type;
    Bytes host;
    uint32_t length;
    Bytes subject;
    uint32_t subjectLength;
};

TEST(SocketAddressToSubject, ConvertsEachFamily)
{
    // The abstract name begins with a zero byte, so its end comes from the length 5. The one-byte
    // row has no whole family to swap.
    const ToSubjectCase cases[] = {
        {"inet", 35, {0, 2, 0x1F, 0x90, 127, 0, 0, 1}, 16, {2, 0, 0x1F, 0x90, 127, 0, 0, 1}, 16},
        {"netlink", 42, {0, 16, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1}, 12,
         {16, 0, 0, 0, 0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0}, 12},
        {"user netlink", 44, {0, 16, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 12,
         {16, 0, 0, 0, 9, 0, 0, 0}, 12},
        {"pppoe discovery", 28, {0, 17, 0x88, 0x63, 0, 0, 0, 3, 0, 1}, 20,
         {17, 0, 0x88, 0x63, 3, 0, 0, 0, 1, 0}, 20},
        {"inet6 scope", 41,
         {0, 10, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7},
         28,
         {10, 0, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 0, 0, 0},
         28},
        {"unix abstract keeps its bytes", 24, {0, 1, 0, 'x', 'y'}, 5, {1, 0, 0, 'x', 'y'}, 5},
        {"unix unnamed", 24, {0, 1}, 2, {1, 0}, 2},
        {"only a byte", 30, {0}, 1, {0}, 1},
    };
    for (const ToSubjectCase& c : cases) {
        Bytes host = padded(c.host);
        uint8_t subject[kSockaddrCapacity] = {};
        uint32_t length = sockaddrs::toSubjectByType(host.data(), c.length, c.type, subject);
        EXPECT_EQ(length, c.subjectLength) << c.name;
        EXPECT_EQ(Bytes(subject, subject + c.subject.size()), c.subject) << c.name;
    }
}

// An address of another family than the socket's, of a socket without a type code, or of a
// family without a conversion: converted by its own family, its other bytes as they are.
TEST(SocketAddressToSubject, AnyFamilyIsConvertedByItsOwn)
{
    Bytes host = padded({0, 10, 0, 80});
    uint8_t subject[kSockaddrCapacity] = {};
    EXPECT_EQ(sockaddrs::toSubjectByType(host.data(), 16, 30, subject), 16u);
    EXPECT_EQ(Bytes(subject, subject + 4), (Bytes{10, 0, 0, 80}));
    // For codes 49 and 0 only the returned length is checked.
    EXPECT_EQ(sockaddrs::toSubjectByType(host.data(), 16, 49, subject), 16u);
    EXPECT_EQ(sockaddrs::toSubjectByType(host.data(), 16, 0, subject), 16u);
    // Family 99 still has its two bytes swapped, and the 7 after them stays in place.
    Bytes odd = padded({0, 99, 7});
    EXPECT_EQ(sockaddrs::toSubjectByFamily(odd.data(), 16, subject), 16u);
    EXPECT_EQ(Bytes(subject, subject + 3), (Bytes{99, 0, 7}));
}

// An IPv4 address on an IPv6 socket goes to the host as an IPv4 address: the host kernel
// answers as Linux does. A plain host socket's address is converted by its family.
TEST(SocketAddressToHost, AnIpv4AddressOnAnIpv6SocketReachesTheHost)
{
    Bytes inet = padded({2, 0, 0x1F, 0x90, 127, 0, 0, 1}, 16);
    uint8_t host[kSockaddrCapacity];
    uint32_t hostLength = 0;
    // 16 bytes pass here although an IPv6 record of 23 is refused in the table above: the length
    // needed follows the family found in the record.
    EXPECT_EQ(sockaddrs::toHost(inet.data(), 16, 36, true, host, &hostLength), 0);
    EXPECT_EQ(Bytes(host, host + 8), (Bytes{0, 2, 0x1F, 0x90, 127, 0, 0, 1}));
    EXPECT_EQ(hostLength, 16u);
    EXPECT_EQ(sockaddrs::toHost(inet.data(), 16, 0, true, host, &hostLength), 0);
    EXPECT_EQ(Bytes(host, host + 8), (Bytes{0, 2, 0x1F, 0x90, 127, 0, 0, 1}));
    // Any other family: too short for IPv6 (EINVAL), else not IPv6's (EAFNOSUPPORT).
    Bytes appletalk = padded({5, 0, 1, 2}, 28);
    // The same record goes in twice with only the length changed, which shows that length is
    // judged before family.
    EXPECT_EQ(sockaddrs::toHost(appletalk.data(), 16, 36, true, host, &hostLength), EINVAL);
    EXPECT_EQ(sockaddrs::toHost(appletalk.data(), 28, 36, true, host, &hostLength), EAFNOSUPPORT);
}

} // namespace
