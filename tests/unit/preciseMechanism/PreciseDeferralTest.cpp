// Signals that the fully precise mechanism cannot take at once: deferral and its mask, the
// interruptible host-call sites, stepping to a precise point, pending signals, the run mask and
// the translator's interrupt signal.
#include "PreciseTestSupport.h"
#include "RunLoopSeam.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ProcessEndingSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/common/ThreadStop.h"
#include "subjectMachineStateManager/exceptions/common/KnownFaultSiteTable.h"
#include "utility/Utility.h"

#include <algorithm>
#include <new>
#include <string.h>

#include <utility>
#include <vector>

namespace {

std::vector<int> taken;

HandleResponse recordAndReturn(siginfo_t* info, ExceptionState*, ThreadContext*)
{
    taken.push_back(info->si_signo);
    return HANDLE_RETURN;
}

void sendToSelf(int signo)
{
    if (signo == INTERP_ONLY_SIGNAL)
        HostSignals::sendInterruptProd(Utility::getThreadId());
    else
        Utility::signalThread(Utility::getThreadId(), signo);
}

// Addresses that stand for host instructions in contexts made by the tests.
const uint32_t kFakeCode[8] = {};
uint64_t fakeInstruction(int i)
{
    return reinterpret_cast<uint64_t>(&kFakeCode[i]);
}

ExceptionState contextAt(uint64_t nip)
{
    ExceptionState context;
    memset(&context, 0, sizeof context);
    context.uc_mcontext.gp_regs[32] = nip;
    return context;
}

siginfo_t sentSignal(int signo)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = signo;
    info.si_code = SI_TKILL;
    return info;
}

siginfo_t prodSignal()
{
    siginfo_t info;
    HostSignals::makeInterruptProd(&info);
    return info;
}

class PreciseDeferralTest : public PreciseMechanismTest {
protected:
    void SetUp() override
    {
        PreciseMechanismTest::SetUp();
        signalManager->installHostHandler(thread_, SIGUSR1, SLOT_TARGET_HANDLERS, recordAndReturn);
        signalManager->installHostHandler(thread_, SIGUSR2, SLOT_TARGET_HANDLERS, recordAndReturn);
        taken.clear();
        sigemptyset(&open_);
        sigprocmask(SIG_SETMASK, nullptr, &open_);
    }
    void TearDown() override
    {
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        PreciseMechanismTest::TearDown();
    }
    void reopen() { sigprocmask(SIG_SETMASK, &open_, nullptr); }

    sigset_t open_;
};

// Translator code touches subject memory too (system calls, the interpreter, code-write,
// consistency and stack-growth faults): the mask a deferral leaves blocks every other signal but
// never a fault, in every memory-consistency mode. Blocked, the first such fault ended the
// whole process without a word.
TEST_F(PreciseDeferralTest, ASignalInTranslatorCodeWaitsWithEveryOtherSignalBlockedButTheFaults)
{
    for (uint32_t mode : {0u, 2u, 3u, 4u}) {
        SCOPED_TRACE(mode);
        memoryConsistencyMode = mode;
        thread_->inTranslator = 1;
        thread_->signalPending = 0;
        thread_->runMaskStale = 0;
        sendToSelf(SIGUSR1);
        sigset_t mask = currentMask();
        reopen();
        EXPECT_TRUE(taken.empty());
        EXPECT_EQ(thread_->signalPending, 1);
        EXPECT_EQ(thread_->pendingSigInfo.si_signo, SIGUSR1);
        EXPECT_EQ(thread_->runMaskStale, 1);
        EXPECT_EQ(sigismember(&mask, SIGUSR2), 1);
        EXPECT_EQ(sigismember(&mask, INTERP_ONLY_SIGNAL), 1);
        for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
            EXPECT_EQ(sigismember(&mask, fault), 0) << fault;
    }
    memoryConsistencyMode = 0;
}

// A thread may stay long in translator code after a deferral, or never leave it: a signal that
// ends the process with no handler run (SIGTERM from outside, the subject leaving it at its
// default) stays open unless the subject blocks it; one with a handler waits.
TEST_F(PreciseDeferralTest, ADeferralLeavesTheSignalsThatEndTheProcessOpenUnlessTheSubjectBlocksThem)
{
    processEndingSignals::note(SIGTERM, true);
    processEndingSignals::note(SIGINT, true);
    processEndingSignals::note(SIGHUP, false);
    const sigset_t savedSubjectMask = thread_->subjectSignalMask;
    sigemptyset(&thread_->subjectSignalMask);
    sigaddset(&thread_->subjectSignalMask, SIGINT);
    thread_->inTranslator = 1;
    thread_->signalPending = 0;
    sendToSelf(SIGUSR1);
    sigset_t mask = currentMask();
    reopen();
    thread_->subjectSignalMask = savedSubjectMask;
    processEndingSignals::note(SIGTERM, false);
    processEndingSignals::note(SIGINT, false);
    EXPECT_EQ(thread_->signalPending, 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
    EXPECT_EQ(sigismember(&mask, SIGINT), 1);
    EXPECT_EQ(sigismember(&mask, SIGHUP), 1);
    EXPECT_EQ(sigismember(&mask, SIGUSR2), 1);
}

TEST(ProcessEndingSignals, OnlyATerminatingDefaultLeftAtTheHostsDefaultEndsTheProcess)
{
    const struct {
        int signo;
        bool hostDefault;
        bool ends;
    } cases[] = {
        {SIGTERM, true, true},   {SIGALRM, true, true}, {SIGUSR1, false, false},
        {SIGQUIT, true, false},  // its x86 core is the translator's to write
        {SIGCHLD, true, false},  {SIGTSTP, true, false},
        {SIGPIPE, true, false},  // the thread's own write, the translator's too
    };
    for (const auto& c : cases) {
        processEndingSignals::note(c.signo, c.hostDefault);
        EXPECT_EQ(processEndingSignals::endsProcess(c.signo), c.ends) << c.signo;
        processEndingSignals::note(c.signo, false);
        EXPECT_FALSE(processEndingSignals::endsProcess(c.signo)) << c.signo;
    }
}

// A deferral's mask stays in force after its handler returns; the pending signal may then be
// taken elsewhere (at a precise point, by a later signal) and the thread go back into subject
// code by any way out of the translator: each sets the run mask again.
TEST_F(PreciseDeferralTest, EveryWayBackIntoSubjectCodeSetsTheRunMaskADeferralLeft)
{
    enum Way { kLeave, kLeaveForSyscall, kLeaveFromInterpreter };
    for (Way way : {kLeave, kLeaveForSyscall, kLeaveFromInterpreter}) {
        SCOPED_TRACE(int(way));
        thread_->inTranslator = 1;
        thread_->signalPending = 0;
        sendToSelf(SIGUSR1);
        ASSERT_EQ(thread_->signalPending, 1);
        ASSERT_EQ(sigismember(&open_, SIGUSR2), 0);
        sigset_t left = currentMask();
        ASSERT_EQ(sigismember(&left, SIGUSR2), 1);
        // Taken elsewhere meanwhile.
        thread_->signalPending = 0;
        const SubjectExecutionState state(0x80, 0x08054000);
        switch (way) {
        case kLeave:
            ExceptionMechanism::leaveTranslator(state, thread_);
            break;
        case kLeaveForSyscall:
            EXPECT_TRUE(ExceptionMechanism::leaveTranslatorForSyscall(thread_));
            break;
        case kLeaveFromInterpreter:
            ExceptionMechanism::leaveTranslatorFromInterpreter(state, thread_);
            break;
        }
        sigset_t mask = currentMask();
        reopen();
        EXPECT_EQ(thread_->inTranslator, 0);
        EXPECT_EQ(thread_->runMaskStale, 0);
        EXPECT_EQ(sigismember(&mask, SIGUSR2), 0);
        EXPECT_EQ(sigismember(&mask, INTERP_ONLY_SIGNAL), 0);
        EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
    }
}

// A signal taken at a precise point whose handlers answer "return" goes back into subject code
// at once: under the run mask, not under the mask an earlier deferral left in the context.
TEST_F(PreciseDeferralTest, ASignalTakenAndReturnedFromGoesBackUnderTheRunMask)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(6), KnownFaultSiteTable::kInterpreterFetch));
    ScriptedServices::interpreterState = SubjectExecutionState(0x80, 0x08055000);
    thread_->inTranslator = 0;
    thread_->signalPending = 0;
    thread_->runMaskStale = 1;
    sigemptyset(&thread_->subjectSignalMask);
    sigaddset(&thread_->subjectSignalMask, SIGTERM);
    ExceptionState context = contextAt(fakeInstruction(6));
    // What a deferral left: every asynchronous signal blocked.
    sigfillset(&context.uc_sigmask);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
        sigdelset(&context.uc_sigmask, fault);
    siginfo_t info = sentSignal(SIGUSR1);
    mechanism_->handleSignal(thread_, &info, &context);
    EXPECT_EQ(taken, (std::vector<int>{SIGUSR1}));
    EXPECT_EQ(thread_->runMaskStale, 0);
    EXPECT_EQ(sigismember(&context.uc_sigmask, SIGUSR2), 0);
    EXPECT_EQ(sigismember(&context.uc_sigmask, INTERP_ONLY_SIGNAL), 0);
    EXPECT_EQ(sigismember(&context.uc_sigmask, SIGTERM), 1);
    sigemptyset(&thread_->subjectSignalMask);
}

// Subject code that runs with a fault blocked is found by the next signal that lands in it.
TEST_F(PreciseDeferralTest, SubjectCodeFoundRunningWithAFaultBlockedIsFatal)
{
    LOGFILE_STREAM = LOG_TO_STDERR;
    ScriptedServices::generatedLow = fakeInstruction(7);
    ScriptedServices::generatedHigh = fakeInstruction(7);
    struct {
        uint64_t nip;
        int blocked;
    } cases[] = {{fakeInstruction(7), SIGSEGV},
                 {fakeInstruction(7), SIGILL},
                 {fakeInstruction(3), SIGBUS}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        ExceptionState context = contextAt(c.nip);
        sigaddset(&context.uc_sigmask, c.blocked);
        siginfo_t info = sentSignal(SIGUSR1);
        EXPECT_EXIT(mechanism_->deliverHostSignal(&info, &context, thread_),
                    ::testing::ExitedWithCode(1), "subject code ran with fault signals blocked");
    }
}

// A deferred signal never replaces one that already waits (a SIGCHLD that replaced a SIGTERM left
// a shell asleep in sigsuspend): the thread keeps both, and the twin of a waiting standard signal
// merges with it, as in the kernel. Nothing goes back to the host, where a signal the deferral's
// mask leaves open would come straight back.
TEST_F(PreciseDeferralTest, ALaterDeferredSignalIsKeptBesideTheWaitingOneAndATwinMerges)
{
    thread_->inTranslator = 1;
    sendToSelf(SIGUSR1);
    reopen();
    sendToSelf(SIGUSR2);
    reopen();
    sendToSelf(SIGUSR1);
    reopen();
    EXPECT_EQ(thread_->pendingSigInfo.si_signo, SIGUSR1);
    EXPECT_EQ(thread_->heldSubjectSignals.size(), 1);
    sigset_t queued;
    sigpending(&queued);
    EXPECT_EQ(sigismember(&queued, SIGUSR2), 0);
    EXPECT_EQ(sigismember(&queued, SIGUSR1), 0);

    // Raising a twin from translator code adds nothing; the chains answer "return", so the
    // thread leaves the translator with its run mask once both were taken, in order.
    siginfo_t raised = sentSignal(SIGUSR1);
    mechanism_->raiseSubjectSignal(thread_, &raised, SubjectExecutionState(0x80, 0x08048000));
    reopen();
    EXPECT_EQ(taken, (std::vector<int>{SIGUSR1, SIGUSR2}));
    EXPECT_EQ(thread_->signalPending, 0);
    EXPECT_EQ(thread_->inTranslator, 0);
}

// A signal raised for the subject (a trap after its instruction, a tracer's signal) while a
// deferred one waits is kept beside it, as the kernel keeps both: each is taken, the lower
// number first. The raised one was dropped, and a trap after an instruction never comes again.
TEST_F(PreciseDeferralTest, ASignalRaisedWhileAnotherWaitsIsTakenAsWell)
{
    thread_->inTranslator = 1;
    sendToSelf(SIGUSR2);
    reopen();
    ASSERT_EQ(thread_->signalPending, 1);
    ASSERT_EQ(thread_->pendingSigInfo.si_signo, SIGUSR2);
    siginfo_t raised = sentSignal(SIGUSR1);
    mechanism_->raiseSubjectSignal(thread_, &raised, SubjectExecutionState(0x80, 0x08048000));
    reopen();
    EXPECT_EQ(taken, (std::vector<int>{SIGUSR1, SIGUSR2}));
    EXPECT_EQ(thread_->signalPending, 0);
    EXPECT_TRUE(thread_->heldSubjectSignals.empty());
    EXPECT_EQ(thread_->inTranslator, 0);
}

namespace {

siginfo_t queuedSignal(int signo, int value)
{
    siginfo_t info = sentSignal(signo);
    info.si_code = SI_QUEUE;
    info.si_value.sival_int = value;
    return info;
}

} // namespace

// The pending signals of a thread, as the kernel keeps them: a fault or trap first, then the
// lowest number; a standard signal merges with its twin, each real-time one is kept in order;
// the translator's interrupt signal adds nothing to a pending one.
TEST_F(PreciseDeferralTest, PendingSignalsAreKeptAndTakenInTheKernelsOrder)
{
    const int rt = SIGRTMIN + 6;
    siginfo_t trap = sentSignal(SIGTRAP);
    trap.si_signo = int(1u << 24 | SIGTRAP);  // a raised trap carries its x86 trap number
    trap.si_code = TRAP_BRKPT;
    const siginfo_t added[] = {sentSignal(SIGUSR2), queuedSignal(rt, 1), sentSignal(SIGUSR1),
                               sentSignal(SIGUSR2), queuedSignal(rt, 2), trap,
                               prodSignal(), sentSignal(SIGUSR1)};
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    thread_->signalPending = 0;
    for (const siginfo_t& info : added)
        HeldSubjectSignals::add(thread_, &info);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    std::vector<std::pair<int, int>> order;
    while (thread_->signalPending != 0) {
        siginfo_t info;
        HeldSubjectSignals::take(thread_, &info);
        order.emplace_back(info.si_signo, info.si_code == SI_QUEUE ? info.si_value.sival_int : 0);
    }
    const std::vector<std::pair<int, int>> expected = {
        {int(1u << 24 | SIGTRAP), 0}, {SIGUSR1, 0}, {SIGUSR2, 0}, {rt, 1}, {rt, 2}};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(thread_->heldSubjectSignals.empty());
}

// What waits behind a signal whose handler blocks it goes back where it waited (a signal sent
// to the thread is parked on it), not to the host's queue, where whether it was the thread's or
// the process's would be lost; it is taken once the mask opens, as the kernel keeps it pending.
TEST_F(PreciseDeferralTest, AHeldSignalTheSubjectNowBlocksStaysParkedUntilTheMaskOpens)
{
    sigset_t blockUsr2;
    sigemptyset(&blockUsr2);
    sigaddset(&blockUsr2, SIGUSR2);
    sigprocmask(SIG_BLOCK, &blockUsr2, nullptr);
    const sigset_t savedSubjectMask = thread_->subjectSignalMask;
    thread_->signalPending = 0;
    const siginfo_t first = sentSignal(SIGUSR1);
    const siginfo_t second = sentSignal(SIGUSR2);
    HeldSubjectSignals::add(thread_, &first);
    HeldSubjectSignals::add(thread_, &second);
    sigaddset(&thread_->subjectSignalMask, SIGUSR2);
    siginfo_t info;
    HeldSubjectSignals::take(thread_, &info);
    EXPECT_EQ(info.si_signo, SIGUSR1);
    EXPECT_EQ(thread_->signalPending, 0);
    EXPECT_TRUE(thread_->heldSubjectSignals.empty());
    EXPECT_NE(thread_->heldSubjectSignals.parkedNumbers() & (1ull << (SIGUSR2 - 1)), 0u);
    sigset_t queued;
    sigpending(&queued);
    EXPECT_EQ(sigismember(&queued, SIGUSR2), 0);
    // Still blocked: it stays parked.
    HeldSubjectSignals::releaseParked(thread_);
    EXPECT_EQ(thread_->signalPending, 0);
    thread_->subjectSignalMask = savedSubjectMask;
    HeldSubjectSignals::releaseParked(thread_);
    EXPECT_EQ(thread_->heldSubjectSignals.parkedNumbers(), 0u);
    EXPECT_NE(thread_->signalPending, 0);
    HeldSubjectSignals::take(thread_, &info);
    EXPECT_EQ(info.si_signo, SIGUSR2);
    reopen();
}

// A fault number sent by kill stays open under a deferral's mask and so cannot wait in the
// host's queue; when the waiting signal was raised by the translator (a trap, which cannot go
// back to the host either), both are kept. The raised one was overwritten.
TEST_F(PreciseDeferralTest, AnOpenSignalDeferredBehindARaisedOneKeepsBoth)
{
    ASSERT_EQ(signalManager->installHostHandler(thread_, SIGSEGV, SLOT_TARGET_HANDLERS,
                                                recordAndReturn),
              0);
    siginfo_t trap = sentSignal(SIGTRAP);
    trap.si_signo = int(1u << 24 | SIGTRAP);
    trap.si_code = TRAP_BRKPT;
    thread_->signalPending = 0;
    HeldSubjectSignals::add(thread_, &trap);
    thread_->inTranslator = 1;
    sendToSelf(SIGSEGV);
    reopen();
    ASSERT_EQ(thread_->signalPending, 1);
    EXPECT_EQ(thread_->pendingSigInfo.si_signo, trap.si_signo);
    ASSERT_EQ(thread_->heldSubjectSignals.size(), 1);
    siginfo_t info;
    HeldSubjectSignals::take(thread_, &info);
    EXPECT_EQ(info.si_signo, trap.si_signo);
    ASSERT_EQ(thread_->signalPending, 1);
    EXPECT_EQ(thread_->pendingSigInfo.si_signo, SIGSEGV);
    HeldSubjectSignals::take(thread_, &info);
    EXPECT_EQ(thread_->signalPending, 0);
}

// The interrupt signal's number is free on x86: sent to the subject (its own kill, tkill or
// tgkill, a descriptor's F_SETSIG notice, sigqueue, a timer) it is a signal like any other,
// pending beside others and handed to the subject's chain. Only the translator's own request is
// a prod; the subject's signal was taken for one and swallowed (a tgkill's always).
TEST_F(PreciseDeferralTest, TheInterruptSignalsNumberSentToTheSubjectIsNoProd)
{
    const siginfo_t prod = prodSignal();
    const siginfo_t notice = queuedSignal(INTERP_ONLY_SIGNAL, 7);
    siginfo_t poll = notice;
    poll.si_code = POLL_IN;
    siginfo_t tkill = sentSignal(INTERP_ONLY_SIGNAL);
    siginfo_t kill = tkill;
    kill.si_code = SI_USER;
    siginfo_t halfValue = prod;
    halfValue.si_value.sival_int = prod.si_value.sival_int;  // a subject's value fills one half
    memset(reinterpret_cast<char*>(&halfValue.si_value) + sizeof(int), 0, sizeof(int));
    EXPECT_TRUE(HostSignals::isInterruptProd(&prod));
    const siginfo_t* const others[] = {&notice, &poll, &tkill, &kill, &halfValue};
    for (const siginfo_t* sent : others)
        EXPECT_FALSE(HostSignals::isInterruptProd(sent)) << sent->si_code;

    siginfo_t asked = prod;
    EXPECT_EQ(FullyPreciseExceptionMechanism::handleInterpOnlySignal(&asked, nullptr, thread_),
              HANDLE_RESTART);
    asked = poll;
    EXPECT_EQ(FullyPreciseExceptionMechanism::handleInterpOnlySignal(&asked, nullptr, thread_),
              HANDLE_PASS_ON);

    // Pending: it neither gives way to another signal nor is dropped behind one.
    const siginfo_t usr2 = sentSignal(SIGUSR2);
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &saved);
    thread_->signalPending = 0;
    HeldSubjectSignals::add(thread_, &usr2);
    HeldSubjectSignals::add(thread_, &notice);
    HeldSubjectSignals::add(thread_, &prod);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    std::vector<int> order;
    while (thread_->signalPending != 0) {
        siginfo_t info;
        HeldSubjectSignals::take(thread_, &info);
        order.push_back(info.si_signo);
    }
    EXPECT_EQ(order, (std::vector<int>{SIGUSR2, INTERP_ONLY_SIGNAL}));
}

TEST_F(PreciseDeferralTest, ASignalThatCannotBeSteppedWaitsWithFaultsOpen)
{
    // Neither a known site nor generated code, and no interpreter of generated code.
    thread_->inTranslator = 0;
    sendToSelf(SIGUSR1);
    sigset_t mask = currentMask();
    reopen();
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(thread_->signalPending, 1);
    EXPECT_EQ(sigismember(&mask, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
    EXPECT_EQ(sigismember(&mask, SIGBUS), 0);
}

// A subject access of a substitute or of the interpreter may come after the instruction changed
// part of the state (FRSTOR's environment before its registers): a sent signal there waits for
// the instruction's end, with faults and the interrupt signal open, and no state is taken there.
TEST_F(PreciseDeferralTest, ASentSignalAtASubjectAccessWaitsForTheInstructionsEnd)
{
    static const uint32_t sites[3] = {};
    const uint32_t kinds[3] = {KnownFaultSiteTable::kPageMappedAccess,
                               KnownFaultSiteTable::kFencedAccess,
                               KnownFaultSiteTable::kInterpreterAccess};
    ScriptedServices::frontEndState = SubjectExecutionState(0x80, 0x08056000);
    ScriptedServices::interpreterState = SubjectExecutionState(0x80, 0x08057000);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(kinds[i]);
        const uint64_t site = reinterpret_cast<uint64_t>(&sites[i]);
        ASSERT_TRUE(KnownFaultSiteTable::add(site, kinds[i]));
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        thread_->pendingState = SubjectExecutionState(0, 0x1234);
        ExceptionState context = contextAt(site);
        siginfo_t info = sentSignal(SIGUSR1);
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(thread_->signalPending, 1);
        EXPECT_EQ(thread_->pendingSigInfo.si_signo, SIGUSR1);
        EXPECT_EQ(thread_->pendingState.subjectAddress(), 0x1234u);
        EXPECT_EQ(thread_->inTranslator, 0);
        EXPECT_EQ(sigismember(&context.uc_sigmask, SIGUSR2), 1);
        EXPECT_EQ(sigismember(&context.uc_sigmask, SIGSEGV), 0);
        EXPECT_EQ(sigismember(&context.uc_sigmask, INTERP_ONLY_SIGNAL), 0);
        HeldSubjectSignals::take(thread_, &info);
    }
}

TEST_F(PreciseDeferralTest, InterruptibleCallSitesDeferAndTheCallSkippedAnswersEintr)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(0),
                                         KnownFaultSiteTable::kInterruptibleSyscall));
    ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(1),
                                         KnownFaultSiteTable::kAfterInterruptibleSyscall));
    struct {
        int site;
        int skips;
    } cases[] = {{0, 1}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site);
        ScriptedServices::skipCalls = 0;
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        ExceptionState context = contextAt(fakeInstruction(c.site));
        siginfo_t info = sentSignal(SIGUSR1);
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(ScriptedServices::skipCalls, c.skips);
        EXPECT_EQ(thread_->inTranslator, 1);
        EXPECT_EQ(thread_->signalPending, 1);
        EXPECT_EQ(sigismember(&context.uc_sigmask, SIGUSR2), 1);
        // The wrapper leaves through here and answers EINTR without making the call.
        EXPECT_FALSE(ExceptionMechanism::leaveTranslatorForSyscall(thread_));
    }
}

// Steps by moving NIP to the next scripted address; entering the translator on request.
class ScriptedStepper : public TargetInterpreter {
public:
    void step(ThreadContext* t, ExceptionState* context) override
    {
        ++steps;
        context->uc_mcontext.gp_regs[32] = next;
        if (enterTranslator)
            t->inTranslator = 1;
    }
    void run(ThreadContext*, ExceptionState*) override {}
    void setRecordList(TargetAccessRecordList*) override {}
    ~ScriptedStepper() override { ++destroyed; }

    static uint64_t next;
    static bool enterTranslator;
    static int steps;
    static int destroyed;
};
uint64_t ScriptedStepper::next = 0;
bool ScriptedStepper::enterTranslator = false;
int ScriptedStepper::steps = 0;
int ScriptedStepper::destroyed = 0;

TargetInterpreter* makeStepper(void* storage, size_t size)
{
    EXPECT_GE(size, sizeof(ScriptedStepper));
    return new (storage) ScriptedStepper();
}

TEST_F(PreciseDeferralTest, SteppingReachesAKnownSiteOrDefersWhenItEntersTheTranslator)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(2), KnownFaultSiteTable::kInterpreterFetch));
    ScriptedServices::makeInterpreter = makeStepper;
    ScriptedServices::interpreterState = SubjectExecutionState(0x80, 0x08050000);
    for (bool enter : {false, true}) {
        SCOPED_TRACE(enter);
        ScriptedStepper::next = fakeInstruction(2);
        ScriptedStepper::enterTranslator = enter;
        ScriptedStepper::steps = ScriptedStepper::destroyed = 0;
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        ExceptionState context = contextAt(fakeInstruction(3));
        siginfo_t info = sentSignal(SIGUSR1);
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(ScriptedStepper::steps, 1);
        EXPECT_EQ(ScriptedStepper::destroyed, 1);
        EXPECT_EQ(context.uc_mcontext.gp_regs[32], fakeInstruction(2));
        EXPECT_EQ(thread_->signalPending, enter ? 1 : 0);
        if (!enter) {
            EXPECT_EQ(thread_->pendingState.subjectAddress(), 0x08050000u);
        }
    }
}

// A step that stops (a reservation instruction, or a page the subject may not touch) changes
// nothing; stepping again would stop again for ever.
class StoppingStepper : public TargetInterpreter {
public:
    void step(ThreadContext*, ExceptionState*) override { ++steps; }
    void run(ThreadContext*, ExceptionState*) override {}
    uint32_t getStopType() override { return stopType; }
    void setRecordList(TargetAccessRecordList*) override {}
    ~StoppingStepper() override { ++destroyed; }

    static uint32_t stopType;
    static int steps;
    static int destroyed;
};
uint32_t StoppingStepper::stopType = 0;
int StoppingStepper::steps = 0;
int StoppingStepper::destroyed = 0;

TargetInterpreter* makeStoppingStepper(void* storage, size_t)
{
    return new (storage) StoppingStepper();
}

TEST_F(PreciseDeferralTest, AStepThatStopsEndsTheSteppingAndTheSignalWaits)
{
    ScriptedServices::makeInterpreter = makeStoppingStepper;
    for (uint32_t stop : {1u, 2u, 3u}) {
        SCOPED_TRACE(stop);
        StoppingStepper::stopType = stop;
        StoppingStepper::steps = StoppingStepper::destroyed = 0;
        thread_->inTranslator = 0;
        thread_->signalPending = 0;
        ExceptionState context = contextAt(fakeInstruction(3));
        siginfo_t info = sentSignal(SIGUSR1);
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(StoppingStepper::steps, 1);
        EXPECT_EQ(StoppingStepper::destroyed, 1);
        EXPECT_EQ(context.uc_mcontext.gp_regs[32], fakeInstruction(3));
        EXPECT_EQ(thread_->signalPending, 1);
        EXPECT_EQ(thread_->pendingSigInfo.si_signo, SIGUSR1);
        // The thread goes on in generated code: its faults must still reach the handler, and
        // a later prod must still be able to take it out of a loop that never leaves.
        EXPECT_EQ(sigismember(&context.uc_sigmask, SIGSEGV), 0);
        EXPECT_EQ(sigismember(&context.uc_sigmask, INTERP_ONLY_SIGNAL), 0);
        EXPECT_EQ(sigismember(&context.uc_sigmask, SIGUSR2), 1);
    }
}

TEST_F(PreciseDeferralTest, AProdThatCannotBeSteppedNeverReplacesAPendingSignal)
{
    ScriptedServices::makeInterpreter = makeStoppingStepper;
    StoppingStepper::stopType = 1;
    struct {
        bool earlier;
        int pending;
    } cases[] = {{false, 0}, {true, SIGUSR1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier);
        thread_->inTranslator = 0;
        thread_->signalPending = c.earlier ? 1 : 0;
        if (c.earlier)
            thread_->pendingSigInfo = sentSignal(SIGUSR1);
        ExceptionState context = contextAt(fakeInstruction(3));
        siginfo_t info = prodSignal();
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(thread_->signalPending, 1);
        EXPECT_EQ(thread_->pendingSigInfo.si_signo, c.earlier ? c.pending : INTERP_ONLY_SIGNAL);
        EXPECT_EQ(sigismember(&context.uc_sigmask, INTERP_ONLY_SIGNAL), 0);
    }
}

TEST_F(PreciseDeferralTest, AProdTakenAtAPrecisePointAfterAPutOffOneIsNotQueuedAgain)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(5), KnownFaultSiteTable::kInterpreterFetch));
    ScriptedServices::interpreterState = SubjectExecutionState(0x80, 0x08053000);
    thread_->inTranslator = 0;
    thread_->signalPending = 1;
    thread_->pendingSigInfo = prodSignal();
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, INTERP_ONLY_SIGNAL);
    sigprocmask(SIG_BLOCK, &interrupt, nullptr);

    ExceptionState context = contextAt(fakeInstruction(5));
    siginfo_t info = prodSignal();
    mechanism_->deliverHostSignal(&info, &context, thread_);
    EXPECT_EQ(info.si_signo, INTERP_ONLY_SIGNAL);
    EXPECT_EQ(thread_->signalPending, 0);
    EXPECT_EQ(thread_->pendingState.subjectAddress(), 0x08053000u);
    sigset_t waiting;
    sigpending(&waiting);
    EXPECT_EQ(sigismember(&waiting, INTERP_ONLY_SIGNAL), 0);
    reopen();
}

// Both are pending for the subject: the later one is kept beside the earlier, never handed back
// to the host, which would deliver it again after the earlier one (twice for a standard twin,
// behind later instances for a real-time one).
TEST_F(PreciseDeferralTest, AnEarlierPendingSignalIsTakenFirstAtAPrecisePoint)
{
    ASSERT_TRUE(KnownFaultSiteTable::add(fakeInstruction(4), KnownFaultSiteTable::kInterpreterFetch));
    ScriptedServices::interpreterState = SubjectExecutionState(0x80, 0x08051000);
    const int rt = SIGRTMIN + 3;
    struct Case {
        const char* name;
        siginfo_t pending;
        siginfo_t arriving;
        siginfo_t taken;
        std::vector<std::pair<int, int>> heldAfter;
    } cases[] = {
        {"a higher number waits", sentSignal(SIGUSR1), sentSignal(SIGUSR2), sentSignal(SIGUSR1),
         {{SIGUSR2, 0}}},
        {"a lower number goes first", sentSignal(SIGUSR2), sentSignal(SIGUSR1),
         sentSignal(SIGUSR1), {{SIGUSR2, 0}}},
        {"a standard twin merges", sentSignal(SIGUSR1), sentSignal(SIGUSR1), sentSignal(SIGUSR1),
         {}},
        {"a real-time one queues", queuedSignal(rt, 1), queuedSignal(rt, 2), queuedSignal(rt, 1),
         {{rt, 2}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        thread_->inTranslator = 0;
        thread_->signalPending = 1;
        thread_->pendingSigInfo = c.pending;
        thread_->heldSubjectSignals.clear();
        ExceptionState context = contextAt(fakeInstruction(4));
        siginfo_t info = c.arriving;
        mechanism_->deliverHostSignal(&info, &context, thread_);
        EXPECT_EQ(info.si_signo, c.taken.si_signo);
        EXPECT_EQ(info.si_value.sival_int, c.taken.si_value.sival_int);
        EXPECT_EQ(thread_->signalPending, 0);
        EXPECT_EQ(thread_->pendingState.subjectAddress(), 0x08051000u);
        std::vector<std::pair<int, int>> held;
        while (HeldSubjectSignals::promote(thread_)) {
            siginfo_t next;
            HeldSubjectSignals::take(thread_, &next);
            held.emplace_back(next.si_signo, next.si_code == SI_QUEUE ? next.si_value.sival_int : 0);
        }
        EXPECT_EQ(held, c.heldAfter);
        sigset_t waiting;
        sigpending(&waiting);
        EXPECT_EQ(sigismember(&waiting, c.arriving.si_signo), 0);
    }
}

// A handler's frame blocks its own number (and its mask's): what was already taken from the host
// behind it waits, parked by the translator, until the mask opens, ahead of the instances the
// host still holds, in the order sent.
TEST_F(PreciseDeferralTest, AHeldSignalTheNewMaskBlocksGoesBackAheadOfLaterInstances)
{
    const int rt = SIGRTMIN + 4;
    sigset_t blockRt;
    sigemptyset(&blockRt);
    sigaddset(&blockRt, rt);
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &blockRt, &saved);
    const sigset_t savedSubjectMask = thread_->subjectSignalMask;
    thread_->signalPending = 0;
    thread_->heldSubjectSignals.clear();
    for (int value : {1, 2}) {
        const siginfo_t info = queuedSignal(rt, value);
        HeldSubjectSignals::add(thread_, &info);
    }
    union sigval later;
    later.sival_int = 3;
    ASSERT_EQ(sigqueue(getpid(), rt, later), 0);
    siginfo_t first;
    HeldSubjectSignals::take(thread_, &first);
    EXPECT_EQ(first.si_value.sival_int, 1);
    // The first one's frame blocks the number: the second, already in the slot, must wait.
    sigaddset(&thread_->subjectSignalMask, rt);
    HeldSubjectSignals::recheckMask(thread_);
    thread_->subjectSignalMask = savedSubjectMask;
    EXPECT_EQ(thread_->signalPending, 0);
    EXPECT_TRUE(thread_->heldSubjectSignals.empty());
    std::vector<int> order;
    const timespec none = {0, 0};
    siginfo_t waited;
    while (HeldSubjectSignals::takeParked(thread_, &blockRt, &waited))
        order.push_back(waited.si_value.sival_int);
    while (sigtimedwait(&blockRt, &waited, &none) == rt)
        order.push_back(waited.si_value.sival_int);
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

TEST_F(PreciseDeferralTest, TheRunMaskKeepsTheTranslatorsSignalsOpenUnderAFullSubjectMask)
{
    sigfillset(&thread_->subjectSignalMask);
    mechanism_->setRunMask(thread_);
    sigset_t mask = currentMask();
    reopen();
    EXPECT_EQ(sigismember(&mask, SIGUSR1), 1);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 1);
    EXPECT_EQ(sigismember(&mask, INTERP_ONLY_SIGNAL), 0);
    EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
    EXPECT_EQ(sigismember(&mask, SIGBUS), 0);
}

int loopEntries = 0;
Partition* const kSomePartition = reinterpret_cast<Partition*>(0x1000);

void leaveTranslatorOnce(RunLoopResumePoint*, ThreadContext* t)
{
    if (++loopEntries == 1)
        ExceptionMechanism::leaveTranslator(SubjectExecutionState(0xA0, 0x08052000), t);
}

TEST_F(PreciseDeferralTest, TheInterruptSignalDropsThePartitionFlushesAndRestarts)
{
    thread_->cachedPartition = kSomePartition;
    thread_->inTranslator = 1;
    // A new request (the caller itself is not signalled), then its signal.
    threadManager->interruptThreads(INTERP_ONLY_SIGNAL, nullptr);
    // Not a stop of every thread: nothing holds the thread on its way back.
    releaseStoppedThreads();
    sendToSelf(INTERP_ONLY_SIGNAL);
    reopen();
    // Seen at once: a thread in translator code runs no generated code of a dying partition.
    EXPECT_EQ(thread_->interruptStamp, uint32_t(threadManager->interruptWord()));
    EXPECT_EQ(thread_->signalPending, 1);
    EXPECT_EQ(ScriptedServices::flushChecks, 0);

    loopEntries = 0;
    runLoopStandInBody = leaveTranslatorOnce;
    runLoop(&thread_->resumePoint, thread_);
    EXPECT_EQ(loopEntries, 2);
    EXPECT_EQ(ScriptedServices::flushChecks, 1);
    EXPECT_EQ(thread_->cachedPartition, nullptr);
    EXPECT_EQ(thread_->signalPending, 0);
    EXPECT_EQ(thread_->resumePoint.subjectAddress, 0x08052000u);
    EXPECT_EQ(thread_->resumePoint.stateWord, 0x80u);
}

} // namespace
