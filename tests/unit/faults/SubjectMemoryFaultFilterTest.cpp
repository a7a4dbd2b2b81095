// The memory-consistency fault filter: what it answers for each kind of faulting instruction,
// and that a busy lock never makes a faulting thread wait.
#include "FaultTestSupport.h"

#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/TranslationLock.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/PreciseMechanismServices.h"
#include "targetInterpreter/SubjectMemoryFaultFilter.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Hands recoverSubjectMemoryFault hand-built SIGSEGV records and checks its answer, the thread
// fields it changes and the lock words it leaves behind. Addresses of array elements stand for
// faulting instructions: the fixture registers two of them in KnownFaultSiteTable, and a replaced
// service claims a third as generated code. Each call of fault() builds a signal record and a
// machine context from a site, a code and a page. Counter and lock words are process-wide, so the
// tests reset what they use around each row.
const uint32_t kFakeCode[4] = {};
// Elements lie four bytes apart, the length of a Power instruction, so the indices give distinct,
// aligned addresses.
uint64_t fakeInstruction(int i)
{
    return reinterpret_cast<uint64_t>(&kFakeCode[i]);
}
constexpr int kPageMapped = 0;
constexpr int kFetch = 1;
constexpr int kGenerated = 2;
constexpr int kUnknownSite = 3;

// At namespace scope because the service is a plain function pointer, which cannot carry the
// fixture.
int restartFlags = 0;
void countRestartFlag(ThreadContext*)
{
    ++restartFlags;
}

bool generatedCode(uint64_t address)
{
    return address == fakeInstruction(kGenerated);
}

class SubjectMemoryFaultFilterTest : public ::testing::Test {
protected:
    // The new ThreadManager has to be in place before getCurrentContext, so that thread_ belongs
    // to it and not to the saved one. Only page 0 is mapped; page 1 stays unmapped for the row
    // that needs a page the subject lacks.
    void SetUp() override
    {
        savedThreads_ = threadManager;
        threadManager = new ThreadManager();
        thread_ = threadManager->getCurrentContext(true);
        ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(kPageMapped),
                                             KnownFaultSiteTable::kPageMappedAccess));
        ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(kFetch),
                                             KnownFaultSiteTable::kInterpreterFetch));
        preciseMechanismServices.inGeneratedCode = generatedCode;
        subjectMemoryFaultServices.setInterpreterRestart = countRestartFlag;
        restartFlags = 0;
        pages_.map(0, 0, kPageRead | kPageWrite);
    }
    void TearDown() override
    {
        preciseMechanismServices = defaultPreciseMechanismServices();
        delete threadManager;
        threadManager = savedThreads_;
    }

    // Both records are cleared first, so no row sees register or signal values of the row before.
    HandleResponse fault(int site, int code, unsigned page)
    {
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGSEGV;
        info_.si_code = code;
        info_.si_addr = reinterpret_cast<void*>(uintptr_t(pages_.subjectAddress(page)));
        memset(&context_, 0, sizeof context_);
        // Slot 32 of the Power register set is the saved next-instruction address, which is where
        // the filter can learn the faulting site.
        context_.uc_mcontext.gp_regs[32] = fakeInstruction(site);
        return recoverSubjectMemoryFault(&info_, &context_, thread_);
    }

    SubjectPageTables pages_;
    ThreadContext* thread_ = nullptr;
    ThreadManager* savedThreads_ = nullptr;
    siginfo_t info_;
    ExceptionState context_;
};

TEST_F(SubjectMemoryFaultFilterTest, AnswersByTheKindOfTheFaultingInstruction)
{
    struct Case {
        const char* name;
        int site;
        int code;
        unsigned page;  // 0 mapped for the subject, 1 not
        HandleResponse answer;
        int restartFlags;
    } cases[] = {
        {"page-mapped accessor", kPageMapped, SEGV_MAPERR, 0, HANDLE_RESTART, 1},
        {"interpreter fetch", kFetch, SEGV_MAPERR, 0, HANDLE_RESTART, 0},
        {"a page the subject lacks", kPageMapped, SEGV_MAPERR, 1, HANDLE_PASS_ON, 0},
        {"a protection fault", kPageMapped, SEGV_ACCERR, 0, HANDLE_PASS_ON, 0},
        // Generated code whose fault is the subject's (outside memory-consistency mode 3 no
        // window can be wrong): on to the subject's disposition. Mode 3, which steps the
        // block, is TargetCodeFaultHandlerTest's.
        {"generated code", kGenerated, SEGV_MAPERR, 0, HANDLE_PASS_ON, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter outlives a row: the first row leaves 1, which would fail the second row's
        // expected 0.
        restartFlags = 0;
        EXPECT_EQ(fault(c.site, c.code, c.page), c.answer);
        EXPECT_EQ(restartFlags, c.restartFlags);
        // Every lock is free again, the owner word cleared.
        EXPECT_EQ(subjectRegionLock, 0u);
        EXPECT_EQ(subjectRegionLockOwner, nullptr);
        EXPECT_EQ(translationLock, 0u);
        EXPECT_EQ(*subjectCodeManagerLockWord(), 0u);
        EXPECT_EQ(thread_->heldLockCount, 0);
    }
}

TEST_F(SubjectMemoryFaultFilterTest, ABusyLockRestartsTheThreadWithoutTouchingTheLock)
{
    // A marker only; the test compares the field with null and never follows the pointer.
    Partition* const somePartition = reinterpret_cast<Partition*>(0x1000);
    // Differs from this thread's own id, so the lock word reads as held by someone else.
    const uint32_t otherThread = thread_->tid + 1;
    struct Case {
        const char* name;
        uint32_t* lock;
        int site;
        bool dropsPartition;
    } cases[] = {
        {"region lock", &subjectRegionLock, kPageMapped, true},
        {"code manager lock", subjectCodeManagerLockWord(), kGenerated, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The region lock row leaves null and 1 here, while the code manager row expects both
        // fields untouched, so each row starts from fresh values.
        thread_->cachedPartition = somePartition;
        thread_->partitionRestart = 0;
        *c.lock = otherThread;
        // Nobody will ever free this lock, so a filter that waited for it would hang here instead
        // of returning.
        EXPECT_EQ(fault(c.site, SEGV_MAPERR, 0), HANDLE_RESTART);
        EXPECT_EQ(*c.lock, otherThread);
        *c.lock = 0;
        EXPECT_EQ(thread_->cachedPartition == nullptr, c.dropsPartition);
        EXPECT_EQ(thread_->partitionRestart, c.dropsPartition ? 1 : 0);
        EXPECT_EQ(translationLock, 0u);
    }
}

} // namespace
