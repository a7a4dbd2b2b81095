// msync, mlock, munlock, mlockall, madvise and mincore: the checks before any host call, and
// one host call per run of one host range and protection, in address order.
#include "MemoryCallFixture.h"

#include "fuse/syscalls-Slinux/MemoryRangeHostCalls.h"

#include <errno.h>
#include <vector>

namespace {

// Checks how a subject range becomes host calls. The handlers pass a call number and three words
// to a replaceable function; RangeCalls installs a recorder there, and its tests compare hostCalls
// with the expected list. Mappings and an mprotect set up the runs, so the list is cleared after
// that preparation where it matters. Mincore installs no recorder and looks at the bytes the
// handler writes to subject memory.
constexpr uint32_t kBase = 0x50000000;

// One recorded call. The equality operator lets a test compare whole lists, so a missing, extra or
// reordered call fails it.
struct HostCall {
    uint64_t number;
    uint64_t first;
    uint64_t second;
    uint64_t third;
    bool operator==(const HostCall& o) const
    {
        return number == o.number && first == o.first && second == o.second && third == o.third;
    }
};

// Global because the replacement is a plain function pointer and has no argument through which to
// pass a list.
std::vector<HostCall> hostCalls;

// Reports success each time, so a walk over several runs goes on to its end and every run is
// recorded.
uint64_t recordCall(bool* isError, uint64_t number, uint64_t first, uint64_t second,
                    uint64_t third)
{
    hostCalls.push_back({number, first, second, third});
    *isError = false;
    return 0;
}

std::ostream& operator<<(std::ostream& out, const HostCall& c)
{
    return out << "{" << c.number << ", 0x" << std::hex << c.first << ", 0x" << c.second
               << ", 0x" << c.third << std::dec << "}";
}

class RangeCalls : public MemoryCallTest {
protected:
    void SetUp() override
    {
        MemoryCallTest::SetUp();
        hostCalls.clear();
        setMemoryRangeHostCall(recordCall);
    }
    void TearDown() override
    {
        // The recorder is taken out before the base fixture unmaps the pages, and so is not left
        // installed for later tests.
        setMemoryRangeHostCall(nullptr);
        MemoryCallTest::TearDown();
    }
};

TEST_F(RangeCalls, ChecksComeBeforeAnyHostCall)
{
    mapAnonymous(kBase, 2 * kPage, 0x3, 0x32);
    struct Row {
        const char* behaviour;
        Handler handler;
        uint32_t start;
        uint32_t length;
        int error;
    };
    const Row rows[] = {
        {"madvise, unaligned start", PSyscalls::Linux_madvise, kBase + 8, kPage, EINVAL},
        {"msync, unaligned start", PSyscalls::Linux_msync, kBase + 8, kPage, EINVAL},
        {"madvise over a hole", PSyscalls::Linux_madvise, kBase, 3 * kPage, ENOMEM},
        {"mlock wrapping past 2^32", PSyscalls::Linux_mlock, 0xFFFFF000, 0x2000, EINVAL},
        {"munlock wrapping past 2^32", PSyscalls::Linux_munlock, 0xFFFFFFF0, 0x20, EINVAL},
        {"mincore past 0xC0000000", PSyscalls::Linux_mincore, 0xBFFFF000, 0x2000, ENOMEM},
        {"mincore starting past 0xC0000000", PSyscalls::Linux_mincore, 0xC0001000, 0x1000,
         ENOMEM},
    };
    for (const Row& row : rows) {
        // The third word: madvise's advice (MADV_DONTNEED), mincore's vector.
        const uint32_t third = row.handler == PSyscalls::Linux_madvise ? 4u : kBase;
        EXPECT_EQ(call(row.handler, row.start, row.length, third), row.error) << row.behaviour;
        EXPECT_TRUE(isError) << row.behaviour;
    }
    // Looked at once after all rows: a host call made by any of them would still be in the list.
    EXPECT_TRUE(hostCalls.empty());
    // A length of 0 succeeds, and also without a host call.
    EXPECT_EQ(call(PSyscalls::Linux_madvise, kBase, 0, 4), 0);
    EXPECT_TRUE(hostCalls.empty());
}

TEST_F(RangeCalls, MlockWidensToWholePages)
{
    mapAnonymous(kBase, 2 * kPage, 0x3, 0x32);
    // The bytes run from 0x50000010 to 0x50001010 and touch two pages. The start is rounded down
    // and the end up, giving kBase and 0x2000, although the length alone is one page.
    EXPECT_EQ(call(PSyscalls::Linux_mlock, kBase + 0x10, kPage), 0);
    EXPECT_EQ(call(PSyscalls::Linux_munlock, kBase + 0x10, kPage), 0);
    EXPECT_EQ(hostCalls, (std::vector<HostCall>{{HOST_NR_mlock, kBase, 2 * kPage, 0},
                                                {HOST_NR_munlock, kBase, 2 * kPage, 0}}));
}

TEST_F(RangeCalls, MlockallConvertsItsFlags)
{
    // Flags 3 reach the host as 0x6000, and 4 still makes a call, with 0. 0x13 is refused because
    // of its extra bit 0x10, so four calls leave three records.
    call(PSyscalls::Linux_mlockall, 3);
    call(PSyscalls::Linux_mlockall, 4);
    EXPECT_EQ(call(PSyscalls::Linux_mlockall, 0x13), EINVAL);  // no host call
    call(PSyscalls::Linux_munlockall, 0);
    EXPECT_EQ(hostCalls, (std::vector<HostCall>{{HOST_NR_mlockall, 0x6000, 0, 0},
                                                {HOST_NR_mlockall, 0, 0, 0},
                                                {HOST_NR_munlockall, 0, 0, 0}}));
}

TEST_F(RangeCalls, TwoProtectionsMakeTwoHostCallsInAddressOrder)
{
    mapAnonymous(kBase, 3 * kPage, 0x3, 0x32);
    ASSERT_EQ(call(PSyscalls::Linux_mprotect, kBase + 2 * kPage, kPage, 0x1), 0);
    // Drops whatever the preparation recorded, so the comparison covers only the two calls below.
    hostCalls.clear();
    EXPECT_EQ(call(PSyscalls::Linux_madvise, kBase, 3 * kPage, 4), 0);
    // 3 * 4096 - 5 = 12283 bytes are rounded up to three pages, so the second run is still a full
    // page.
    EXPECT_EQ(call(PSyscalls::Linux_msync, kBase, 3 * kPage - 5, 4), 0);
    EXPECT_EQ(hostCalls,
              (std::vector<HostCall>{{HOST_NR_madvise, kBase, 2 * kPage, 4},
                                     {HOST_NR_madvise, kBase + 2 * kPage, kPage, 4},
                                     {HOST_NR_msync, kBase, 2 * kPage, 4},
                                     {HOST_NR_msync, kBase + 2 * kPage, kPage, 4}}));
}

uint64_t failSecondRun(bool* isError, uint64_t number, uint64_t first, uint64_t second,
                       uint64_t third)
{
    // Records first, because the failure is decided by the length of the list. The list must
    // therefore be empty when the tested call starts.
    recordCall(isError, number, first, second, third);
    *isError = hostCalls.size() == 2;
    return *isError ? EAGAIN : 0;
}

TEST_F(RangeCalls, AFailingRunEndsTheWalkWithItsErrno)
{
    mapAnonymous(kBase, 3 * kPage, 0x3, 0x32);
    // Making the middle page read-only gives three runs of one page. The second fails, so two
    // records show that the third was never tried.
    ASSERT_EQ(call(PSyscalls::Linux_mprotect, kBase + kPage, kPage, 0x1), 0);
    hostCalls.clear();
    setMemoryRangeHostCall(failSecondRun);
    EXPECT_EQ(call(PSyscalls::Linux_mlock, kBase, 3 * kPage), EAGAIN);
    EXPECT_TRUE(isError);
    EXPECT_EQ(hostCalls.size(), 2u);
}

class Mincore : public MemoryCallTest {};

// The host's own mincore: pages the subject mapped are resident once touched.
TEST_F(Mincore, FillsOneBytePerPageAndRefusesAnUnwritableVector)
{
    const uint32_t vector = mapAnonymous(0, kPage, 0x3, 0x22);
    mapAnonymous(kBase, 3 * kPage, 0x3, 0x32);
    for (uint32_t i = 0; i < 3; ++i)
        bytes(kBase + i * kPage)[0] = 1;
    // 0xEE has its lowest bit clear, so a set bit in the first three bytes proves that they were
    // written. The fourth must still be 0xEE: three pages fill three bytes and no more.
    memset(bytes(vector), 0xEE, 8);
    EXPECT_EQ(call(PSyscalls::Linux_mincore, kBase, 3 * kPage, vector), 0);
    EXPECT_FALSE(isError);
    // Only the lowest bit is tested, since mincore gives the others no defined meaning.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(bytes(vector)[i] & 1, 1) << i;
    EXPECT_EQ(bytes(vector)[3], 0xEE);
    EXPECT_EQ(call(PSyscalls::Linux_mincore, kBase, 3 * kPage, 0x7000000), EFAULT);
    EXPECT_TRUE(isError);
}

TEST_F(Mincore, AnUnmappedPageGivesEnomem)
{
    const uint32_t vector = mapAnonymous(0, kPage, 0x3, 0x22);
    // The vector is valid here, so ENOMEM can only come from the unmapped range.
    EXPECT_EQ(call(PSyscalls::Linux_mincore, kBase, kPage, vector), ENOMEM);
    EXPECT_TRUE(isError);
}

}  // namespace
