// Address records at random: the converters between inaccessible pages, and the address calls
// with records and length words that run into the subject's unmapped page, on closed, plain
// and socket descriptors. Every call ends in a result or an errno; nothing outside the record
// and its length word changes.
#include "GuardedBuffer.h"
#include "SocketCallFixture.h"

#include "fuse/syscalls-Slinux/SocketAddresses.h"

#include <errno.h>
#include <fcntl.h>

#include <random>

namespace {

// Type codes and the family their records carry (the unmapped path mapping needs a world, so
// local sockets are fuzzed through the calls below).
struct TypeFamily {
    int32_t type;
    uint16_t family;
};
const TypeFamily kTypes[] = {{26, 17}, {27, 17}, {29, 2}, {30, 2}, {33, 2}, {35, 2},
                             {36, 10}, {38, 10}, {41, 10}, {42, 16}, {44, 16}, {53, 16},
                             {55, 16}};

TEST(SocketAddressConverterFuzz, ConvertersStayInsideTheirRecords)
{
    std::mt19937 random(63);
    for (int round = 0; round < 600; ++round) {
        const TypeFamily& t = kTypes[random() % (sizeof kTypes / sizeof kTypes[0])];
        const uint32_t length = uint32_t(random() % 140);
        // Subject to host: the record holds the caller's whole 128-byte copy.
        GuardedBuffer subject(kSockaddrCapacity);
        for (uint32_t i = 0; i < kSockaddrCapacity; ++i)
            subject.data()[i] = uint8_t(random());
        // An IPv6 socket given another family ends the process by design: not fuzzed here.
        if (round % 2 == 0 || t.family == 10) {
            subject.data()[0] = uint8_t(t.family);
            subject.data()[1] = 0;
        }
        GuardedBuffer host(kSockaddrCapacity);
        uint32_t hostLength = 0;
        const int error = sockaddrs::toHost(subject.data(), length, t.type, round % 3 == 0,
                                            host.data(), &hostLength);
        // A length past the record's capacity is the host's to refuse, as the kernel's own.
        if (error == 0 && length <= kSockaddrCapacity) {
            EXPECT_LE(hostLength, kSockaddrCapacity) << t.type << " " << length;
        }
        // Host to subject: exactly the host's bytes, with the family the socket must have.
        const uint32_t given = length > kSockaddrCapacity ? kSockaddrCapacity : length;
        GuardedBuffer answer(given ? given : 1);
        for (uint32_t i = 0; i < given; ++i)
            answer.data()[i] = uint8_t(random());
        if (given >= 2) {
            answer.data()[0] = uint8_t(t.family >> 8);
            answer.data()[1] = uint8_t(t.family);
        }
        GuardedBuffer image(kSockaddrCapacity);
        const uint32_t whole = sockaddrs::toSubjectByType(answer.data(), given, t.type,
                                                          image.data());
        EXPECT_LE(whole, kSockaddrCapacity);
    }
}

class SocketAddressFuzz : public SocketCallFixture {
protected:
    // The last subject page before the unmapped one, and the length word's page.
    std::string snapshot() { return loadBytes(lastPage(), 4096) + loadBytes(kLengthWord, 4); }
    SubjectAddress lastPage() { return pages.unmappedAddress() - 4096; }
    static constexpr SubjectAddress kLengthWord = kBuffer;
};

TEST_F(SocketAddressFuzz, CallsAnswerWithoutWritingOutsideTheRecord)
{
    std::mt19937 random(6363);
    int udp = recorded(AF_INET, SOCK_DGRAM, 35);
    int local = recorded(AF_UNIX, SOCK_DGRAM, 24);
    ASSERT_EQ(fcntl(udp, F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(local, F_SETFL, O_NONBLOCK), 0);
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    descriptorEntries::record(&main.thread, pipeEnds[0], 5, "pipe:[0]", 0);
    const uint32_t descriptors[] = {uint32_t(udp), uint32_t(local), uint32_t(pipeEnds[0]), 250};
    const uint32_t lengths[] = {0, 1, 2, 15, 16, 17, 108, 110, 111, 128, 129, 0x7FFFFFFFu,
                                0x80000000u, 0xFFFFFFFFu};
    typedef SocketFileDescriptor F;
    for (int round = 0; round < 300; ++round) {
        const uint32_t fd = descriptors[random() % 4];
        const uint32_t length = lengths[random() % (sizeof lengths / sizeof lengths[0])];
        // A record that ends at, before or past the unmapped page.
        const SubjectAddress record = pages.unmappedAddress() - 1 - random() % 160;
        for (SubjectAddress a = lastPage(); a < pages.unmappedAddress(); a += 1 + random() % 7)
            pages.at(a)[0] = uint8_t(random());
        // Families that reach the network get the loopback address or a local name only.
        const uint32_t family = random() % 3 == 0 ? 2 : 1;
        if (record + 8 <= pages.unmappedAddress()) {
            put32(record, family);
            put32(record + 4, 0x0100007f);
        }
        put32(kLengthWord, length);
        const std::string before = snapshot();
        Answer a = {0, false};
        const int operation = int(random() % 6);
        switch (operation) {
        case 0: a = run(&F::doBind, {fd, record, length}); break;
        case 1: a = run(&F::doConnect, {fd, record, length}); break;
        case 2: a = run(&F::doGetsockname, {fd, record, kLengthWord}); break;
        case 3: a = run(&F::doGetpeername, {fd, record, kLengthWord}); break;
        case 4: a = run(&F::doRecvfrom, {fd, kBuffer + 64, 16, MSG_DONTWAIT, record,
                                         kLengthWord}); break;
        default: a = run(&F::doSendto, {uint32_t(local), kBuffer + 64, 4, MSG_DONTWAIT, record,
                                        length}); break;
        }
        const std::string after = snapshot();
        if (a.isError) {
            EXPECT_EQ(before, after) << "operation " << operation << " fd " << fd
                                     << " length " << length << " errno " << a.value;
            if (fd == 250 && operation != 5) {
                EXPECT_EQ(a.value, EBADF);
            }
            continue;
        }
        // A success writes the record within the length the subject gave, and the length word.
        const uint32_t room = operation >= 2 && operation <= 4 ? length : 0;
        for (uint32_t i = 0; i < 4096; ++i) {
            const SubjectAddress at = lastPage() + i;
            if (at >= record && uint64_t(at) < uint64_t(record) + room)
                continue;
            ASSERT_EQ(before[i], after[i]) << "operation " << operation << " wrote at " << at;
        }
    }
    ::close(pipeEnds[1]);
}

} // namespace
