// Mount data copied from subject memory and the untraced check.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "fuse/Slinux-Sx86/SubjectRegionQueries.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include "translationDataManager/common/TargetMemoryLayout.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Checks how mount data is copied from subject memory at page edges, and that a thread with a
// tracer is refused. The fixture maps memory at kBase, enters it in the region list and fills it
// with a known pattern. Tests then copy from addresses near an edge and compare the result with
// that pattern. theFuse points at the fixture's own Fuse from SetUp until TearDown.
class MountDataTest : public LoaderTest {
protected:
    void SetUp() override
    {
        // Must come first: it supplies the thread used for the mapping and resets the region list
        // that addArea fills below.
        LoaderTest::SetUp();
        theFuse = &fuse;
        int error = 0;
        // Two readable pages, then an unmapped one.
        ASSERT_EQ(MultiRangePosixMemoryMapper::mapAnonymousRegion(thread, kBase, 0x2000, true, true, false,
                                                   true, false, &error, 0),
                  kBase);
        RangeMemoryManager::addArea(kBase, 0x2000, true, true, false, VMArea::KIND_ANONYMOUS,
                                    false, nullptr, -1, 0, 0);
        // Values run from 1 to 251, so copied bytes can't be mistaken for zero fill. As 251
        // doesn't divide the page size, pages differ: offset 0 holds 1, offset 0x1000 holds 81.
        for (uint32_t i = 0; i < 0x2000; i++)
            reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(kBase))[i] = static_cast<uint8_t>(i % 251 + 1);
    }
    void TearDown() override { theFuse = nullptr; }
    static constexpr uint32_t kBase = 0x58000000;
    Fuse fuse{"/bin/mount"};
};

}  // namespace

TEST_F(MountDataTest, DataBeforeAnUnmappedPageStopsThereAndIsZeroFilled)
{
    long err = 0;
    bool isError = true;
    // Starts 100 bytes before the end of the mapping, so data[0] is 8092 % 251 + 1 = 61 and the
    // remaining 3996 bytes of the result must be zero.
    uint8_t* data = copyMountDataFromSubject(thread, &err, &isError, kBase + 0x2000 - 100);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(isError);
    for (uint32_t i = 0; i < 100; i++)
        ASSERT_EQ(data[i], (0x2000 - 100 + i) % 251 + 1) << i;
    for (uint32_t i = 100; i < 4096; i++)
        ASSERT_EQ(data[i], 0) << i;
    // The caller owns the returned buffer and releases it with free.
    free(data);
}

TEST_F(MountDataTest, DataFollowedByAReadablePageFillsAllOfIt)
{
    // Directly, and through the page map as the other consistency modes read it.
    for (uint32_t mode : {0u, 2u}) {
        memoryConsistencyMode = mode;
        long err = 0;
        bool isError = true;
        // Takes 99 bytes from the first page and 3997 from the second, so the copy must carry on
        // across the boundary.
        uint8_t* data = copyMountDataFromSubject(thread, &err, &isError, kBase + 0x1000 - 99);
        ASSERT_NE(data, nullptr);
        for (uint32_t i = 0; i < 4096; i++)
            ASSERT_EQ(data[i], (0x1000 - 99 + i) % 251 + 1) << "mode " << mode << " at " << i;
        free(data);
    }
    memoryConsistencyMode = 0;
}

TEST_F(MountDataTest, NullAndUnreadableAddresses)
{
    long err = 0;
    bool isError = true;
    EXPECT_EQ(copyMountDataFromSubject(thread, &err, &isError, 0), nullptr);
    // Both calls here return null; isError tells an absent argument from an unreadable address.
    EXPECT_FALSE(isError);
    EXPECT_EQ(copyMountDataFromSubject(thread, &err, &isError, kBase + 0x3000), nullptr);
    EXPECT_TRUE(isError);
    EXPECT_EQ(err, EFAULT);
}

TEST(UntracedCheck, ATracedThreadIsRefused)
{
    bool isError = false;
    EXPECT_TRUE(checkNotTraced(nullptr, &isError)) << "no context: nobody traces it";
    EXPECT_FALSE(isError);
    ThreadContext thread(false);
    PtraceStatus status;
    thread.ptraceStatus = &status;
    EXPECT_TRUE(checkNotTraced(&thread, &isError));
    EXPECT_FALSE(isError);
    status.tracerPid = 42;
    EXPECT_FALSE(checkNotTraced(&thread, &isError));
    EXPECT_TRUE(isError);
    // status is declared after thread and so destroyed before it; clearing the pointer keeps it
    // from dangling while thread is destroyed.
    thread.ptraceStatus = nullptr;
}
