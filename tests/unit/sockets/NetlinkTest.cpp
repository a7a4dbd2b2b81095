// Netlink buffers both ways, on canned messages written in each side's byte order, and random
// buffers between guard pages.
#include "GuardedBuffer.h"

#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks two conversions: putNetlinkBufferUsingTargetAddresses from big-endian host messages to
// little-endian ones for the subject, and getNetlinkBufferUsingTargetAddresses back. Writer builds
// the same message in either byte order, so most tests convert one rendering and compare it with
// the other. The first direction may shrink a buffer and returns the bytes written, which
// received() checks and cuts to; the second fills a buffer of the source's size. The last test
// feeds random bytes between guard pages, where a stray access ends the run.
typedef std::vector<uint8_t> Bytes;

// Messages written field by field in one byte order.
class Writer {
public:
    explicit Writer(bool bigEndian) : big_(bigEndian) {}

    Writer& u8(uint8_t v)
    {
        bytes_.push_back(v);
        return *this;
    }
    Writer& u16(uint16_t v) { return put(v, 2); }
    Writer& u32(uint32_t v) { return put(v, 4); }
    Writer& u64(uint64_t v) { return put(v, 8); }
    Writer& text(const std::string& s)
    {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    // Netlink aligns messages and attributes to 4 bytes. The count runs from the start of the
    // buffer, which works because a message starts on a multiple of 4.
    Writer& pad()
    {
        while (bytes_.size() % 4 != 0)
            bytes_.push_back(0);
        return *this;
    }
    // A header whose length is filled by end().
    Writer& header(uint16_t type, uint16_t flags, uint32_t seq, uint32_t pid)
    {
        start_ = bytes_.size();
        return u32(0).u16(type).u16(flags).u32(seq).u32(pid);
    }
    Writer& end()
    {
        // The length is taken before padding, as netlink wants: a 9-byte text after the 16-byte
        // header gives 25, while the buffer grows to 28.
        patch(start_, uint32_t(bytes_.size() - start_));
        return pad();
    }
    // An attribute with a payload written by the caller's next calls; close with attrEnd.
    Writer& attr(uint16_t type)
    {
        attrStart_ = bytes_.size();
        return u16(0).u16(type);
    }
    Writer& attrEnd()
    {
        // Covers the 4-byte attribute header and the payload but not the padding: "lo\0" gives 7,
        // followed by one zero byte.
        uint16_t length = uint16_t(bytes_.size() - attrStart_);
        for (int i = 0; i < 2; ++i)
            bytes_[attrStart_ + i] = uint8_t(big_ ? length >> (8 * (1 - i)) : length >> (8 * i));
        return pad();
    }
    const Bytes& bytes() const { return bytes_; }

private:
    Writer& put(uint64_t v, int size)
    {
        // The byte order comes from shifts, so the host's own order has no part in it: 0x0301 in
        // two bytes is 03 01 when big and 01 03 when little.
        for (int i = 0; i < size; ++i)
            bytes_.push_back(uint8_t(big_ ? v >> (8 * (size - 1 - i)) : v >> (8 * i)));
        return *this;
    }
    void patch(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes_[at + i] = uint8_t(big_ ? v >> (8 * (3 - i)) : v >> (8 * i));
    }

    bool big_;
    Bytes bytes_;
    size_t start_ = 0;
    size_t attrStart_ = 0;
};

// One RTM_NEWLINK message for lo in either order; `newer` adds attributes without a rule.
Bytes newLink(bool big, bool newer)
{
    // Without the newer attributes the message takes 76 bytes: 16 of header, 16 of link record,
    // then attributes of 8, 8, 8 and 20 with padding. The newer ones add 8 and 12, making 96.
    Writer w(big);
    w.header(16, 2, 7, 1234).u8(0).u8(0).u16(772).u32(1).u32(0x49).u32(0);
    w.attr(3).text(std::string("lo\0", 3)).attrEnd();
    if (newer)
        w.attr(50).u32(0xAABBCCDD).attrEnd();
    w.attr(4).u32(65536).attrEnd();
    if (newer)
        w.attr(0x8000 | 26).u32(1).u32(2).attrEnd();  // a nested attribute
    w.attr(16).u8(6).attrEnd();
    w.attr(23).u64(0x0102030405060708ull).u64(9).attrEnd();
    w.end();
    return w.bytes();
}

Bytes done(bool big)
{
    Writer w(big);
    w.header(3, 2, 7, 1234).u32(0).end();
    return w.bytes();
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes received(int32_t type, const Bytes& host, uint64_t* count = nullptr)
{
    // The extra 8 bytes hold a marker, so a write just past the converted size shows up.
    Bytes subject(host.size() + 8, 0xEE);
    uint64_t written = putNetlinkBufferUsingTargetAddresses(type, subject.data(), host.data(),
                                                            host.size());
    if (count)
        *count = written;
    EXPECT_EQ(subject[host.size()], 0xEE);  // nothing past the buffer
    // Cutting to the returned count makes a caller's comparison check the reported length as well
    // as the bytes.
    subject.resize(written);
    return subject;
}

TEST(Netlink, ALinkDumpConvertsEveryMessageAndStopsAtTheEnd)
{
    Bytes host = join({newLink(true, false), newLink(true, false), done(true)});
    Bytes expected = join({newLink(false, false), newLink(false, false), done(false)});
    EXPECT_EQ(received(42, host), expected);
}

TEST(Netlink, AttributesWithoutARuleAreLeftOut)
{
    Bytes host = join({newLink(true, true), done(true)});
    uint64_t count = 0;
    Bytes subject = received(42, host, &count);
    // Leaving attributes out must also shorten the header's length, from 96 to 76, and move the
    // closing message up behind it; otherwise the buffers differ.
    EXPECT_EQ(subject, join({newLink(false, false), done(false)}));
    EXPECT_LT(count, host.size());
}

TEST(Netlink, AnErrorCarriesItsEchoedHeader)
{
    Writer big(true);
    // After the error code, -22 as a 32-bit word, comes the header of the refused request: length
    // 32, type 18, flags 0x301, sequence 9, pid 0. Its fields need swapping at their own widths,
    // just like the outer header's.
    big.header(2, 0, 9, 0).u32(uint32_t(-22)).u32(32).u16(18).u16(0x301).u32(9).u32(0).end();
    Writer little(false);
    little.header(2, 0, 9, 0).u32(uint32_t(-22)).u32(32).u16(18).u16(0x301).u32(9).u32(0).end();
    EXPECT_EQ(received(42, big.bytes()), little.bytes());
}

TEST(Netlink, ACutLastMessageIsNotConverted)
{
    Bytes whole = newLink(true, false);
    // The second message has a full header that claims 76 bytes, but only 20 are there. The result
    // must end after the first message.
    Bytes host = join({whole, Bytes(whole.begin(), whole.begin() + 20)});
    EXPECT_EQ(received(42, host), newLink(false, false));
}

TEST(Netlink, AddressesAndRoutesKeepNetworkOrderAndSwapIntegers)
{
    auto address = [](bool big) {
        Writer w(big);
        w.header(20, 2, 1, 0).u8(2).u8(8).u8(0x80).u8(254).u32(1);
        // Address bytes are written one at a time, so both renderings hold 127, 0, 0, 1 in the
        // same order, whereas the 32-bit attributes differ.
        w.attr(1).u8(127).u8(0).u8(0).u8(1).attrEnd();
        w.attr(3).text(std::string("lo\0", 3)).attrEnd();
        w.attr(8).u32(0x80).attrEnd();
        w.attr(11).u8(2).attrEnd();
        w.attr(6).u32(1).u32(2).u32(3).u32(4).attrEnd();
        return w.end().bytes();
    };
    auto route = [](bool big) {
        Writer w(big);
        w.header(24, 2, 1, 0).u8(2).u8(8).u8(0).u8(0).u8(254).u8(2).u8(0).u8(1).u32(0);
        w.attr(1).u8(127).u8(0).u8(0).u8(0).attrEnd();
        w.attr(15).u32(254).attrEnd();
        w.attr(4).u32(1).attrEnd();
        // Opened but never closed: the next attr call takes over the remembered start, so this
        // length stays 0 and is filled in by hand below. The message's end is not called either.
        w.attr(8);
        w.attr(2).u32(1500).attrEnd();  // RTAX_MTU inside the metrics
        return w;
    };
    EXPECT_EQ(received(42, address(true)), address(false));
    // The metrics: the outer length covers the inner attribute.
    Writer bigRoute = route(true);
    Writer littleRoute = route(false);
    Bytes big = bigRoute.bytes();
    Bytes little = littleRoute.bytes();
    // The metrics attribute is the last 12 bytes: its own 4-byte header and the 8-byte inner
    // attribute.
    size_t outer = big.size() - 12;
    big[outer] = 0, big[outer + 1] = 12;
    little[outer] = 12, little[outer + 1] = 0;
    uint32_t total = uint32_t(big.size());
    // Does the work of end() for the message length at offset 0: 64 bytes, stored as 00 00 00 40
    // when big and 40 00 00 00 when little.
    for (int i = 0; i < 4; ++i) {
        big[i] = uint8_t(total >> (8 * (3 - i)));
        little[i] = uint8_t(total >> (8 * i));
    }
    EXPECT_EQ(received(42, big), little);
}

TEST(Netlink, SentRequestsAndAudit)
{
    // RTM_GETLINK: the header converted, the family and what follows as stored.
    Writer request(false);
    request.header(18, 0x301, 5, 0).u8(17).u8(1).u16(0x0203).end();
    Writer expected(true);
    // The request's 0x0203 lies in memory as 03 02. Writing those two bytes singly expects them
    // unswapped, although the header around them is converted.
    expected.header(18, 0x301, 5, 0).u8(17).u8(1).u8(3).u8(2).end();
    Bytes host(request.bytes().size());
    getNetlinkBufferUsingTargetAddresses(42, host.data(), request.bytes().data(), host.size());
    EXPECT_EQ(host, expected.bytes());

    // Every whole message is converted, not just the first; a trailing part stays as stored.
    Bytes two = join({request.bytes(), request.bytes(), Bytes{1, 2, 3}});
    Bytes twoHost(two.size());
    getNetlinkBufferUsingTargetAddresses(42, twoHost.data(), two.data(), two.size());
    EXPECT_EQ(twoHost, join({expected.bytes(), expected.bytes(), Bytes{1, 2, 3}}));

    Writer audit(false);
    audit.header(1100, 5, 1, 0).text("user text").end();
    Writer auditHost(true);
    auditHost.header(1100, 5, 1, 0).text("user text").end();
    Bytes auditOut(audit.bytes().size());
    getNetlinkBufferUsingTargetAddresses(43, auditOut.data(), audit.bytes().data(),
                                         auditOut.size());
    EXPECT_EQ(auditOut, auditHost.bytes());
}

TEST(Netlink, InetDiagKeepsPortsAndSwapsTheRest)
{
    Writer request(false);
    request.header(18, 0x301, 1, 0).u8(2).u8(0).u8(0).u8(0);
    request.u8(0).u8(80).u8(0).u8(0);  // sport 80 in network order, dport 0
    for (int i = 0; i < 8; ++i)
        request.u32(0x7F000001u);       // addresses: bytes as stored
    request.u32(1).u32(2).u32(3).u32(0xFFF).u32(0).end();
    Bytes host(request.bytes().size());
    getNetlinkBufferUsingTargetAddresses(54, host.data(), request.bytes().data(), host.size());
    // Offsets count from the message start: the ports at 20, the eight address words from 24 to
    // 55, three more words, then the 0xFFF word at 68.
    EXPECT_EQ(host[16 + 4], 0);
    EXPECT_EQ(host[16 + 5], 80);
    EXPECT_EQ(Bytes(host.begin() + 24, host.begin() + 56),
              Bytes(request.bytes().begin() + 24, request.bytes().begin() + 56));
    EXPECT_EQ(Bytes(host.begin() + 16 + 52, host.begin() + 16 + 56), (Bytes{0, 0, 0x0F, 0xFF}));
}

// A message without a rule keeps its converted header and its payload as stored.
TEST(Netlink, MessagesWithoutARulePassTheirPayloadAsStored)
{
    Writer audit(false);
    audit.header(1000, 5, 1, 0).u32(0x01020304).end();
    Bytes out(audit.bytes().size());
    getNetlinkBufferUsingTargetAddresses(43, out.data(), audit.bytes().data(), out.size());
    // Type 1000 is 0x03E8, so the big-endian header has 03 before E8.
    EXPECT_EQ(out[4], 0x03);
    EXPECT_EQ(out[5], 0xE8);
    EXPECT_EQ(Bytes(out.begin() + 16, out.begin() + 20),
              Bytes(audit.bytes().begin() + 16, audit.bytes().begin() + 20));
    Writer neigh(true);
    neigh.header(64, 0, 0, 0).u32(0x01020304).end();
    Bytes in(neigh.bytes().size());
    // Nothing is dropped from a message without a rule, so the count is the whole size.
    EXPECT_EQ(putNetlinkBufferUsingTargetAddresses(42, in.data(), neigh.bytes().data(), in.size()),
              uint64_t(in.size()));
    EXPECT_EQ(in[4], 64);
    EXPECT_EQ(in[5], 0);
    EXPECT_EQ(Bytes(in.begin() + 16, in.begin() + 20),
              Bytes(neigh.bytes().begin() + 16, neigh.bytes().begin() + 20));
}

TEST(Netlink, RandomMessagesStayInsideTheirBuffers)
{
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(20261215);
    const uint16_t types[] = {2, 3, 16, 20, 24, 25, 28, 1, 4};
    for (int round = 0; round < 400; ++round) {
        size_t size = 16 + random() % 300;
        // The data ends right at the guard page, so reading or writing even one byte past the size
        // faults.
        GuardedBuffer source(size);
        GuardedBuffer destination(size);
        for (size_t i = 0; i < size; ++i)
            source.data()[i] = uint8_t(random());
        // Mostly plausible headers: a length near the buffer's and a known type.
        uint32_t length = uint32_t(size - random() % 8);
        if (round % 5 == 0)
            length = uint32_t(random());
        uint16_t type = types[random() % (sizeof types / sizeof types[0])];
        // Length and type go in big-endian, the order this direction reads; the remaining header
        // fields stay random.
        const uint8_t head[6] = {uint8_t(length >> 24), uint8_t(length >> 16),
                                 uint8_t(length >> 8), uint8_t(length), uint8_t(type >> 8),
                                 uint8_t(type)};
        memcpy(source.data(), head, 6);
        uint64_t count = putNetlinkBufferUsingTargetAddresses(42, destination.data(),
                                                              source.data(), size);
        EXPECT_LE(count, size);
    }
    // Requests: only whole messages are read, whatever their length words say.
    for (int round = 0; round < 200; ++round) {
        size_t size = 1 + random() % 100;
        GuardedBuffer source(size);
        GuardedBuffer destination(size);
        for (size_t i = 0; i < size; ++i)
            source.data()[i] = uint8_t(random());
        // Length and type need 6 bytes; a smaller buffer stays wholly random and is too short for
        // a header anyway.
        if (size >= 6) {
            uint32_t length = uint32_t(size - random() % 4);
            const uint8_t head[6] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                     uint8_t(length >> 24), 18, 0};
            memcpy(source.data(), head, 6);
        }
        // There is no result to compare here: the round passes if neither guard page is touched.
        getNetlinkBufferUsingTargetAddresses(42, destination.data(), source.data(), size);
    }
}

} // namespace
