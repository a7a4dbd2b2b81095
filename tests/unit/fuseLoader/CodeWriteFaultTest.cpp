// Writes into write-protected translated code: which pages reach the code manager, and which
// store faults the substitutes' prefilter settles.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <string.h>
#include <ucontext.h>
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

// Host instruction words for the fault's NIP: the prefilter decodes whether it stores.
uint32_t storeWord[2] = {0x90830000u, 0x90830000u};  // stw r4,0(r3)
uint32_t loadWord = 0x80830000u;                      // lwz r4,0(r3)
uint32_t listedStore = 0x90830000u;
uint32_t fencedStore = 0x90830000u;

class CountingFuse : public Fuse {
public:
    CountingFuse() : Fuse("/bin/count") {}
    bool handleCodeWriteFault(ThreadContext*, uint32_t address) override
    {
        addresses.push_back(address);
        lockWasHeld = subjectRegionLock != 0;
        return answer;
    }
    std::vector<uint32_t> addresses;
    bool answer = true;
    bool lockWasHeld = false;
};

TEST_F(CodeWriteFault, TheSubstitutePrefilterRetriesOnlyItsOwnStores)
{
    KnownFaultSiteTable::add(reinterpret_cast<uintptr_t>(&listedStore),
                             KnownFaultSiteTable::kPageMappedAccess);
    KnownFaultSiteTable::add(reinterpret_cast<uintptr_t>(&fencedStore),
                             KnownFaultSiteTable::kFencedAccess);
    CountingFuse counting;
    Fuse* saved = theFuse;
    theFuse = &counting;
    struct Case {
        int code;
        uint8_t inSubstitute;
        const uint32_t* nip;
        bool answer;
        HandleResponse response;
    } cases[] = {
        {SEGV_ACCERR, 1, &storeWord[0], true, HANDLE_RETURN},
        {SEGV_ACCERR, 1, &storeWord[0], false, HANDLE_PASS_ON},
        {SEGV_ACCERR, 1, &fencedStore, true, HANDLE_RETURN},
        {SEGV_MAPERR, 1, &storeWord[0], true, HANDLE_PASS_ON},
        {SEGV_ACCERR, 0, &storeWord[0], true, HANDLE_PASS_ON},
        {SEGV_ACCERR, 1, &loadWord, true, HANDLE_PASS_ON},
        {SEGV_ACCERR, 1, &listedStore, true, HANDLE_PASS_ON},
    };
    for (const Case& c : cases) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = SIGSEGV;
        info.si_code = c.code;
        info.si_addr = reinterpret_cast<void*>(uintptr_t(0x10040));
        ucontext_t context;
        memset(&context, 0, sizeof context);
        context.uc_mcontext.gp_regs[32] = reinterpret_cast<uintptr_t>(c.nip);
        thread->inSubstitute = c.inSubstitute;
        counting.answer = c.answer;
        counting.addresses.clear();
        EXPECT_EQ(Fuse::codeWriteFaultPrefilter(&info, &context, thread), c.response)
            << c.code << " " << int(c.inSubstitute) << " " << c.nip;
        const bool asked = c.code == SEGV_ACCERR && c.inSubstitute != 0 && c.nip != &loadWord &&
                           c.nip != &listedStore;
        EXPECT_EQ(counting.addresses,
                  asked ? std::vector<uint32_t>{0x10040} : std::vector<uint32_t>{});
        if (asked) {
            EXPECT_TRUE(counting.lockWasHeld);
        }
    }
    EXPECT_EQ(subjectRegionLock, 0u);
    thread->inSubstitute = 0;
    theFuse = saved;
}

}  // namespace
