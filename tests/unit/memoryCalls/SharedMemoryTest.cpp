// shmat and shmdt through the ipc call: the area recorded for a segment, the consistency calls
// and the precise-exception raise, and the range given back at detach.
#include "MemoryCallFixture.h"

#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/MemoryConsistency.h"

#include <errno.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

extern std::vector<int> preciseRaises;
extern std::vector<std::string> consistencyCalls;

// Mmap's fixture: the process policy records reviews, every mode allowed again.
void recordConsistencyCalls();

namespace {

constexpr uint32_t kShmRdonly = 0x1000;

class SharedMemory : public MemoryCallTest {
protected:
    void SetUp() override
    {
        MemoryCallTest::SetUp();
        preciseRaises.clear();
        recordConsistencyCalls();
        segment_ = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
        ASSERT_GE(segment_, 0);
        result_ = mapAnonymous(0, kPage, 3);
    }
    void TearDown() override
    {
        shmctl(segment_, IPC_RMID, nullptr);
        MemoryCallTest::TearDown();
    }

    int32_t attach(uint32_t address, uint32_t flags)
    {
        return call(&PSyscalls::Linux_ipc, 21, uint32_t(segment_), flags, result_, address);
    }

    int segment_ = -1;
    uint32_t result_ = 0;
};

TEST_F(SharedMemory, ReadOnlyAttachRecordsAReadOnlyAreaAndStillRaisesThePreciseLevel)
{
    ASSERT_EQ(attach(0, kShmRdonly), 0);
    ASSERT_FALSE(isError);
    const uint32_t at = loadSubjectU32(result_);
    VMArea* area = areaAt(at);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->size, 8192u);
    EXPECT_TRUE(area->readable);
    EXPECT_FALSE(area->writable);
    EXPECT_TRUE(area->shared);
    EXPECT_TRUE(consistencyCalls.empty());
    EXPECT_EQ(preciseRaises, std::vector<int>{16});
    EXPECT_EQ(call(&PSyscalls::Linux_ipc, 22, 0, 0, 0, at), 0);
    EXPECT_EQ(areaAt(at), nullptr);
    EXPECT_FALSE(isMapped(at));
}

TEST_F(SharedMemory, WritableAttachTellsTheConsistencyControl)
{
    ASSERT_EQ(attach(0, 0), 0);
    const uint32_t at = loadSubjectU32(result_);
    EXPECT_FALSE(exclusiveModeAllowed());
    EXPECT_FALSE(affinityModeAllowed());
    EXPECT_EQ(consistencyCalls, std::vector<std::string>{"reviewMemoryConsistencyMode"});
    ASSERT_NE(areaAt(at), nullptr);
    EXPECT_TRUE(areaAt(at)->writable);
    // A range that would reach past the subject space is refused before the host sees it.
    EXPECT_EQ(attach(0xBFFFF000, 0), EINVAL);
    EXPECT_TRUE(isError);
    EXPECT_EQ(call(&PSyscalls::Linux_ipc, 22, 0, 0, 0, at), 0);
}

}  // namespace
