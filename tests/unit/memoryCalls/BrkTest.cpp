// brk: the break moves in whole subject pages, the heap grows only at the break and is one
// area, shrinking gives pages back, and nothing moves the break below the heap's start.
#include "MemoryCallFixture.h"

namespace {

constexpr uint32_t kHeapStart = 0x08100000;

class Brk : public MemoryCallTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that it cannot overwrite the break set here. Start and
        // current break are equal, which means an empty heap.
        MemoryCallTest::SetUp();
        fuse.breakStart = kHeapStart;
        fuse.currentBreak = kHeapStart;
    }
    uint32_t brk(uint32_t request)
    {
        const uint32_t result = uint32_t(call(PSyscalls::Linux_brk, request));
        // brk reports refusal by answering the unchanged break, not by an error, so this holds for
        // each request in these tests.
        EXPECT_FALSE(isError);
        return result;
    }
};

TEST_F(Brk, ZeroAnswersTheBreak)
{
    EXPECT_EQ(brk(0), kHeapStart);
}

TEST_F(Brk, SuccessiveGrowsMakeOneHeapArea)
{
    // The answer repeats the request exactly, but the stored break is rounded up to a whole page,
    // as the next line shows.
    EXPECT_EQ(brk(kHeapStart + 100), kHeapStart + 100);
    EXPECT_EQ(brk(0), kHeapStart + kPage);
    EXPECT_EQ(brk(kHeapStart + 3 * kPage), kHeapStart + 3 * kPage);
    // One byte into the sixth page takes the whole page, hence the size of six pages below.
    EXPECT_EQ(brk(kHeapStart + 5 * kPage + 1), kHeapStart + 5 * kPage + 1);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->start, kHeapStart);
    EXPECT_EQ(list[0]->size, 6 * kPage);
    EXPECT_EQ(list[0]->kind, uint32_t(VMArea::KIND_ANONYMOUS));
    EXPECT_TRUE(list[0]->writable);
    EXPECT_FALSE(list[0]->executable);
    // Touches the heap's very last byte, which faults if the page is not really mapped.
    bytes(kHeapStart + 6 * kPage - 1)[0] = 1;
}

TEST_F(Brk, ARequestWithinAPageBelowTheBreakLeavesTheBreak)
{
    brk(kHeapStart + 3 * kPage);
    // With 4096-byte pages this is two pages and one byte, which rounds up to the three already
    // held.
    EXPECT_EQ(brk(kHeapStart + 3 * kPage - 4095), kHeapStart + 3 * kPage - 4095);
    EXPECT_EQ(brk(0), kHeapStart + 3 * kPage);
    EXPECT_TRUE(isMapped(kHeapStart + 2 * kPage));
}

TEST_F(Brk, ShrinkingByAPageOrMoreUnmapsFromTheRoundedRequest)
{
    brk(kHeapStart + 4 * kPage);
    // Rounds up to two pages, so the page containing the request stays and the two above it go.
    EXPECT_EQ(brk(kHeapStart + kPage + 8), kHeapStart + kPage + 8);
    EXPECT_EQ(brk(0), kHeapStart + 2 * kPage);
    EXPECT_TRUE(isMapped(kHeapStart + kPage));
    EXPECT_FALSE(isMapped(kHeapStart + 2 * kPage));
    EXPECT_FALSE(isMapped(kHeapStart + 3 * kPage));
    ASSERT_EQ(areas().size(), 1u);
    EXPECT_EQ(areas()[0]->size, 2 * kPage);
}

TEST_F(Brk, AGrowWhoseRangeIsTakenKeepsTheBreakAndMapsNothingElsewhere)
{
    brk(kHeapStart + kPage);
    // Takes the page right at the break, leaving the heap no room to grow in place.
    mapAnonymous(kHeapStart + kPage, kPage, 0x1, 0x32);
    EXPECT_EQ(brk(kHeapStart + 3 * kPage), kHeapStart + kPage);
    EXPECT_EQ(brk(0), kHeapStart + kPage);
    EXPECT_EQ(areas().size(), 2u);
    // Walks all pages below 3 GiB, since a heap placed elsewhere would not show in the answer.
    for (uint64_t address = 0; address < 0xC0000000u; address += kPage) {
        const bool expected = address == kHeapStart || address == kHeapStart + kPage;
        if (isMapped(uint32_t(address)) != expected)
            ADD_FAILURE() << "page " << std::hex << address;
    }
}

TEST_F(Brk, ARequestBelowTheHeapStartChangesNothing)
{
    brk(kHeapStart + 2 * kPage);
    // Refused, not treated as shrinking to nothing.
    EXPECT_EQ(brk(kHeapStart - kPage), kHeapStart + 2 * kPage);
    EXPECT_EQ(brk(0), kHeapStart + 2 * kPage);
    EXPECT_TRUE(isMapped(kHeapStart + kPage));
    ASSERT_EQ(areas().size(), 1u);
    EXPECT_EQ(areas()[0]->size, 2 * kPage);
}

TEST_F(Brk, AGrowPastTheSubjectSpaceKeepsTheBreak)
{
    // Rounding this up to a page passes the end of 32 bits and would wrap to 0.
    EXPECT_EQ(brk(0xFFFFFF00u), kHeapStart);
    EXPECT_TRUE(areas().empty());
}

}  // namespace
