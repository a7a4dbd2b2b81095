// Real host faults reaching the fully precise mechanism: the known fault sites by kind, precise
// points of generated code, and the faults that must end the process.
#include "PreciseTestSupport.h"
#include "RunLoopSeam.h"
#include "TestFaultSites.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "subjectMachineStateManager/common/InterpreterHooks.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ClassicRectificationTable.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/SubjectRectificationTable.h"
#include "utility/SpinLock.h"

#include <new>
#include <string.h>

namespace {

// Provokes real SIGSEGVs and checks where the mechanism sends them. A test stores a body in
// file-level variables and calls faultInRunLoop; the first loop entry runs the body, the load
// faults, and recordAndRestart saves the pending state and asks for a restart, so the loop is
// entered a second time and does nothing. The test then compares the recorded state with the
// thread's resume point. Faults that must be fatal run in death-test children instead, where the
// exit status and the stderr text are the result. Counters and flags are shared, so they are
// cleared before each run.
SubjectExecutionState chainState;
int chainSigno = 0;
int chainRuns = 0;

// Copies the pending state while the handler runs, so a test can compare what the handler saw with
// what the loop later resumes from. Returning HANDLE_RESTART sends control back to the run loop
// instead of to the faulting load.
HandleResponse recordAndRestart(siginfo_t* info, ExceptionState*, ThreadContext* t)
{
    chainState = t->pendingState;
    chainSigno = info->si_signo;
    ++chainRuns;
    return HANDLE_RESTART;
}

// The body the run loop runs: the fault on the first entry, nothing once it is resumed.
void (*faultingBody)() = nullptr;
int loopEntries = 0;

void runBodyOnce(RunLoopResumePoint*, ThreadContext*)
{
    // The count rises before the fault strikes, so the entry after the restart sees 2 and returns.
    // Without this guard the body would fault again on every restart.
    if (++loopEntries == 1)
        faultingBody();
}

// The loop body takes no arguments, so the address and the load routine reach it through these
// variables; set both before the loop starts.
volatile uint32_t* faultAddress = nullptr;
uint32_t (*faultingLoad)(const volatile uint32_t*) = nullptr;

void loadFromFaultAddress()
{
    faultingLoad(faultAddress);
}

class PreciseDeliveryTest : public PreciseMechanismTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the handler is installed for the thread it
        // provides.
        PreciseMechanismTest::SetUp();
        ASSERT_EQ(signalManager->installHostHandler(thread_, SIGSEGV, SLOT_TARGET_HANDLERS,
                                                    recordAndRestart),
                  0);
        chainRuns = 0;
        chainSigno = 0;
        loopEntries = 0;
        faultAddress = unmappedAddress();
        // A thread starts inside the translator; these faults strike in code outside it.
        thread_->inTranslator = 0;
    }
    void TearDown() override
    {
        // A step or a body may have left the flag set, so it is cleared before the base fixture
        // tears down.
        thread_->inTranslator = 0;
        PreciseMechanismTest::TearDown();
    }

    // Runs the loop until the fault restarts it once.
    void faultInRunLoop(void (*body)())
    {
        faultingBody = body;
        runLoopStandInBody = runBodyOnce;
        runLoop(&thread_->resumePoint, thread_);
    }
};

struct SiteCase {
    const char* name;
    // Held as a pointer and read only when the test runs, so this table does not depend on when
    // the site variables get their values.
    const uint64_t* site;
    uint32_t kind;
    uint32_t (*load)(const volatile uint32_t*);
    // Selects both the scripted state to expect and whether the test takes the interpreter lock
    // before faulting.
    bool fromInterpreter;
};

const SiteCase kSiteCases[] = {
    {"page-mapped accessor", &pageMappedSite, KnownFaultSiteTable::kPageMappedAccess,
     loadAtPageMappedSite, false},
    {"interpreter access", &interpreterSite, KnownFaultSiteTable::kInterpreterAccess,
     loadAtInterpreterSite, true},
    {"interpreter fetch", &fetchSite, KnownFaultSiteTable::kInterpreterFetch, loadAtFetchSite,
     true},
};

// The two scripted states differ in both word and address, so a kind that picks the wrong source
// is caught. For the page-mapped site the expected address is 0x08048100; for both interpreter
// sites it is 0x08049200.
TEST_F(PreciseDeliveryTest, AFaultAtAKnownSiteRestartsAtTheStateItsKindNames)
{
    ScriptedServices::frontEndState = SubjectExecutionState(0x1180, 0x08048100);
    ScriptedServices::interpreterState = SubjectExecutionState(0x2280, 0x08049200);
    for (const SiteCase& c : kSiteCases) {
        SCOPED_TRACE(c.name);
        // The site has to be registered before its load runs, as the fault is recognised by
        // instruction address.
        ASSERT_TRUE(KnownFaultSiteTable::add(*c.site, c.kind));
        chainRuns = 0;
        loopEntries = 0;
        thread_->inTranslator = 0;
        // Puts the lock in the state a fault inside the interpreter would find, which gives the
        // check for zero below something to prove.
        if (c.fromInterpreter)
            SpinLock::lock(&interpreterLock, thread_);
        faultingLoad = c.load;
        faultInRunLoop(loadFromFaultAddress);

        const SubjectExecutionState& expected =
            c.fromInterpreter ? ScriptedServices::interpreterState : ScriptedServices::frontEndState;
        EXPECT_EQ(chainRuns, 1);
        EXPECT_EQ(chainSigno, SIGSEGV);
        EXPECT_EQ(chainState.stateWord, expected.stateWord);
        EXPECT_EQ(chainState.subjectAddress(), expected.subjectAddress());
        // One entry that faults plus one after the restart.
        EXPECT_EQ(loopEntries, 2);
        EXPECT_EQ(thread_->resumePoint.subjectAddress, expected.subjectAddress());
        // The restart clears bit 5 (0x20) of the state word.
        EXPECT_EQ(thread_->resumePoint.stateWord, expected.stateWord & ~uint64_t(0x20));
        EXPECT_EQ(thread_->signalPending, 0);
        // A fault inside the interpreter gives its lock back before the handlers run.
        EXPECT_EQ(interpreterLock, 0u);
    }
}

// A death test's child is another host thread: the thread map gives it a context of its own,
// which starts inside the translator.
ThreadContext* childContext(uint8_t inTranslator)
{
    ThreadContext* t = threadManager->getCurrentContext(true);
    t->inTranslator = inTranslator;
    return t;
}

TEST_F(PreciseDeliveryTest, AFaultAtAKnownSiteOfAnUnknownKindIsFatal)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(unknownKindSite, 5));
    // The death test matches its pattern against the child's stderr, so the log has to go there.
    LOGFILE_STREAM = LOG_TO_STDERR;
    char expected[96];
    snprintf(expected, sizeof expected, "deliverSignal bad specialType=5 @ 0x%llx!",
             static_cast<unsigned long long>(unknownKindSite));
    EXPECT_EXIT(
        {
            childContext(0);
            loadAtUnknownKindSite(faultAddress);
        },
        ::testing::ExitedWithCode(1), expected);
}

// Calls the delivery directly with a hand-made context and a thread-sent SIGUSR1. No memory fault
// is involved, so the bad kind must be fatal because of the interrupted address alone.
TEST_F(PreciseDeliveryTest, AKnownSiteOfAnUnknownKindIsFatal)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(unknownKindSite, 5));
    LOGFILE_STREAM = LOG_TO_STDERR;
    char expected[96];
    snprintf(expected, sizeof expected, "deliverSignal bad specialType=5 @ 0x%llx!",
             static_cast<unsigned long long>(unknownKindSite));
    ExceptionState context;
    memset(&context, 0, sizeof context);
    // On PowerPC Linux slot 32 of the saved registers is the next instruction address, which is
    // what ties this context to the registered site.
    context.uc_mcontext.gp_regs[32] = unknownKindSite;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    info.si_code = SI_TKILL;
    EXPECT_EXIT(mechanism_->deliverHostSignal(&info, &context, thread_),
                ::testing::ExitedWithCode(1), expected);
}

// The table of a translation that recorded one load of a block as a precise point.
class OnePrecisePoint : public ClassicRectificationTable {
public:
    bool isPrecisePoint(ExceptionState* context, FaultMapCache*) override
    {
        return context->uc_mcontext.gp_regs[32] == registersSite;
    }
    SubjectExecutionState getSubjectExecutionState(ThreadContext*, ExceptionState*,
                                                   FaultMapCache*) override
    {
        // Counted so the test can tell that the state came from this table exactly once.
        ++mapped;
        return SubjectExecutionState(0x80, 0x0804A000);
    }
    int mapped = 0;
};

// Stands in for the stepping interpreter and counts its steps, so a test can show that a precise
// point needed none.
class CountedStepper : public TargetInterpreter {
public:
    // A step that ends in translator code: the signal would then wait.
    void step(ThreadContext* t, ExceptionState*) override
    {
        ++steps;
        t->inTranslator = 1;
    }
    void run(ThreadContext*, ExceptionState*) override {}
    void setRecordList(TargetAccessRecordList*) override {}
    static int steps;
};
int CountedStepper::steps = 0;

TargetInterpreter* makeCountedStepper(void* storage, size_t size)
{
    EXPECT_GE(size, sizeof(CountedStepper));
    // The object is built in the caller's storage, hence the size check before it.
    return new (storage) CountedStepper();
}

const uint32_t kSubjectValues[8] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00,
                                    0x0BADF00D, 0xCAFEBABE, 0x13579BDF, 0x2468ACE0};

void loadWithValues()
{
    loadWithSubjectRegisters(faultAddress, kSubjectValues);
}

// Each value is loaded into a host register and must turn up in the register block slot of its
// subject register. The order is EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, so index 3, 0xDDEEFF00,
// belongs to EBX.
TEST_F(PreciseDeliveryTest, AFaultAtAPrecisePointMapsWithoutSteppingAndCopiesR24ToR31)
{
    const RegisterID kSubjectOrder[8] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX,
                                         REG_ESP, REG_EBP, REG_ESI, REG_EDI};
    for (uint32_t mode : {uint32_t(SWAP_MODE_HOST_ORDER), uint32_t(SWAP_MODE_BYTE_REVERSED)}) {
        SCOPED_TRACE(mode);
        OnePrecisePoint* table = new OnePrecisePoint();
        // The global owns its table, so the old one is deleted before being replaced. The new one
        // stays alive until the next pass, which keeps table->mapped readable below.
        delete subjectRectificationTable;
        subjectRectificationTable = table;
        // The range has to enclose the faulting load for it to count as generated code.
        ScriptedServices::generatedLow = registersSite - 64;
        ScriptedServices::generatedHigh = registersSite + 64;
        ScriptedServices::makeInterpreter = makeCountedStepper;
        CountedStepper::steps = 0;
        swapMode = mode;
        // Cleared so that values left by the previous mode cannot satisfy the checks.
        memset(thread_->registerBlock, 0, 8 * sizeof(uint32_t));
        chainRuns = 0;
        loopEntries = 0;
        thread_->inTranslator = 0;
        faultInRunLoop(loadWithValues);
        swapMode = SWAP_MODE_HOST_ORDER;

        EXPECT_EQ(CountedStepper::steps, 0);
        EXPECT_EQ(table->mapped, 1);
        EXPECT_EQ(chainRuns, 1);
        EXPECT_EQ(thread_->resumePoint.subjectAddress, 0x0804A000u);
        for (int i = 0; i < 8; ++i) {
            // In byte-reversed mode the block holds swapped words: 0x11223344 is expected as
            // 0x44332211. In host order it is expected unchanged.
            uint32_t expected = mode == SWAP_MODE_BYTE_REVERSED
                                    ? __builtin_bswap32(kSubjectValues[i])
                                    : kSubjectValues[i];
            EXPECT_EQ(thread_->registerBlock[kSubjectOrder[i]], expected) << i;
        }
    }
}

// The two faults that must never wait nor be stepped: the process ends with a crash report.
TEST_F(PreciseDeliveryTest, AFaultInsideTranslatorCodeEndsTheProcess)
{
    // The store runs with the translator flag at 1. The child must die of the signal itself, not
    // exit with a code as in the unknown-kind tests.
    EXPECT_EXIT(
        {
            childContext(1);
            *faultAddress = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "Process received signal 11");
}

TEST_F(PreciseDeliveryTest, AFaultInGeneratedCodeWithoutAPrecisePointEndsTheProcess)
{
    // Level-0 code: the block's code is known, but none of its instructions is a precise point.
    subjectRectificationTable = new ClassicRectificationTable();
    // The range covers the load, so the missing precise point is what makes this fault fatal.
    ScriptedServices::generatedLow = unlistedSite - 64;
    ScriptedServices::generatedHigh = unlistedSite + 64;
    ScriptedServices::makeInterpreter = makeCountedStepper;
    EXPECT_EXIT(
        {
            childContext(0);
            loadAtUnlistedSite(faultAddress);
        },
        ::testing::KilledBySignal(SIGSEGV), "Process received signal 11");
}

} // namespace
