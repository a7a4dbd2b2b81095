// Page-range and page-protection tables: encodings, run walks and the recording of mappings.
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/ManagerNeighbours.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include "TranslationDataTestEnvironment.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace {

// Recorded pages live in tables that outlast a single test, so each test that records pages clears
// them again before it ends. A page left behind would split or lengthen the runs that a later test
// counts.
typedef MultiRangePosixMemoryMapper Mapper;

const uint32_t kPage = 4096;

struct WalkRun {
    uint64_t host;
    uint32_t length;
};

// Returning true keeps the walk going, so the vector ends up with the runs in the order the walk
// delivered them. The last two arguments are ignored.
bool collectRun(void* context, uint64_t host, uint32_t length, uint64_t, uint64_t)
{
    static_cast<std::vector<WalkRun>*>(context)->push_back(WalkRun{host, length});
    return true;
}

std::vector<WalkRun> runsOf(SubjectAddress start, uint32_t length)
{
    std::vector<WalkRun> runs;
    // collectRun never asks for a stop, so a false result here would mean the walk ended early by
    // itself.
    EXPECT_TRUE(Mapper::forEachMappedRun(&runs, start, length, collectRun, 0, 0));
    return runs;
}

// Whether any host page is mapped at [host, host + length).
bool hostMapped(uint64_t host, uint64_t length)
{
    // MAP_FIXED_NOREPLACE makes the probe harmless: it fails when even one page of the range is
    // taken and leaves the existing mapping alone. Any failure is therefore read as "mapped".
    void* probe = mmap(reinterpret_cast<void*>(host), length, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (probe == MAP_FAILED) {
        return true;
    }
    munmap(probe, length);
    // A kernel that doesn't know the flag treats the address as a hint and may place the probe
    // elsewhere, which also means the wanted range was occupied. Only the pointer's value is used
    // here, after the probe is unmapped.
    return probe != reinterpret_cast<void*>(host);
}

void* mapHost(uint64_t host, uint64_t length)
{
    // The flag keeps a test from silently replacing memory the process already uses; a clash shows
    // up as a failed expectation instead.
    void* p = mmap(reinterpret_cast<void*>(host), length, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    EXPECT_EQ(reinterpret_cast<void*>(host), p);
    return p;
}

TEST(PageTables, FreshTableIsUnmappedEverywhere)
{
    // The samples include the first page, an address inside a page, and both the start and the
    // last byte of the final page. 127 is what the getter answers for an unmapped page.
    for (SubjectAddress a : {0u, 0x1000u, 0x12345678u, 0xFFFFF000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(127u, Mapper::getPageRange(a)) << std::hex << a;
        EXPECT_EQ(0u, Mapper::getPageProtection(a)) << std::hex << a;
    }
    // The table has one byte per 4 KB page, so the index is the address shifted right by 12 and
    // 0xFFFFF is the last one. Unmapped is stored as plain 127, without bit seven.
    EXPECT_EQ(127, Mapper::getPageRangeTable()[0xFFFFF]);
}

TEST(PageTables, ThreadContextsHandGeneratedCodeTheRangeTable)
{
    EXPECT_EQ(Mapper::getPageRangeTable(), testThreadContext()->pageRangeTable);
}

TEST(PageTables, RangeZeroIsStoredWithBitSeven)
{
    const SubjectAddress base = 0x01000000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, 2 * kPage, PROT_READ, 0);
    EXPECT_EQ(128, Mapper::getPageRangeTable()[base >> 12]);
    EXPECT_EQ(128, Mapper::getPageRangeTable()[(base >> 12) + 1]);
    // The raw byte is 128 but the getter strips bit seven and answers 0. The extra 5 shows that
    // any address inside the page gives the same answer.
    EXPECT_EQ(0u, Mapper::getPageRange(base + kPage + 5));
    EXPECT_EQ(static_cast<uint32_t>(PROT_READ), Mapper::getPageProtection(base));

    Mapper::clearAndUpdatePageMapRegion(nullptr, base + 4 * kPage, kPage, PROT_READ, 5);
    // A range other than 0 is stored as it is, so here the raw byte and the getter agree.
    EXPECT_EQ(5, Mapper::getPageRangeTable()[(base >> 12) + 4]);
    EXPECT_EQ(5u, Mapper::getPageRange(base + 4 * kPage));
    // Five pages cover the two at the base, the gap of two that was never recorded, and the one in
    // range 5.
    Mapper::clearPageRanges(base, 5 * kPage);
    EXPECT_EQ(127u, Mapper::getPageRange(base));
}

TEST(PageTables, PinnedBitSurvivesRecordingButNotClearing)
{
    const SubjectAddress page = 0x01100000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, page, kPage, PROT_READ, 0);
    // The return value is the page number, 0x1100 here, which is also the page's index in both
    // tables.
    EXPECT_EQ(page >> 12, Mapper::markPageSeparate(page));
    Mapper::clearAndUpdatePageMapRegion(nullptr, page, kPage, PROT_READ | PROT_WRITE, 0);
    // 16 is the pinned bit. Recording the page anew replaced its protection, PROT_READ by read and
    // write, but kept this bit.
    EXPECT_EQ(16 | Mapper::kProtectionSubjectBits | PROT_READ | PROT_WRITE,
              Mapper::getPageProtectionTable()[page >> 12]);
    // The getter shows the low four bits only.
    EXPECT_EQ(static_cast<uint32_t>(PROT_READ | PROT_WRITE), Mapper::getPageProtection(page));
    Mapper::clearPageRanges(page, kPage);
    // Clearing wipes the whole byte, pinned bit included, so a later mapping of the page starts
    // unpinned.
    EXPECT_EQ(0, Mapper::getPageProtectionTable()[page >> 12]);
    EXPECT_EQ(127u, Mapper::getPageRange(page));
}

TEST(PageTables, RunsSplitOnProtectionAndOnThePinnedBit)
{
    const SubjectAddress base = 0x01200000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, 3 * kPage, PROT_READ, 0);
    // All three pages stay in range 0, so only the middle page's different protection can split
    // the walk, into three runs of one page each.
    Mapper::clearAndUpdatePageMapRegion(nullptr, base + kPage, kPage, PROT_READ | PROT_WRITE, 0);
    std::vector<WalkRun> runs = runsOf(base, 3 * kPage);
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ(base, runs[0].host);
    EXPECT_EQ(base + 2 * kPage, runs[2].host);
    for (const WalkRun& run : runs) {
        EXPECT_EQ(kPage, run.length);
    }

    Mapper::clearAndUpdatePageMapRegion(nullptr, base, 3 * kPage, PROT_READ, 0);
    ASSERT_EQ(1u, runsOf(base, 3 * kPage).size());
    // The protection is still the same on all three pages; the pinned bit alone cuts off the last
    // one, giving runs of 8192 and 4096 bytes.
    Mapper::markPageSeparate(base + 2 * kPage);
    runs = runsOf(base, 3 * kPage);
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(2 * kPage, runs[0].length);
    Mapper::clearPageRanges(base, 3 * kPage);
}

TEST(PageTables, RunsCarryTheRangeWindowAndUnmappedRunsTheSubjectAddress)
{
    const SubjectAddress base = 0x01300000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, 2 * kPage, PROT_READ, 9);
    std::vector<WalkRun> runs = runsOf(base, 4 * kPage);
    ASSERT_EQ(2u, runs.size());
    // The host address is the range number times 2^32 plus the subject address: range 9 puts
    // 0x01300000 at 0x901300000.
    EXPECT_EQ((9ull << 32) + base, runs[0].host);
    EXPECT_EQ(2 * kPage, runs[0].length);
    // For the two unmapped pages the value 127 is not turned into a window; the callback gets the
    // bare subject address 0x01302000.
    EXPECT_EQ(static_cast<uint64_t>(base + 2 * kPage), runs[1].host);
    EXPECT_EQ(2 * kPage, runs[1].length);
    Mapper::clearPageRanges(base, 2 * kPage);
}

TEST(PageTables, WalkStopsWhenTheFunctionSaysSo)
{
    const SubjectAddress base = 0x01400000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage, PROT_READ, 0);
    int calls = 0;
    // The lambda captures nothing, so that it converts to a plain function pointer; the counter
    // travels through the context argument.
    auto stop = [](void* context, uint64_t, uint32_t, uint64_t, uint64_t) {
        ++*static_cast<int*>(context);
        return false;
    };
    // One mapped page followed by two unmapped ones makes two runs. A count of 1 shows that the
    // second was not delivered, and the false result passes the stop on to the caller.
    EXPECT_FALSE(Mapper::forEachMappedRun(&calls, base, 3 * kPage, stop, 0, 0));
    EXPECT_EQ(1, calls);
    Mapper::clearPageRanges(base, kPage);
}

TEST(PageTables, ZeroLengthPassesRunLengthZero)
{
    std::vector<WalkRun> runs = runsOf(0x01500000, 0);
    // An empty range still causes one call, so a walk callback must cope with length 0.
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(0u, runs[0].length);
}

TEST(PageTables, WalkReachesTheLastPageOfTheSpace)
{
    // The end of this range is 2^32, which a 32-bit end would wrap to 0.
    const SubjectAddress last = 0xFFFFE000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, last, 2 * kPage, PROT_READ, 4);
    EXPECT_EQ(4u, Mapper::getPageRange(0xFFFFFFFF));
    std::vector<WalkRun> runs = runsOf(last, 2 * kPage);
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(2 * kPage, runs[0].length);
    // Clearing has to cope with the same end at 2^32; if it wrapped, the last page would keep
    // range 4.
    Mapper::clearPageRanges(last, 2 * kPage);
    EXPECT_EQ(127u, Mapper::getPageRange(0xFFFFFFFF));
}

TEST(PageTables, PartialLastPageIsRecordedButNotCleared)
{
    const SubjectAddress base = 0x01600000;
    // A length of 4097 bytes reaches one byte into the second page, and recording rounds up to
    // include it.
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage + 1, PROT_READ, 0);
    EXPECT_EQ(0u, Mapper::getPageRange(base + kPage));
    // Clearing rounds down, so the same 4097 bytes clear one page and leave the second mapped.
    // Whoever wants a page gone must pass its full length.
    Mapper::clearPageRanges(base, kPage + 1);
    EXPECT_EQ(127u, Mapper::getPageRange(base));
    EXPECT_EQ(0u, Mapper::getPageRange(base + kPage));
    Mapper::clearPageRanges(base, 2 * kPage);
}

TEST(PageTables, RecordingInAnotherRangeUnmapsTheOldView)
{
    const SubjectAddress base = 0x01700000;
    const uint64_t inRange7 = Mapper::hostAddressIn(7, base);
    mapHost(inRange7, 2 * kPage);
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, 2 * kPage, PROT_READ | PROT_WRITE, 7);
    // The pages had no range before, so recording them must leave the host mapping just made there
    // in place.
    ASSERT_TRUE(hostMapped(inRange7, 2 * kPage));

    // The table holds a single range per page. Moving from 7 to 3 would lose track of the host
    // pages in window 7, so they are unmapped as part of the recording.
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, 2 * kPage, PROT_READ, 3);
    EXPECT_FALSE(hostMapped(inRange7, kPage));
    EXPECT_FALSE(hostMapped(inRange7 + kPage, kPage));
    EXPECT_EQ(3u, Mapper::getPageRange(base));
    Mapper::clearPageRanges(base, 2 * kPage);
}

TEST(PageTables, RecordingInTheSameRangeKeepsTheHostPages)
{
    const SubjectAddress base = 0x01800000;
    const uint64_t inRange3 = Mapper::hostAddressIn(3, base);
    mapHost(inRange3, kPage);
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage, PROT_READ, 3);
    // Only the protection changes. Treating the unchanged range as an old view would unmap the
    // memory that is still in use.
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage, PROT_READ | PROT_WRITE, 3);
    EXPECT_TRUE(hostMapped(inRange3, kPage));
    munmap(reinterpret_cast<void*>(inRange3), kPage);
    Mapper::clearPageRanges(base, kPage);
}

// The code manager's protection changes (a partition write-protected, then opened for code
// writes, as its deactivation and trimming open it) never give a page more than the subject's
// own protection: the subject's read-only page stays read-only and its inaccessible page
// inaccessible, on the host as in the table.
TEST(PageTables, CodeProtectionStaysWithinTheSubjectsOwn)
{
    // With larger host pages the mprotect calls below could not change a single 4 KB page on its
    // own.
    if (Mapper::hostPageSize() != kPage)
        GTEST_SKIP() << "one host page per subject page is needed";
    const SubjectAddress base = 0x01900000;
    const uint64_t host = Mapper::hostAddressIn(3, base);
    mapHost(host, 3 * kPage);
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage, PROT_READ | PROT_WRITE, 3);
    Mapper::clearAndUpdatePageMapRegion(nullptr, base + kPage, kPage, PROT_READ, 3);
    Mapper::clearAndUpdatePageMapRegion(nullptr, base + 2 * kPage, kPage, PROT_NONE, 3);
    // mapHost made all three pages readable and writable, so the host is brought in line by hand
    // with the recorded read-only and inaccessible pages.
    mprotect(reinterpret_cast<void*>(host + kPage), kPage, PROT_READ);
    mprotect(reinterpret_cast<void*>(host + 2 * kPage), kPage, PROT_NONE);

    // This call and the next differ only in the fourth argument: false takes write permission from
    // the first page, true gives it back.
    neighbours::protectRegion(base, 3 * kPage, true, false, true);
    EXPECT_EQ(uint32_t(PROT_READ), Mapper::getPageProtection(base));
    neighbours::protectRegion(base, 3 * kPage, true, true, true);
    EXPECT_EQ(uint32_t(PROT_READ | PROT_WRITE), Mapper::getPageProtection(base));
    EXPECT_EQ(uint32_t(PROT_READ), Mapper::getPageProtection(base + kPage));
    EXPECT_EQ(0u, Mapper::getPageProtection(base + 2 * kPage));
    // The host agrees: a store into the read-only page fails, as does a read of the last.
    int pipeEnds[2];
    ASSERT_EQ(0, pipe(pipeEnds));
    // The pipe lets the kernel touch the pages, so a forbidden access returns EFAULT instead of
    // killing the test with a signal. One byte must be waiting, or the read below would block
    // before it reached the page.
    EXPECT_EQ(1, write(pipeEnds[1], "x", 1));
    EXPECT_EQ(-1, read(pipeEnds[0], reinterpret_cast<void*>(host + kPage), 1));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_EQ(-1, write(pipeEnds[1], reinterpret_cast<void*>(host + 2 * kPage), 1));
    EXPECT_EQ(EFAULT, errno);
    close(pipeEnds[0]);
    close(pipeEnds[1]);

    // The subject's own change (mprotect records it) counts from then on.
    Mapper::recordProtection(base + kPage, kPage, PROT_READ | PROT_WRITE, 0);
    // The same call that left this page read-only above now gives it write permission, because the
    // limit is the subject's latest recorded protection.
    neighbours::protectRegion(base, 3 * kPage, true, true, true);
    EXPECT_EQ(uint32_t(PROT_READ | PROT_WRITE), Mapper::getPageProtection(base + kPage));
    munmap(reinterpret_cast<void*>(host), 3 * kPage);
    Mapper::clearPageRanges(base, 3 * kPage);
}

int failingUnmap(uint64_t, uint64_t)
{
    // Any nonzero result is taken as failure to unmap.
    return 22;
}

TEST(PageTablesDeathTest, FailedUnmapOfAStaleViewIsFatal)
{
    const SubjectAddress base = 0x01900000;
    Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage, PROT_READ, 7);
    // The statement runs in a child process, so neither the failing unmap function nor the new
    // range reaches the parent. There the page is still recorded in range 7 and has to be cleared
    // afterwards.
    EXPECT_EXIT(
        {
            Mapper::setHostUnmapFunction(failingUnmap);
            Mapper::clearAndUpdatePageMapRegion(nullptr, base, kPage, PROT_READ, 0);
        },
        ::testing::ExitedWithCode(1), "Unable to unmap TVMR");
    Mapper::clearPageRanges(base, kPage);
}

}  // namespace
