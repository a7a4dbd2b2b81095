// munmap and mremap: argument checks, what stays recorded and mapped, moves that keep the
// contents, and the fixed destination.
#include "MemoryCallFixture.h"

#include <errno.h>

namespace {

// Drives the munmap and mremap calls on small anonymous mappings and checks the results from two
// sides: the recorded areas (areaAt, areas) and the memory itself (isMapped, bytes). The two must
// agree after a success, and a refused call must leave the mapping it names as it was. Errors come
// back as positive errno values with isError set, so the return value alone does not separate a
// failure from a result, and the tests look at both. Byte markers written before a call show
// whether contents survived it.
constexpr uint32_t kRW = 0x3;
// Flag bits of mremap. kFixed is accepted only together with kMayMove, which the
// invalid-destination test below checks.
constexpr uint32_t kMayMove = 0x1;
constexpr uint32_t kFixed = 0x2;
constexpr uint32_t kBase = 0x50000000;

class Unmap : public MemoryCallTest {};

TEST_F(Unmap, RefusesLengthZeroUnalignedAndPastTheSpaceWithEinval)
{
    // 0x32 is MAP_PRIVATE, MAP_FIXED and MAP_ANONYMOUS on Linux, so the mapping lands exactly at
    // kBase and the tests can use fixed addresses.
    mapAnonymous(kBase, 4 * kPage, kRW, 0x32);
    struct Row {
        uint32_t address;
        uint32_t length;
    };
    // The last row wraps: 0xFFFFF000 + 0x2000 is 0x1000 in 32 bits, so a check that looked only at
    // the end of the range would accept it.
    const Row rows[] = {{kBase, 0},           {kBase + 8, kPage},     {0xBFFFF000, 2 * kPage},
                        {0xC0001000, kPage},  {0xFFFFF000, 0x2000}};
    for (const Row& row : rows) {
        EXPECT_EQ(call(PSyscalls::Linux_munmap, row.address, row.length), EINVAL) << row.address;
        EXPECT_TRUE(isError);
    }
    // The rows that name kBase must not have removed anything before they were refused.
    EXPECT_TRUE(isMapped(kBase));
    EXPECT_NE(areaAt(kBase), nullptr);
}

TEST_F(Unmap, TheMiddleOfAnAreaLeavesTwo)
{
    mapAnonymous(kBase, 4 * kPage, kRW, 0x32);
    // Marks the last page, which lies outside the hole, to show that the split keeps its contents.
    bytes(kBase + 3 * kPage)[0] = 7;
    EXPECT_EQ(call(PSyscalls::Linux_munmap, kBase + kPage, 2 * kPage), 0);
    EXPECT_FALSE(isError);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, kBase);
    EXPECT_EQ(list[0]->size, kPage);
    EXPECT_EQ(list[1]->start, kBase + 3 * kPage);
    EXPECT_EQ(list[1]->size, kPage);
    EXPECT_FALSE(isMapped(kBase + kPage));
    EXPECT_FALSE(isMapped(kBase + 2 * kPage));
    EXPECT_EQ(bytes(kBase + 3 * kPage)[0], 7);
}

TEST_F(Unmap, EveryAreaInsideGoesEvenWhenTheRangeBeginsInAHole)
{
    // Pages 2, 3 and 6 are mapped while the range covers pages 0 to 15, so it starts, continues
    // and ends in holes. None of them is an error.
    mapAnonymous(kBase + 2 * kPage, 2 * kPage, kRW, 0x32);
    mapAnonymous(kBase + 6 * kPage, kPage, 0x1, 0x32);
    EXPECT_EQ(call(PSyscalls::Linux_munmap, kBase, 16 * kPage), 0);
    EXPECT_FALSE(isError);
    EXPECT_TRUE(areas().empty());
    EXPECT_FALSE(isMapped(kBase + 2 * kPage));
    EXPECT_FALSE(isMapped(kBase + 6 * kPage));
}

class Remap : public MemoryCallTest {
protected:
    // The destination counts only with kFixed; the other tests leave it at 0.
    int32_t remap(uint32_t from, uint32_t oldSize, uint32_t newSize, uint32_t flags,
                  uint32_t to = 0)
    {
        return call(PSyscalls::Linux_mremap, from, oldSize, newSize, flags, to);
    }
};

TEST_F(Remap, TheSameSizeReturnsTheOldAddress)
{
    mapAnonymous(kBase, 2 * kPage, kRW, 0x32);
    EXPECT_EQ(remap(kBase, 2 * kPage, 2 * kPage, kMayMove), int32_t(kBase));
    EXPECT_FALSE(isError);
}

TEST_F(Remap, GrowingAnAreaWithANeighbourMovesItOnlyWhenAllowed)
{
    mapAnonymous(kBase, 2 * kPage, kRW, 0x32);
    // The neighbour starts where the area ends and blocks growth in place. Its protection differs
    // from kRW, so the two cannot be treated as one area.
    mapAnonymous(kBase + 2 * kPage, kPage, 0x1, 0x32);
    // Byte 9 of the second page must turn up at the same offset after the move.
    bytes(kBase + kPage)[9] = 0x66;
    EXPECT_EQ(remap(kBase, 2 * kPage, 4 * kPage, 0), ENOMEM);
    EXPECT_TRUE(isError);
    // The refused call must not have changed the recorded size.
    EXPECT_EQ(areaAt(kBase)->size, 2 * kPage);

    const int32_t moved = remap(kBase, 2 * kPage, 4 * kPage, kMayMove);
    ASSERT_FALSE(isError) << moved;
    const uint32_t to = uint32_t(moved);
    EXPECT_NE(to, kBase);
    EXPECT_EQ(bytes(to + kPage)[9], 0x66);
    // Page 3 exists only in the grown part, so this checks the new tail and not just the moved
    // pages.
    EXPECT_TRUE(isMapped(to + 3 * kPage));
    EXPECT_FALSE(isMapped(kBase));
    EXPECT_EQ(areaAt(kBase), nullptr);
    ASSERT_NE(areaAt(to), nullptr);
    EXPECT_EQ(areaAt(to)->size, 4 * kPage);
    EXPECT_TRUE(areaAt(to)->writable);
}

TEST_F(Remap, TheLastAreaBelowAGapGrowsInPlace)
{
    mapAnonymous(kBase, kPage, kRW, 0x32);
    // Without kMayMove, success is possible only by extending the area where it stands.
    EXPECT_EQ(remap(kBase, kPage, 3 * kPage, 0), int32_t(kBase));
    EXPECT_FALSE(isError);
    EXPECT_TRUE(isMapped(kBase + 2 * kPage));
    EXPECT_EQ(areaAt(kBase)->size, 3 * kPage);
}

TEST_F(Remap, AnAddressInNoAreaGivesEfault)
{
    EXPECT_EQ(remap(kBase, kPage, 2 * kPage, kMayMove), EFAULT);
    EXPECT_TRUE(isError);
}

TEST_F(Remap, AFixedDestinationOverlappingTheOldRangeOrWithoutMayMoveIsInvalid)
{
    mapAnonymous(kBase, 4 * kPage, kRW, 0x32);
    // The destination is page 2 of the old four-page range, so source and target would overlap.
    EXPECT_EQ(remap(kBase, 4 * kPage, 4 * kPage, kMayMove | kFixed, kBase + 2 * kPage), EINVAL);
    EXPECT_EQ(remap(kBase, 4 * kPage, 4 * kPage, kFixed, kBase + 0x100000), EINVAL);
    EXPECT_EQ(remap(kBase, kPage, kPage, kMayMove | kFixed, 0xBFFFF000 + kPage), EINVAL);
    EXPECT_TRUE(isError);
    EXPECT_EQ(areaAt(kBase)->size, 4 * kPage);
}

TEST_F(Remap, AFixedMoveLandsWhereAskedOverAnotherMapping)
{
    mapAnonymous(kBase, 2 * kPage, kRW, 0x32);
    const uint32_t destination = kBase + 0x100000;
    // The target is already occupied by a read-only area. The fixed move must replace it, which is
    // why a single writable area is expected afterwards.
    mapAnonymous(destination, 2 * kPage, 0x1, 0x32);
    bytes(kBase)[3] = 0x3c;
    EXPECT_EQ(remap(kBase, 2 * kPage, 2 * kPage, kMayMove | kFixed, destination),
              int32_t(destination));
    EXPECT_FALSE(isError);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->start, destination);
    EXPECT_TRUE(list[0]->writable);
    EXPECT_EQ(bytes(destination)[3], 0x3c);
    EXPECT_FALSE(isMapped(kBase));
}

TEST_F(Remap, AMoveWithoutRoomGivesEnomemAndKeepsTheMapping)
{
    mapAnonymous(kBase, kPage, kRW, 0x32);
    bytes(kBase)[1] = 0x11;
    // Everything else below the ceiling is taken (in the list only).
    reserve(0, kBase);
    // The length makes this reservation end exactly at 0xBF000000. With the one below kBase, it
    // leaves no gap to grow into or move to.
    reserve(kBase + kPage, 0xBF000000u - kBase - kPage);
    EXPECT_EQ(remap(kBase, kPage, 2 * kPage, kMayMove), ENOMEM);
    EXPECT_TRUE(isError);
    ASSERT_NE(areaAt(kBase), nullptr);
    EXPECT_EQ(areaAt(kBase)->size, kPage);
    EXPECT_EQ(bytes(kBase)[1], 0x11);
}

TEST_F(Remap, ShrinkingUnmapsTheTail)
{
    mapAnonymous(kBase, 4 * kPage, kRW, 0x32);
    EXPECT_EQ(remap(kBase, 4 * kPage, kPage, 0), int32_t(kBase));
    EXPECT_FALSE(isError);
    EXPECT_EQ(areaAt(kBase)->size, kPage);
    EXPECT_TRUE(isMapped(kBase));
    EXPECT_FALSE(isMapped(kBase + kPage));
}

}  // namespace
