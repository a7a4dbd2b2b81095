// Message headers at random: headers, data vectors and control buffers with lengths at and
// around every boundary, placed so that they run into the subject's unmapped page, through
// sendmsg and recvmsg; and random host control data through the receive conversion. Every call
// ends in a result or an errno, and nothing outside the subject's own buffers changes.
#include "GuardedBuffer.h"
#include "SocketCallFixture.h"

#include "fuse/syscalls-Slinux/SocketControlMessages.h"

#include <errno.h>
#include <fcntl.h>

#include <random>

namespace {

class SocketMessageFuzz : public SocketCallFixture {
protected:
    // What a call may write: the header and the ranges it names.
    struct Range {
        SubjectAddress start;
        uint64_t length;
    };
    bool allowed(SubjectAddress at, const std::vector<Range>& ranges)
    {
        for (const Range& r : ranges) {
            if (at >= r.start && uint64_t(at) < uint64_t(r.start) + r.length)
                return true;
        }
        return false;
    }
    SubjectAddress area() { return pages.unmappedAddress() - kArea; }
    uint32_t near(std::mt19937& random) { return area() + uint32_t(random() % kArea); }
    static constexpr uint32_t kArea = 0x1000;
};

// Lengths at and around the boundaries the header's checks use.
const uint32_t kLengths[] = {0, 1, 3, 4, 11, 12, 13, 15, 16, 20, 24, 27, 28, 64, 127, 128, 129,
                             1023, 1024, 1025, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

uint32_t pick(std::mt19937& random) { return kLengths[random() % (sizeof kLengths / 4)]; }

TEST_F(SocketMessageFuzz, HeadersVectorsAndControlBuffersStayInBounds)
{
    std::mt19937 random(64);
    int ends[2] = {-1, -1};
    recordedPair(AF_UNIX, SOCK_DGRAM, 24, ends);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(fcntl(ends[i], F_SETFL, O_NONBLOCK), 0);
    // Pairs the send conversion has rules for, descriptors left out (random numbers would
    // pass the test's own descriptors).
    const uint32_t pairs[][2] = {{1, 2}, {1, 29}, {0, 7}, {0, 8}};
    for (int round = 0; round < 400; ++round) {
        const bool receiving = round % 2 == 1;
        for (SubjectAddress a = area(); a < pages.unmappedAddress(); ++a)
            pages.at(a)[0] = uint8_t(random());
        const SubjectAddress header = round % 7 == 0 ? pages.unmappedAddress() - 1 - random() % 28
                                                     : near(random) & ~3u;
        const SubjectAddress iov = near(random) & ~3u;
        const uint32_t iovCount = random() % 3 == 0 ? pick(random) : random() % 4;
        const SubjectAddress control = near(random) & ~3u;
        const uint32_t controlLength = random() % 2 ? pick(random) : uint32_t(random() % 64);
        const uint32_t nameLength = random() % 3 == 0 ? pick(random) : 0;
        std::vector<Range> writable = {{header, 28}};
        if (header + 28 <= pages.unmappedAddress())
            putWords(header, {nameLength ? near(random) : 0, nameLength, iov, iovCount,
                              controlLength ? control : 0, controlLength,
                              uint32_t(random() % 2 ? 0 : 0x80000000u)});
        for (uint32_t i = 0; i < iovCount && i < 4; ++i) {
            const SubjectAddress entry = iov + 8 * i;
            if (entry + 8 > pages.unmappedAddress())
                break;
            const uint32_t base = near(random);
            const uint32_t length = random() % 2 ? pick(random) : uint32_t(random() % 40);
            putWords(entry, {base, length});
            writable.push_back({base, length});
        }
        if (!receiving && controlLength >= 12 && control + 12 <= pages.unmappedAddress()) {
            const uint32_t* pair = pairs[random() % 4];
            const uint32_t cmsgLength = random() % 2 ? pick(random) : 12 + random() % 24;
            putWords(control, {cmsgLength, pair[0], pair[1]});
        }
        if (header + 28 <= pages.unmappedAddress()) {
            writable.push_back({control, controlLength});
            writable.push_back({load32(header), nameLength});
        }
        const std::string before = loadBytes(area(), kArea);
        typedef SocketFileDescriptor F;
        const Answer a = receiving
                             ? run(&F::doRecvmsg, {uint32_t(ends[1]), header, MSG_DONTWAIT})
                             : run(&F::doSendmsg, {uint32_t(ends[0]), header, MSG_DONTWAIT});
        const std::string after = loadBytes(area(), kArea);
        for (uint32_t i = 0; i < kArea; ++i) {
            if (before[i] == after[i])
                continue;
            ASSERT_TRUE(!a.isError && receiving && allowed(area() + i, writable))
                << "round " << round << (receiving ? " recvmsg" : " sendmsg") << " wrote at "
                << area() + i << " result " << a.value << (a.isError ? " (errno)" : "");
        }
    }
}

TEST(SocketControlFuzz, RandomHostControlDataStaysInTheSubjectsBuffer)
{
    std::mt19937 random(6464);
    // Receive rules: credentials, timestamps, TTL, packet information, queued errors, the IPv6
    // hop limit.
    const int32_t pairs[][2] = {{1, 2}, {1, 29}, {0, 2}, {0, 8}, {0, 11}, {41, 8}};
    for (int round = 0; round < 500; ++round) {
        uint8_t host[256] = {};
        const uint64_t length = random() % 200;
        for (auto& byte : host)
            byte = uint8_t(random());
        // A chain of messages with plausible, short or overlong lengths.
        for (uint64_t at = 0; at + 16 <= length;) {
            const int32_t* pair = pairs[random() % 6];
            const uint64_t messageLength = random() % 4 == 0 ? random() % 300 : 16 + random() % 48;
            memcpy(host + at, &messageLength, 8);
            memcpy(host + at + 8, &pair[0], 4);
            memcpy(host + at + 12, &pair[1], 4);
            at += (messageLength + 7) & ~uint64_t(7);
            if (messageLength < 16)
                break;
        }
        const uint32_t capacity = uint32_t(random() % 120);
        GuardedBuffer subject(capacity ? capacity : 1);
        bool truncated = false;
        const uint32_t written = controlMessages::toSubject(
            host, length, subject.data() + (capacity ? 0 : 1), capacity, &truncated,
            [](int, void*) {}, nullptr);
        EXPECT_LE(written, capacity);
    }
}

} // namespace
