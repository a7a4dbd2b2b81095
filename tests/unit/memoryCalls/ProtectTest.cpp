// mprotect: the areas of the range are split at its ends and changed one by one; a hole stops
// the walk with ENOMEM after what came before it changed.
#include "MemoryCallFixture.h"

#include "fuse/Slinux-Sx86/SubjectLayout.h"

#include <errno.h>

namespace {

// Runs the mprotect handler over small mappings at a fixed base and checks the outcome in two
// places that must agree: the flags in the region list and the protection held for each page by
// the mapper. The mappings use flags 0x32, private, anonymous and fixed, so that areas and holes
// lie exactly where a test needs them. The stack test also changes globals of the process object
// and puts them back at its end.
constexpr uint32_t kRead = 0x1;
constexpr uint32_t kRW = 0x3;
constexpr uint32_t kBase = 0x50000000;

class Protect : public MemoryCallTest {
protected:
    // The mapper's entry can carry more than the protection, so the mask leaves just the bits that
    // compare with the mprotect argument.
    static uint32_t hostProtection(uint32_t address)
    {
        return Mapper::getPageProtection(address) & Mapper::kProtectionLowBits;
    }
};

TEST_F(Protect, ARangeAcrossTwoAdjacentAreasChangesBoth)
{
    mapAnonymous(kBase, 2 * kPage, kRW, 0x32);
    // The second mapping is also executable, so the two neighbours start with different
    // protections and the call has to change both.
    mapAnonymous(kBase + 2 * kPage, 2 * kPage, 0x7, 0x32);
    EXPECT_EQ(call(PSyscalls::Linux_mprotect, kBase, 4 * kPage, kRead), 0);
    EXPECT_FALSE(isError);
    for (VMArea* area : areas()) {
        EXPECT_TRUE(area->readable);
        EXPECT_FALSE(area->writable);
        EXPECT_FALSE(area->executable);
    }
    EXPECT_EQ(hostProtection(kBase), kRead);
    EXPECT_EQ(hostProtection(kBase + 3 * kPage), kRead);
}

TEST_F(Protect, TheMiddleOfAnAreaSplitsItInThree)
{
    mapAnonymous(kBase, 4 * kPage, kRW, 0x32);
    // Cuts at pages 1 and 3 turn four pages into areas of one, two and one. The outer two must
    // keep write access in the list and on the host.
    EXPECT_EQ(call(PSyscalls::Linux_mprotect, kBase + kPage, 2 * kPage, kRead), 0);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0]->writable);
    EXPECT_EQ(list[1]->start, kBase + kPage);
    EXPECT_FALSE(list[1]->writable);
    EXPECT_EQ(list[2]->start, kBase + 3 * kPage);
    EXPECT_TRUE(list[2]->writable);
    EXPECT_EQ(hostProtection(kBase), kRW);
    EXPECT_EQ(hostProtection(kBase + kPage), kRead);
    EXPECT_EQ(hostProtection(kBase + 3 * kPage), kRW);
}

TEST_F(Protect, AHoleGivesEnomemAfterChangingThePartBeforeIt)
{
    mapAnonymous(kBase, 2 * kPage, kRW, 0x32);
    mapAnonymous(kBase + 3 * kPage, kPage, kRW, 0x32);
    // Page 2 is the hole. Pages 0 and 1 have already become read-only when the walk reaches it and
    // are not rolled back, while page 3 is never reached.
    EXPECT_EQ(call(PSyscalls::Linux_mprotect, kBase, 4 * kPage, kRead), ENOMEM);
    EXPECT_TRUE(isError);
    EXPECT_FALSE(areaAt(kBase)->writable);
    EXPECT_EQ(hostProtection(kBase + kPage), kRead);
    EXPECT_TRUE(areaAt(kBase + 3 * kPage)->writable);
    EXPECT_EQ(hostProtection(kBase + 3 * kPage), kRW);
}

TEST_F(Protect, ArgumentsOutsideTheSpaceAreRefused)
{
    struct Row {
        uint32_t start;
        uint32_t length;
        int error;
    };
    // 0xFFFFF001 rounds up to 0x100000000, which is 0 in 32 bits. It must give ENOMEM and not pass
    // for the empty request below.
    const Row rows[] = {{kBase + 4, kPage, EINVAL},
                        {0xBFFFF000, 2 * kPage, ENOMEM},
                        {kBase, 0xFFFFF001, ENOMEM},
                        {0xC0000000, kPage, ENOMEM},
                        {kBase, kPage, ENOMEM}};  // nothing mapped there
    for (const Row& row : rows) {
        EXPECT_EQ(call(PSyscalls::Linux_mprotect, row.start, row.length, kRead), row.error)
            << row.start << " " << row.length;
        EXPECT_TRUE(isError);
    }
    // Length 0 succeeds even though nothing is mapped at kBase, so it is settled before any area
    // is looked up.
    EXPECT_EQ(call(PSyscalls::Linux_mprotect, kBase, 0, kRead), 0);
    EXPECT_FALSE(isError);
}

TEST_F(Protect, GrowsDownInsideTheStackReachesTheStackAreasStart)
{
    // These bounds are process-wide, so the values found here are kept and restored at the end of
    // the test.
    const uint32_t savedLow = Fuse::getLowestStackAddress();
    const uint32_t savedRoot = Fuse::getSubjectStackRoot();
    const uint32_t low = SubjectLayout::kLowestStackAddress;
    const uint32_t root = SubjectLayout::kStackRoot;
    Fuse::setLowestStackAddress(low);
    Fuse::setSubjectStackRoot(root);
    ASSERT_EQ(mapAnonymous(low, root - low, kRW, 0x32), low);
    const uint32_t page = root - 4 * kPage;
    // Only one page is named, but the grows-down flag 0x01000000 extends the change to the start
    // of the stack area. Everything from low up to page + kPage becomes 0x7, and the three pages
    // above it keep their protection.
    EXPECT_EQ(call(PSyscalls::Linux_mprotect, page, kPage, 0x7 | 0x01000000), 0);
    EXPECT_FALSE(isError);
    std::vector<VMArea*> list = areas();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->start, low);
    EXPECT_TRUE(list[0]->executable);
    EXPECT_EQ(list[1]->start, page + kPage);
    EXPECT_FALSE(list[1]->executable);
    EXPECT_EQ(hostProtection(low), 0x7u);
    EXPECT_EQ(hostProtection(page), 0x7u);
    EXPECT_EQ(hostProtection(page + kPage), kRW);
    EXPECT_EQ(stackProtection, 0x7u);
    // The call also changed this global, so it goes back to read and write for the tests that
    // follow.
    stackProtection = 3;
    Fuse::setLowestStackAddress(savedLow);
    Fuse::setSubjectStackRoot(savedRoot);
}

}  // namespace
