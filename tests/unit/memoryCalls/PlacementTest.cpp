// Placement of mappings without a fixed address (top-down first fit below 0xBF000000, with 4 KiB
// and 64 KiB host pages), the hint test, and the re-recording and splitting of areas.
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

// Checks the arithmetic of the region list by itself: areas are only recorded, and no host memory
// is mapped. The list is a global, so each test resets it, fills it through record or addArea,
// runs one operation and reads the result back with areas. Placement and hint rules are tables of
// cases, while moving, splitting and clearing have a test each. The host page size is passed in as
// an argument, so 4 KiB and 64 KiB behaviour are both covered on any host.
constexpr uint64_t kCeiling = 0xBF000000u;

struct Area {
    uint32_t start;
    uint32_t length;
};

// Returns pointers to the list's own entries in address order. An operation may remove or merge
// entries, so take the vector after the last change.
std::vector<VMArea*> areas()
{
    std::vector<VMArea*> list;
    for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail(); a = a->next)
        list.push_back(a);
    return list;
}

// Replaces the whole list, so areas from one row never affect the next.
void record(const std::vector<Area>& list)
{
    RangeMemoryManager::reset();
    for (const Area& a : list)
        RangeMemoryManager::addArea(a.start, a.length, true, false, false,
                                    VMArea::KIND_ELF_SEGMENT, false, nullptr, -1, 0, 0);
}

// expected counts only when fits is true. Address 0 is a valid placement, so success is told by
// the return value and not by the address.
struct PlacementCase {
    const char* behaviour;
    std::vector<Area> list;
    uint64_t hostPage;
    uint64_t length;
    bool fits;
    uint32_t expected;
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, LandsAtTheTopOfTheHighestGapThatHoldsIt)
{
    const PlacementCase& c = GetParam();
    record(c.list);
    // This value is a multiple of neither page size, so a search that reported success without
    // writing a result would fail the checks below.
    uint32_t start = 0xdeadbeef;
    ASSERT_EQ(RangeMemoryManager::findFreeRange(c.length, c.hostPage, &start), c.fits)
        << c.behaviour;
    if (c.fits) {
        EXPECT_EQ(start, c.expected) << c.behaviour;
        EXPECT_EQ(start % c.hostPage, 0u) << c.behaviour;
        // The end is exclusive: a placement that touches the next area's start still counts as
        // free.
        EXPECT_TRUE(RangeMemoryManager::isRangeFree(start, start + c.length)) << c.behaviour;
    }
}

// Straddling row: the area starts at 0xBEFF8000, so the usable top drops there, and minus 0x2000
// gives 0xBEFF6000. Small top gap: the area ends at 0xBEFFE000 and leaves 0x2000, too little for
// 0x4000, so the range goes below 0xBEF00000 at 0xBEEFC000. Rounded lower end with 64K pages:
// 0x11000 rounds up to 0x20000, where the next area starts, so that gap is empty and only [0,
// 0x10000) remains.
const PlacementCase kPlacementCases[] = {
    {"empty list, 4K pages", {}, 4096, 0x3000, true, 0xBEFFD000},
    // 0xBF000000 - 0x10000 is already a 64K multiple; an odd length is rounded down below it.
    {"empty list, 64K pages", {}, 65536, 0x10000, true, 0xBEFF0000},
    {"empty list, 64K pages, unaligned top", {}, 65536, 0x18000, true, 0xBEFE0000},
    {"stack above the ceiling is never used",
     {{0xBFDE0000, 0x200000}}, 4096, 0x1000, true, 0xBEFFF000},
    {"area straddling the ceiling: top is its start",
     {{0xBEFF8000, 0x10000}}, 4096, 0x2000, true, 0xBEFF6000},
    {"top gap too small: flush under the area above",
     {{0xBEF00000, 0xFE000}}, 4096, 0x4000, true, 0xBEEFC000},
    {"top gap too small, 64K pages",
     {{0xBEF00000, 0xFE000}}, 65536, 0x10000, true, 0xBEEF0000},
    // The lower area ends 0x1000 into its host page: the gap above it starts at the next page.
    {"gap from the lower end rounded up, 4K pages",
     {{0x10000, 0x1000}, {0x20000, 0xBEFE0000}}, 4096, 0xF000, true, 0x11000},
    {"gap from the lower end rounded up, 64K pages: only the gap at 0 is left",
     {{0x10000, 0x1000}, {0x20000, 0xBEFE0000}}, 65536, 0x10000, true, 0},
    {"the gap from address 0 counts",
     {{0x3000, 0xBEFFD000}}, 4096, 0x3000, true, 0},
    {"no gap holds it",
     {{0x3000, 0xBEFFD000}}, 4096, 0x4000, false, 0},
    {"length beyond the space", {}, 4096, 0x100000000ull, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Rule, Placement, ::testing::ValuesIn(kPlacementCases));

// Has no field for failure: a hint that cannot be used must still end in a placement.
struct HintCase {
    const char* behaviour;
    uint64_t hint;
    uint64_t hostPage;
    uint32_t expected;
};

class HintedPlacement : public ::testing::TestWithParam<HintCase> {};

// One area at [0x40000000, 0x40010000); every length is 0x10000.
TEST_P(HintedPlacement, TakesAFreeHintAndOtherwiseSearches)
{
    const HintCase& c = GetParam();
    record({{0x40000000, 0x10000}});
    uint32_t start = 0;
    ASSERT_TRUE(RangeMemoryManager::placeWithHint(c.hint, 0x10000, c.hostPage, &start));
    EXPECT_EQ(start, c.expected) << c.behaviour;
}

// A hint of 0x3FFF1000 ends at 0x40001000, one page into the area, and is dropped. 0x3FFF0000 ends
// exactly at 0x40000000 and is kept, because ends are exclusive. 0xBFFF8000 would end at
// 0xC0008000, past the space. Each dropped hint gives the top-down result 0xBF000000 - 0x10000 =
// 0xBEFF0000.
const HintCase kHintCases[] = {
    {"free hint used exactly", 0x50000000, 4096, 0x50000000},
    {"unaligned hint rounded down to the host page", 0x50001234, 4096, 0x50001000},
    {"unaligned hint rounded down to a 64K page", 0x5000F234, 65536, 0x50000000},
    {"hint overlapping the area's last page", 0x4000F000, 4096, 0xBEFF0000},
    {"hint overlapping the area's first page", 0x3FFF1000, 4096, 0xBEFF0000},
    {"hint ending where the area starts", 0x3FFF0000, 4096, 0x3FFF0000},
    {"hint 0 searches", 0, 4096, 0xBEFF0000},
    {"hint reaching past the subject space", 0xBFFF8000, 4096, 0xBEFF0000},
};

INSTANTIATE_TEST_SUITE_P(Rule, HintedPlacement, ::testing::ValuesIn(kHintCases));

// Fixes the attributes the tests do not vary. The descriptor -1 and inode 9 are the values the
// MoveArea test expects to find again after the move.
void addArea(uint32_t start, uint32_t length, bool writable, uint32_t kind, const char* name,
             uint64_t offset)
{
    RangeMemoryManager::addArea(start, length, true, writable, false, kind, false, name, -1,
                                offset, 9);
}

TEST(MoveArea, ReRecordsTheAreaWithItsAttributesAtItsNewPlace)
{
    RangeMemoryManager::reset();
    addArea(0x10000, 0x3000, true, VMArea::KIND_ELF_SEGMENT, "/data/file", 0x2000);
    addArea(0x20000, 0x1000, false, VMArea::KIND_ELF_SEGMENT, nullptr, 0);
    // The arguments are old start, new start, old length and new length. The moved area grows from
    // 0x3000 to 0x5000 and passes the one at 0x20000, so it must be filed second to keep the list
    // in address order.
    RangeMemoryManager::moveArea(0x10000, 0x30000, 0x3000, 0x5000);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, 0x20000u);
    EXPECT_EQ(list[1]->start, 0x30000u);
    EXPECT_EQ(list[1]->size, 0x5000u);
    EXPECT_EQ(list[1]->currentSize, 0x5000u);
    EXPECT_TRUE(list[1]->writable);
    EXPECT_STREQ(list[1]->name, "/data/file");
    EXPECT_EQ(list[1]->fileOffset, 0x2000u);
    EXPECT_EQ(list[1]->inode, 9u);
    EXPECT_EQ(list[1]->descriptor, -1);
}

// The first area ends at 0x10000 + 0x2000 = 0x12000, just where the second one lands. The result
// is one area of 0x2000 + 0x3000 = 0x5000, using the new length and not the old.
TEST(MoveArea, AHeapAreaMovedNextToAnotherHeapAreaMergesWithIt)
{
    RangeMemoryManager::reset();
    addArea(0x10000, 0x2000, true, VMArea::KIND_ANONYMOUS, nullptr, 0);
    addArea(0x40000, 0x1000, true, VMArea::KIND_ANONYMOUS, nullptr, 0);
    RangeMemoryManager::moveArea(0x40000, 0x12000, 0x1000, 0x3000);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->start, 0x10000u);
    EXPECT_EQ(list[0]->size, 0x5000u);
}

// Old and new start are the same, so removing the old record must not take the new one with it.
// The upper 0x3000 bytes leave the list.
TEST(MoveArea, ShrinkingInPlaceKeepsTheStart)
{
    RangeMemoryManager::reset();
    addArea(0x10000, 0x4000, true, VMArea::KIND_ELF_SEGMENT, nullptr, 0);
    RangeMemoryManager::moveArea(0x10000, 0x10000, 0x4000, 0x1000);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->start, 0x10000u);
    EXPECT_EQ(list[0]->size, 0x1000u);
}

TEST(SplitArea, AFileAreaSplitsIntoTwoWithTheUpperOffsetAdvanced)
{
    RangeMemoryManager::reset();
    addArea(0x10000, 0x4000, false, VMArea::KIND_ELF_SEGMENT, "/lib/x.so", 0x1000);
    // The cut lies 0x3000 into the area, so the upper part's file offset becomes 0x1000 + 0x3000 =
    // 0x4000, while the lower part keeps its own.
    RangeMemoryManager::splitAreaAt(0x13000);
    RangeMemoryManager::splitAreaAt(0x10000);  // at a start: nothing
    RangeMemoryManager::splitAreaAt(0x50000);  // in no area: nothing
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, 0x10000u);
    EXPECT_EQ(list[0]->size, 0x3000u);
    EXPECT_EQ(list[0]->currentSize, 0x3000u);
    EXPECT_EQ(list[1]->start, 0x13000u);
    EXPECT_EQ(list[1]->size, 0x1000u);
    EXPECT_EQ(list[1]->fileOffset, 0x4000u);
    EXPECT_STREQ(list[1]->name, "/lib/x.so");
    // Compares pointers, not text: each half needs its own copy of the name, so that removing one
    // leaves the other's intact.
    EXPECT_NE(list[1]->name, list[0]->name);
    EXPECT_NE(list[1]->nameSerial, list[0]->nameSerial);
    // The cache must not keep handing out the lower area for the upper part.
    EXPECT_EQ(RangeMemoryManager::findArea(0x13800), list[1]);
}

TEST(ClearRange, RemovesEveryAreaInsideAndTrimsBothEnds)
{
    RangeMemoryManager::reset();
    addArea(0x10000, 0x4000, false, VMArea::KIND_ELF_SEGMENT, nullptr, 0);
    addArea(0x18000, 0x1000, false, VMArea::KIND_ELF_SEGMENT, nullptr, 0);
    addArea(0x20000, 0x4000, false, VMArea::KIND_ELF_SEGMENT, nullptr, 0);
    // The range is [0x12000, 0x22000). The first area keeps 0x10000 to 0x12000, the middle one
    // goes entirely, and the last keeps 0x22000 to 0x24000.
    RangeMemoryManager::clearRange(0x12000, 0x22000);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, 0x10000u);
    EXPECT_EQ(list[0]->size, 0x2000u);
    EXPECT_EQ(list[1]->start, 0x22000u);
    EXPECT_EQ(list[1]->size, 0x2000u);
}

}  // namespace
