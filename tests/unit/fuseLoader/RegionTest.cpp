// The subject region list: range clearing, the lookup cache and the address checks.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <string.h>

namespace {

class RegionTest : public LoaderTest {
protected:
    void add(uint32_t start, uint32_t length, bool r, bool w, bool x = false,
             uint32_t kind = VMArea::KIND_ELF_SEGMENT, const char* name = nullptr,
             uint64_t offset = 0)
    {
        RangeMemoryManager::addArea(start, length, r, w, x, kind, false, name, -1, offset, 7);
    }
    std::vector<VMArea*> areas()
    {
        std::vector<VMArea*> list;
        for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail();
             a = a->next)
            list.push_back(a);
        return list;
    }
    Fuse fuse{"/bin/probe"};
};

}  // namespace

TEST_F(RegionTest, ClearingTheMiddleOfAFileAreaLeavesTwoWithTheUpperOffsetAdvanced)
{
    add(0x10000, 0x10000, true, false, true, VMArea::KIND_ELF_SEGMENT, "/lib/x.so", 0x3000);
    VMArea* before = areas()[0];
    VMArea* after = before;
    RangeMemoryManager::chopRange(0x14000, 0x2000, &before, &after);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, 0x10000u);
    EXPECT_EQ(list[0]->size, 0x4000u);
    EXPECT_EQ(list[0]->currentSize, 0x4000u);
    EXPECT_EQ(list[1]->start, 0x16000u);
    EXPECT_EQ(list[1]->size, 0xa000u);
    EXPECT_EQ(list[1]->fileOffset, 0x3000u + 0x6000u);
    EXPECT_EQ(list[1]->descriptor, -1);
    EXPECT_STREQ(list[1]->name, "/lib/x.so");
    EXPECT_NE(list[1]->nameSerial, list[0]->nameSerial);
    EXPECT_EQ(list[1]->inode, 7u);
}

TEST_F(RegionTest, AddingOverExistingAreasCutsRemovesAndAdvances)
{
    add(0x10000, 0x4000, true, true);
    add(0x14000, 0x2000, true, false);
    add(0x16000, 0x4000, true, false, false, VMArea::KIND_ELF_SEGMENT, "/f", 0);
    add(0x12000, 0x6000, false, false, true);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->start, 0x10000u);
    EXPECT_EQ(list[0]->size, 0x2000u);
    EXPECT_EQ(list[1]->start, 0x12000u);
    EXPECT_EQ(list[1]->size, 0x6000u);
    EXPECT_TRUE(list[1]->executable);
    EXPECT_EQ(list[2]->start, 0x18000u);
    EXPECT_EQ(list[2]->size, 0x2000u);
    // The file-backed upper area still names the file bytes it maps.
    EXPECT_EQ(list[2]->fileOffset, 0x2000u);
}

TEST_F(RegionTest, AdjacentAnonymousAreasWithEqualAttributesMerge)
{
    add(0x20000, 0x1000, true, true, false, VMArea::KIND_ANONYMOUS);
    add(0x21000, 0x1000, true, true, false, VMArea::KIND_ANONYMOUS);
    add(0x1f000, 0x1000, true, true, false, VMArea::KIND_ANONYMOUS);
    add(0x22000, 0x1000, true, false, false, VMArea::KIND_ANONYMOUS);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, 0x1f000u);
    EXPECT_EQ(list[0]->size, 0x3000u);
    EXPECT_EQ(list[0]->currentSize, 0x3000u);
}

TEST_F(RegionTest, AddressChecksAtAreaEdges)
{
    add(0x10000, 0x1000, true, true);
    add(0x11000, 0x1000, true, false);   // adjacent, read-only
    add(0x20000, 0x1000, false, true);   // write-only
    add(0x30000, 0x1000, true, true);    // followed by a gap
    struct Case {
        uint32_t address;
        bool read, write, valid;
    } cases[] = {
        {0x10fff, true, true, true},    // last byte of an area
        {0x11000, true, false, true},   // first byte after it, another area starts there
        {0x11000, false, true, false},  // ... but without the permission asked for
        {0x11fff, true, false, true},
        {0x12000, false, false, false}, // nothing after the second area
        {0x31000, false, false, false}, // first byte after an area followed by a gap
        {0x20000, true, false, false},  // read check on a write-only area
        {0x20000, false, true, true},
        {0x11800, false, true, false},  // write check on a read-only area
        {0x0fff, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fuse.validateSubjectAddress(thread, c.address, c.read, c.write), c.valid)
            << std::hex << c.address << " r" << c.read << " w" << c.write;
    }
    EXPECT_EQ(subjectRegionLock, 0u);
}

TEST_F(RegionTest, RangesReachingTheTopOfTheSpaceDoNotWrap)
{
    add(0x0, 0x1000, true, true);
    add(0xffffe000u, 0x2000, true, true);  // ends at 2^32
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0xffffffffu, true, true));
    EXPECT_TRUE(fuse.isSubjectRangeMapped(thread, 0xffffe000u, 0x2000));
    EXPECT_TRUE(fuse.isSubjectRangeMapped(thread, 0xfffff000u, 0x1000));
    // 0xfffff000 + 0x2000 would wrap to 0x1000, which is mapped: the range is still refused.
    EXPECT_FALSE(fuse.isSubjectRangeMapped(thread, 0xfffff000u, 0x2000));
    EXPECT_FALSE(fuse.isSubjectRangeMapped(thread, 0xffffe000u, 0xffffffffu));
    EXPECT_TRUE(fuse.isSubjectRangeMapped(thread, 0x0, 0x1000));
    EXPECT_FALSE(fuse.isSubjectRangeMapped(thread, 0x0, 0x1001));
}

TEST_F(RegionTest, RangeMappedAcrossAdjacentAreasOnly)
{
    add(0x10000, 0x1000, true, true);
    add(0x11000, 0x1000, true, false);
    add(0x13000, 0x1000, true, false);
    EXPECT_TRUE(fuse.isSubjectRangeMapped(thread, 0x10800, 0x1800));
    EXPECT_FALSE(fuse.isSubjectRangeMapped(thread, 0x10800, 0x1801));
    EXPECT_FALSE(fuse.isSubjectRangeMapped(thread, 0x12000, 0x10));
}

TEST_F(RegionTest, ACacheHitAtTheCursorChangesNothing)
{
    add(0x10000, 0x1000, true, true);
    add(0x20000, 0x1000, true, true);
    VMArea* first = RangeMemoryManager::findArea(0x10010);
    ASSERT_NE(first, nullptr);
    uint32_t cursor = RangeMemoryManager::cacheCursor();
    EXPECT_EQ(RangeMemoryManager::cacheSlots()[cursor], first);
    VMArea* snapshot[4];
    memcpy(snapshot, RangeMemoryManager::cacheSlots(), sizeof snapshot);
    EXPECT_TRUE(fuse.validateSubjectAddress(thread, 0x10020, true, false));
    EXPECT_EQ(RangeMemoryManager::cacheCursor(), cursor);
    EXPECT_EQ(memcmp(snapshot, RangeMemoryManager::cacheSlots(), sizeof snapshot), 0);
    // A hit elsewhere moves the area into the oldest slot, which becomes the cursor.
    VMArea* second = RangeMemoryManager::findArea(0x20000);
    uint32_t moved = RangeMemoryManager::cacheCursor();
    EXPECT_EQ(moved, (cursor + 3) % 4);
    EXPECT_EQ(RangeMemoryManager::cacheSlots()[moved], second);
}

TEST_F(RegionTest, RemovedAreasAreNeverFoundThroughTheCache)
{
    add(0x10000, 0x1000, true, true);
    add(0x20000, 0x1000, true, true);
    ASSERT_NE(RangeMemoryManager::findArea(0x10000), nullptr);
    ASSERT_NE(RangeMemoryManager::findArea(0x20000), nullptr);
    VMArea* before = RangeMemoryManager::head();
    VMArea* after = areas()[1];
    RangeMemoryManager::chopRange(0x10000, 0x1000, &before, &after);
    EXPECT_EQ(RangeMemoryManager::findArea(0x10000), nullptr);
    EXPECT_FALSE(fuse.validateSubjectAddress(thread, 0x10000, false, false));
    EXPECT_EQ(areas().size(), 1u);
}

TEST_F(RegionTest, ChoppingTheUsedPartOfAGrowableAreaIsFatal)
{
    add(0x40000, 0x4000, true, true);
    VMArea* area = areas()[0];
    area->growable = 1;
    area->currentSize = 0x1000;  // in use: [0x43000, 0x44000)
    EXPECT_EXIT(
        {
            VMArea* a = area;
            VMArea* b = area;
            RangeMemoryManager::chopRange(0x42800, 0x1000, &a, &b);
            exit(0);
        },
        ::testing::ExitedWithCode(1), "Growable region asked to chop addresses which it contains");
}

TEST_F(RegionTest, RemovingAnAreaWithAnUnknownDescriptorIsFatal)
{
    add(0x40000, 0x1000, true, true);
    areas()[0]->descriptor = 999;
    EXPECT_EXIT(
        {
            VMArea* a = RangeMemoryManager::head();
            VMArea* b = RangeMemoryManager::tail();
            RangeMemoryManager::chopRange(0x40000, 0x1000, &a, &b);
            exit(0);
        },
        ::testing::ExitedWithCode(1), "\\[FDBank\\] No matching entry for: 999");
}

TEST_F(RegionTest, ProtectionChangeStopsAtGapsAndShortAreas)
{
    int error = 0;
    uint32_t page = static_cast<uint32_t>(getpagesize());
    for (uint32_t start : {0x50000000u, 0x50000000u + page, 0x50000000u + 3 * page}) {
        ASSERT_EQ(MultiRangePosixMemoryMapper::mapAnonymousRegion(thread, start, page, true, true, false, true,
                                                   false, &error, 0),
                  start);
        add(start, page, true, true);
    }
    uint64_t mask = page - 1;
    // Two adjacent areas: complete.
    EXPECT_EQ(RangeMemoryManager::changeProtection(thread, 0x50000000u, 2 * page, true, false,
                                                   false, mask),
              0);
    EXPECT_FALSE(areas()[0]->writable);
    EXPECT_FALSE(areas()[1]->writable);
    // Across the gap after the second area: error 3, the areas before it keep their change.
    EXPECT_EQ(RangeMemoryManager::changeProtection(thread, 0x50000000u, 4 * page, true, true,
                                                   true, mask),
              3);
    EXPECT_TRUE(areas()[0]->executable);
    EXPECT_TRUE(areas()[1]->executable);
    // Areas that end before the range does: error 6.
    EXPECT_EQ(RangeMemoryManager::changeProtection(thread, 0x50000000u + 3 * page, 2 * page,
                                                   true, true, false, mask),
              6);
    EXPECT_EQ(RangeMemoryManager::changeProtection(thread, 0x60000000u, page, true, true, false,
                                                   mask),
              1);
}

TEST_F(RegionTest, RangeValidationTestsEveryPage)
{
    add(0x10000, 0x2000, true, true);
    add(0x12000, 0x1000, true, false);
    add(0x14000, 0x1000, true, true);     // after a one-page gap
    add(0xfffff000u, 0x1000, true, true); // ends at 2^32
    add(0x0, 0x1000, true, true);         // what a wrapped end would reach
    struct Case {
        uint32_t address, length;
        bool read, write, valid;
    } cases[] = {
        {0x10000, 0x3000, true, false, true},   // three adjacent pages, read only
        {0x10000, 0x3000, false, true, false},  // ... the third is not writable
        {0x11ffe, 2, false, true, true},        // ends on the last writable byte
        {0x11fff, 2, false, true, false},       // one byte into the read-only page
        {0x12ff0, 0x20, true, false, false},    // runs into the gap
        {0x13ff0, 0x10, true, false, false},    // starts in the gap
        {0x12000, 0x2001, true, false, false},  // jumps the gap, both ends mapped
        {0x10800, 0, true, true, true},         // zero length: the first byte decides
        {0x13000, 0, true, false, false},
        {0xfffffff0u, 0x10, true, true, true},  // reaches 2^32 exactly
        {0xfffffff0u, 0x11, true, true, false}, // 64-bit end: no wrap onto page 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fuse.validateSubjectRange(thread, c.address, c.length, c.read, c.write), c.valid)
            << std::hex << c.address << "+" << c.length << " r" << c.read << " w" << c.write;
    }
    EXPECT_EQ(subjectRegionLock, 0u);
}
