// Handler chains and the signal manager, driven without host signals.
#include "ThreadsTestSupport.h"

#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/SubjectDispositionHooks.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// The order in which handlers ran. It is shared by all handlers and by RecordingDelivery, so a
// test clears it before it drives a chain.
std::vector<std::string> visits;

HandleResponse firstHandler(siginfo_t*, ExceptionState*, ThreadContext*) {
    visits.push_back("first");
    // Passing on lets the walk continue to the next node and the next slot, so one signal can
    // record several visits.
    return HANDLE_PASS_ON;
}
HandleResponse secondHandler(siginfo_t*, ExceptionState*, ThreadContext*) {
    visits.push_back("second");
    return HANDLE_PASS_ON;
}
HandleResponse prefilter(siginfo_t*, ExceptionState*, ThreadContext*) {
    visits.push_back("prefilter");
    return HANDLE_PASS_ON;
}
HandleResponse target(siginfo_t*, ExceptionState*, ThreadContext*) {
    visits.push_back("target");
    return HANDLE_PASS_ON;
}
HandleResponse error(siginfo_t*, ExceptionState*, ThreadContext*) {
    visits.push_back("error");
    // The one recording handler that ends the handling. It sits in the slot that runs last, so it
    // cuts nothing off.
    return HANDLE_RETURN;
}

// Slots store plain 64-bit values, so that a node can hold either a function or a subject
// disposition. Tests compare nodes through this conversion.
uint64_t valueOf(SignalHandlerFunction handler) { return reinterpret_cast<uint64_t>(handler); }

// Reads the nodes as stored, including those whose value is 0, which running the chain would skip.
// This lets a test see the layout and not just the handlers that run.
std::vector<uint64_t> slotValues(const HandlerChain& chain, int slot) {
    std::vector<uint64_t> values;
    for (const HandlerChain::Node* node = chain.slotHead(slot); node != nullptr;
         node = node->next) {
        values.push_back(node->value);
    }
    return values;
}

TEST(HandlerChainTest, RemovedHandlersLeaveZeroNodesAndNewOnesGoAtTheEnd) {
    HandlerChain chain;
    chain.addToSlot(SLOT_TARGET_HANDLERS, valueOf(firstHandler), nullptr);
    chain.removeFromSlot(SLOT_TARGET_HANDLERS, valueOf(firstHandler), nullptr);
    // Removal sets the node's value to 0 and leaves the node linked, so the slot still has one
    // node.
    EXPECT_EQ(slotValues(chain, SLOT_TARGET_HANDLERS), (std::vector<uint64_t>{0}));

    chain.addToSlot(SLOT_TARGET_HANDLERS, valueOf(firstHandler), nullptr);  // the empty head
    chain.addToSlot(SLOT_TARGET_HANDLERS, valueOf(secondHandler), nullptr);
    chain.removeFromSlot(SLOT_TARGET_HANDLERS, valueOf(firstHandler), nullptr);
    chain.addToSlot(SLOT_TARGET_HANDLERS, valueOf(firstHandler), nullptr);
    // Traced from the lone zero node: adding the first handler fills it, the second is appended,
    // and removing the first gives {0, second}. The first then goes to the end, because a zero
    // head is not refilled once other nodes follow it.
    EXPECT_EQ(slotValues(chain, SLOT_TARGET_HANDLERS),
              (std::vector<uint64_t>{0, valueOf(secondHandler), valueOf(firstHandler)}));

    visits.clear();
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    // The null state and thread are acceptable here because both handlers ignore their arguments.
    EXPECT_EQ(chain.resolvingSignalChain(SLOT_TARGET_HANDLERS, &info, nullptr, nullptr),
              HANDLE_PASS_ON);
    // The zero node at the head is stepped over, and the order is that of the nodes, so the
    // handler added again runs last.
    EXPECT_EQ(visits, (std::vector<std::string>{"second", "first"}));
}

TEST(HandlerChainTest, TheSubjectSlotHoldsOneKind) {
    HandlerChain chain;
    chain.addToSlot(SLOT_SUBJECT_HANDLERS, SUBJECT_DISPOSITION_DELIVER, nullptr);
    chain.addToSlot(SLOT_SUBJECT_HANDLERS, SUBJECT_DISPOSITION_IGNORE, nullptr);
    // Two additions leave a single node: unlike the handler slots, this slot does not grow.
    EXPECT_EQ(slotValues(chain, SLOT_SUBJECT_HANDLERS), (std::vector<uint64_t>{1}));
    // The value 12345 was never stored. Removal from the subject slot does not look for a match
    // but puts the disposition back to the default.
    chain.removeFromSlot(SLOT_SUBJECT_HANDLERS, 12345, nullptr);
    EXPECT_EQ(chain.subjectDisposition(), uint64_t(SUBJECT_DISPOSITION_DEFAULT));
}

TEST(HandlerChainDeathTest, IllegalSlotsAndKindsEndTheProcess) {
    HandlerChain chain;
    // Slot numbers are checked in all three methods: 4 is refused when adding, -1 when removing
    // and 7 when running the chain.
    EXPECT_EXIT(chain.addToSlot(4, 1, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(chain.removeFromSlot(-1, 1, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(chain.resolvingSignalChain(7, nullptr, nullptr, nullptr),
                ::testing::ExitedWithCode(1), "");
    // Runs in the test process itself, so adding the unknown kind 5 must succeed. It is refused
    // only when the chain is run.
    chain.addToSlot(SLOT_SUBJECT_HANDLERS, 5, nullptr);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    EXPECT_EXIT(chain.resolvingSignalChain(SLOT_SUBJECT_HANDLERS, &info, nullptr, nullptr),
                ::testing::ExitedWithCode(1), "");
}

TEST(HandlerChainTest, OnlyFaultsRaisedByAnInstructionAreSynchronous) {
    // Both signal and code decide. SIGSEGV with SEGV_MAPERR is a fault, but with SI_USER it was
    // sent; SIGUSR1 with code 1 is no fault signal at all. In the last row the number is
    // 0x0D00000B: the bits above the signal number make it synchronous although the code is
    // SI_TKILL.
    struct Case {
        int signo;
        int code;
        bool synchronous;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, true},  {SIGSEGV, SEGV_ACCERR, true},
        {SIGBUS, BUS_ADRALN, true},    {SIGILL, ILL_ILLOPC, true},
        {SIGFPE, FPE_INTDIV, true},    {SIGSEGV, SI_KERNEL, true},
        {SIGSEGV, SI_USER, false},     {SIGSEGV, SI_TKILL, false},
        {SIGFPE, SI_QUEUE, false},     {SIGUSR1, 1, false},
        {SIGTRAP, TRAP_BRKPT, true},   {SIGTRAP, SI_USER, false},
        {SIGSEGV | (13 << 24), SI_TKILL, true},
    };
    for (const Case& c : cases) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = c.signo;
        info.si_code = c.code;
        EXPECT_EQ(isSynchronousFault(&info), c.synchronous) << c.signo << " " << c.code;
    }
}

// A mechanism whose subject delivery only records.
class RecordingDelivery : public ExceptionMechanism {
public:
    // Leaves no entry in visits, so a test sees only the deliveries that go through deliverSignal.
    void handleSignal(ThreadContext*, siginfo_t*, ExceptionState*) override {}
    void deliverHostSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {}
    int deliverSignal(siginfo_t*, ExceptionState*, ThreadContext*) override {
        visits.push_back("subject");
        // Passing on after the delivery lets the error slot run too, which the slot order test
        // relies on.
        return HANDLE_PASS_ON;
    }
    void restartRunLoop(ThreadContext*, SubjectExecutionState) override {}
    void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState) override {}
    void handleInterrupt(SubjectExecutionState, ThreadContext*) override {}
};

// Installed as the default action hook, so that a blocked fault leaves a record where the real
// action could end the process.
HandleResponse recordDefaultAction(siginfo_t*, ExceptionState*, ThreadContext*) {
    visits.push_back("default");
    return HANDLE_RESTART;
}

// Linux forces a fault the thread blocks: the default action, never the handler. A sent signal
// is left to delivery.
TEST(HandlerChainTest, ABlockedFaultTakesTheDefaultActionNotTheHandler) {
    ProcessObjects objects;
    RecordingDelivery recorder;
    // Both globals are saved before they are replaced. They have to be put back before the end of
    // the test, where recorder is destroyed first and objects after it.
    ExceptionMechanism* installed = exceptionMechanism;
    const SubjectDispositionHooks hooks = subjectDispositionHooks;
    exceptionMechanism = &recorder;
    subjectDispositionHooks.defaultAction = recordDefaultAction;
    ThreadContext* thread = threadManager->getCurrentContext(true);
    HandlerChain chain;
    // The disposition stays at delivery for every row, so only the mask and si_code can change the
    // outcome.
    chain.addToSlot(SLOT_SUBJECT_HANDLERS, SUBJECT_DISPOSITION_DELIVER, nullptr);
    const struct {
        int signo, code;
        bool blocked;
        const char* expected;
    } cases[] = {
        {SIGILL, ILL_ILLOPN, true, "default"}, {SIGTRAP, SI_KERNEL, true, "default"},
        {SIGILL, ILL_ILLOPN, false, "subject"}, {SIGILL, SI_USER, true, "subject"},
    };
    for (const auto& c : cases) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        info.si_signo = c.signo;
        info.si_code = c.code;
        // The mask is built anew for each row, or the signal blocked by the first row would still
        // be blocked in the third, which expects delivery.
        sigemptyset(&thread->subjectSignalMask);
        if (c.blocked)
            sigaddset(&thread->subjectSignalMask, c.signo);
        visits.clear();
        chain.resolvingSignalChain(SLOT_SUBJECT_HANDLERS, &info, nullptr, thread);
        // Exactly one entry is expected. A blocked SIGILL with ILL_ILLOPN gives "default"; the
        // same blocked signal with SI_USER gives "subject", because it was sent.
        EXPECT_EQ(visits, (std::vector<std::string>{c.expected})) << c.signo << " " << c.code;
    }
    sigemptyset(&thread->subjectSignalMask);
    subjectDispositionHooks = hooks;
    exceptionMechanism = installed;
}

class ClassicChainsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // objects_ is constructed by now, so this keeps the mechanism that was in place with it,
        // for TearDown to put back.
        installed_ = exceptionMechanism;
        exceptionMechanism = &recorder_;
        thread_ = threadManager->getCurrentContext(true);
        // Three of the slots get a recording handler. The subject slot is left for each test to
        // fill, since its disposition is what the tests vary.
        signalManager->addHandler(thread_, prefilter, SLOT_PREFILTERS, SIGUSR1);
        signalManager->addHandler(thread_, target, SLOT_TARGET_HANDLERS, SIGUSR1);
        signalManager->addHandler(thread_, error, SLOT_ERROR_HANDLERS, SIGUSR1);
        memset(&info_, 0, sizeof info_);
        info_.si_signo = SIGUSR1;
        memset(&state_, 0, sizeof state_);
        visits.clear();
    }
    // Runs before the members are destroyed, so the global no longer points at recorder_ when that
    // object goes away.
    void TearDown() override { exceptionMechanism = installed_; }

    ProcessObjects objects_;
    RecordingDelivery recorder_;
    ExceptionMechanism* installed_ = nullptr;
    ThreadContext* thread_ = nullptr;
    siginfo_t info_;
    ExceptionState state_;
};

TEST_F(ClassicChainsTest, SlotsRunPrefilterTargetSubjectErrorInThatOrder) {
    signalManager->addHandler(thread_, SUBJECT_DISPOSITION_DELIVER, SLOT_SUBJECT_HANDLERS,
                              SIGUSR1);
    signalManager->handleSignalClassic(thread_, &info_, &state_);
    // "subject" comes from RecordingDelivery. It appears because the mechanism is asked to
    // deliver, not because a handler of that name sits in a slot.
    EXPECT_EQ(visits, (std::vector<std::string>{"prefilter", "target", "subject", "error"}));
}

TEST_F(ClassicChainsTest, AnIgnoredSignalIsSettledAtTheSubjectSlot) {
    signalManager->addHandler(thread_, SUBJECT_DISPOSITION_IGNORE, SLOT_SUBJECT_HANDLERS,
                              SIGUSR1);
    signalManager->handleSignalClassic(thread_, &info_, &state_);
    // Ignoring settles the signal: deliverSignal is not called and the error slot is not reached.
    EXPECT_EQ(visits, (std::vector<std::string>{"prefilter", "target"}));
}

TEST_F(ClassicChainsTest, UnderALockOnlyThePrefiltersRunAndTheSignalIsQueued) {
    // The count is set by hand and no lock is taken. Resetting it the same way bypasses
    // SpinLock::unlock, which would replay the queue, so the entry is still there to be examined.
    thread_->heldLockCount = 1;
    signalManager->handleSignalClassic(thread_, &info_, &state_);
    thread_->heldLockCount = 0;
    EXPECT_EQ(visits, (std::vector<std::string>{"prefilter"}));
    // Stops the test if nothing was queued, because the next lines follow the pointer.
    ASSERT_NE(thread_->queuedHostSignals, nullptr);
    EXPECT_EQ(thread_->queuedHostSignals->info->si_signo, SIGUSR1);
    EXPECT_EQ(thread_->queuedHostSignals->next, nullptr);
}

TEST_F(ClassicChainsTest, AVforkCopyHasTheSameChainsNodeByNode) {
    // Leaves a zero head in the target slot, which the next line refills with firstHandler. The
    // slot then has one node, as the last expectations of this test assume.
    signalManager->removeHandler(thread_, target, SLOT_TARGET_HANDLERS, SIGUSR1);
    signalManager->addHandler(thread_, firstHandler, SLOT_TARGET_HANDLERS, SIGUSR1);
    signalManager->addHandler(thread_, SUBJECT_DISPOSITION_DELIVER, SLOT_SUBJECT_HANDLERS,
                              SIGUSR1);
    SignalManager copy(*signalManager);
    for (int signo = 0; signo < SignalManager::kChainCount; ++signo) {
        for (int slot = 0; slot < HANDLER_SLOT_COUNT; ++slot) {
            // Compares raw node values, so zero nodes left by removals have to match as well as
            // live handlers.
            EXPECT_EQ(slotValues(copy.chain(signo), slot),
                      slotValues(signalManager->chain(signo), slot))
                << signo << "/" << slot;
        }
    }
    // The copy is its own: changing it leaves the original alone.
    copy.addHandler(thread_, secondHandler, SLOT_TARGET_HANDLERS, SIGUSR1);
    // The handler added to the copy must not show up here; it would if the two managers shared
    // nodes.
    EXPECT_EQ(slotValues(signalManager->chain(SIGUSR1), SLOT_TARGET_HANDLERS),
              (std::vector<uint64_t>{valueOf(firstHandler)}));
    EXPECT_EQ(slotValues(copy.chain(SIGUSR1), SLOT_TARGET_HANDLERS),
              (std::vector<uint64_t>{valueOf(firstHandler), valueOf(secondHandler)}));
    EXPECT_TRUE(copy.hasSubjectHandler(SIGUSR1));
    EXPECT_TRUE(copy.hasPrefilterOrTargetHandler(thread_, SIGUSR1));
    // Nothing was added for SIGUSR2, so a chain without handlers has to answer false.
    EXPECT_FALSE(copy.hasPrefilterOrTargetHandler(thread_, SIGUSR2));
}

TEST(SignalManagerTest, HostHandlersRunOnTheAlternateStackWithEverySignalBlocked) {
    ProcessObjects objects;
    ThreadContext* t = threadManager->getCurrentContext(true);
    struct sigaction previous;
    // Passing no new action only reads the present one, so that the test can put it back.
    sigaction(SIGUSR2, nullptr, &previous);
    ASSERT_EQ(signalManager->installHostHandler(t, SIGUSR2, SLOT_TARGET_HANDLERS, target), 0);
    struct sigaction installed;
    sigaction(SIGUSR2, nullptr, &installed);
    // Masked to the two flags that matter, so other flags may be set without failing the test.
    EXPECT_EQ(installed.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
    // The host always enters through the common hook. The handler given to installHostHandler goes
    // into the chain, which is checked below.
    EXPECT_EQ(installed.sa_sigaction, hostSignalHook);
    // A sample of ordinary and real-time signals. With them blocked, the hook cannot be
    // interrupted by another of these signals on the same stack.
    for (int signo : {SIGINT, SIGSEGV, SIGUSR1, SIGTERM, SIGCHLD, SIGRTMIN + 3, 62}) {
        EXPECT_TRUE(sigismember(&installed.sa_mask, signo)) << signo;
    }
    EXPECT_EQ(slotValues(signalManager->chain(SIGUSR2), SLOT_TARGET_HANDLERS),
              (std::vector<uint64_t>{valueOf(target)}));
    sigaction(SIGUSR2, &previous, nullptr);

    // A refused installation leaves the chain alone.
    EXPECT_NE(signalManager->installHostHandler(t, SIGKILL, SLOT_TARGET_HANDLERS, target), 0);
    // The head node is there even in a slot that was never filled; its value of 0 marks it as
    // empty.
    EXPECT_EQ(signalManager->chain(SIGKILL).slotHead(SLOT_TARGET_HANDLERS)->value, 0u);
}

TEST(SignalManagerTest, IgnoredDispositionsCrossExecAndStartUp) {
    ProcessObjects objects;
    ThreadContext* t = threadManager->getCurrentContext(true);
    // Indexed by signal number. Linux numbers go from 1 to 64, so 65 entries are needed and entry
    // 0 stays unused.
    struct sigaction saved[65];
    memset(saved, 0, sizeof saved);
    struct sigaction before;
    sigaction(SIGUSR1, nullptr, &before);

    // Only ignored dispositions outlive exec, while caught ones fall back to the default. The
    // subject's choice therefore has to be turned into a host SIG_IGN before the exec.
    t->signalActions->setHandler(SIGUSR1, SubjectSignalActionTable::kHandlerIgnore, t);
    signalManager->ignoreSignalsForExec(t, saved, 64);
    struct sigaction during;
    sigaction(SIGUSR1, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
    // Uses what the previous call stored in saved, so the two calls need the same array and the
    // same limit.
    signalManager->restoreSignalsAfterExec(t, saved, 64);
    struct sigaction after;
    sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);

    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    // Sets the opposite direction up: the host ignores the signal first, and a new context has to
    // pick that up.
    sigaction(SIGWINCH, &ignore, &previous);
    ThreadContext* fresh = threadManager->createInitialisedContext();
    // The context was created apart from the thread's current one, so its thread id is filled in
    // by hand.
    fresh->tid = currentTid();
    signalManager->inheritIgnoredSignals(fresh, 64);
    EXPECT_EQ(fresh->signalActions->handlerOf(SIGWINCH, fresh),
              SubjectSignalActionTable::kHandlerIgnore);
    // A signal the host does not ignore keeps the default in the new table.
    EXPECT_EQ(fresh->signalActions->handlerOf(SIGUSR2, fresh),
              SubjectSignalActionTable::kHandlerDefault);
    sigaction(SIGWINCH, &previous, nullptr);
    // The test owns this extra context and has to free it.
    delete fresh;
}

}  // namespace
