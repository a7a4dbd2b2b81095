// Writes into write-protected translated code: which pages reach the code manager.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <vector>

namespace {

// Answers code writes as told and records them, with whether its lock was held.
class RecordingCodeManager : public SubjectCodeManager {
public:
    bool noteCodeWrite(ThreadContext*, uint32_t address, uint32_t*, uint32_t*) override
    {
        notes.push_back(address);
        lockHeld = lockHeld && *lockWord() != 0;
        return answer;
    }
    std::vector<uint32_t> notes;
    bool answer = false;
    bool lockHeld = true;
};

class CodeWriteFault : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        savedManager_ = subjectCodeManager;
        subjectCodeManager = &manager_;
        // As start-up sets it for every process.
        savedSinglePartition_ = SINGLE_PARTITION;
        SINGLE_PARTITION = false;
    }
    void TearDown() override
    {
        subjectCodeManager = savedManager_;
        SINGLE_PARTITION = savedSinglePartition_;
    }
    void area(uint32_t start, uint32_t length, bool writable)
    {
        RangeMemoryManager::addArea(start, length, true, writable, true, VMArea::KIND_ANONYMOUS,
                                    false, nullptr, -1, 0, 0);
    }
    RecordingCodeManager manager_;
    SubjectCodeManagerBase* savedManager_ = nullptr;
    bool savedSinglePartition_ = true;
    Fuse fuse_{"/bin/smc"};
};

TEST_F(CodeWriteFault, OnlyPagesTheSubjectMayWriteReachTheCodeManager)
{
    area(0x10000, 0x2000, true);   // two writable pages
    area(0x12000, 0x1000, false);  // read-only, right after them
    area(0x20000, 0x1000, true);   // writable, nothing after it
    area(0x30000, 0x1000, false);  // read-only, a writable page after it
    area(0x31000, 0x1000, true);
    struct Case {
        uint32_t address;
        bool managerAnswer;
        bool result;
        std::vector<uint32_t> notes;
    } cases[] = {
        // Inside a page: the write is the subject's, whatever the manager knew of it.
        {0x10010, false, true, {0x10010}},
        {0x10010, true, true, {0x10010}},
        // Up to 8 bytes may reach the next page, which is noted at its start.
        {0x10ffc, false, true, {0x10ffc, 0x11000}},
        // The next page is read-only or unmapped: only the first is a code write.
        {0x11ffc, true, true, {0x11ffc}},
        {0x20ffc, false, true, {0x20ffc}},
        // A read-only page is a fault of the subject's, unless the write reaches into a
        // writable page that holds code.
        {0x12010, true, false, {}},
        {0x30ffc, true, true, {0x31000}},
        {0x30ffc, false, false, {0x31000}},
        {0x40000, true, false, {}},
    };
    for (const Case& c : cases) {
        manager_.notes.clear();
        manager_.answer = c.managerAnswer;
        lockSubjectRegions(thread);
        EXPECT_EQ(fuse_.handleCodeWriteFault(thread, c.address), c.result) << std::hex << c.address;
        unlockSubjectRegions(thread);
        EXPECT_EQ(manager_.notes, c.notes) << std::hex << c.address;
    }
    EXPECT_TRUE(manager_.lockHeld);
    EXPECT_EQ(*manager_.lockWord(), 0u);
}

TEST_F(CodeWriteFault, TheTopPageDoesNotWrapAndOnePartitionWritesNothing)
{
    area(0xFFFFF000u, 0x1000, true);
    manager_.answer = true;
    EXPECT_TRUE(fuse_.handleCodeWriteFault(thread, 0xFFFFFFFCu));
    EXPECT_EQ(manager_.notes, std::vector<uint32_t>{0xFFFFFFFCu});
    SINGLE_PARTITION = true;
    manager_.notes.clear();
    EXPECT_FALSE(fuse_.handleCodeWriteFault(thread, 0xFFFFF010u));
    EXPECT_TRUE(manager_.notes.empty());
}

}  // namespace
