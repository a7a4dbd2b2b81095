// Host signals through the installed hook: deferral under translator locks, faults that the
// subject ignores, and classic delivery to a subject handler.
#include "ThreadsTestSupport.h"
#include "RunLoopSeam.h"

#include "errorManager/tamber/ErrorManagerSwitches.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

// Filled from inside signal handling by recordAndReturn. Entries keep their order, so the tests
// can check both the count and the sequence.
std::vector<int> handled;

HandleResponse recordAndReturn(siginfo_t* info, ExceptionState*, ThreadContext*) {
    handled.push_back(info->si_signo);
    return HANDLE_RETURN;
}

HandleResponse announceTarget(siginfo_t*, ExceptionState*, ThreadContext*) {
    static const char text[] = "target handler ran\n";
    // Uses write because it may be called from a signal handler, unlike stdio. The length leaves
    // out the terminating zero.
    if (write(2, text, sizeof text - 1) < 0) {
        // The death test then fails on its message.
    }
    // Passing on gives the subject slot its turn, where the ignored disposition is judged.
    return HANDLE_PASS_ON;
}

// Aims at the calling thread. An unblocked signal that a thread sends to itself is delivered
// before the call returns, so tests can check the effect on the next line.
void sendToSelf(int signo) { Utility::signalThread(Utility::getThreadId(), signo); }

// An address that is not mapped.
volatile int* unmappedAddress() {
    // Mapping a page and unmapping it yields an address known to be free. A later mapping may
    // reuse it, so callers access it at once.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(page, 4096);
    return static_cast<volatile int*>(page);
}

class SignalDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int signo : kSignals) {
            // Reads the present host action only. The tests replace these with the hook, and
            // TearDown puts them back by signal number.
            sigaction(signo, nullptr, &saved_[signo]);
        }
        thread_ = threadManager->getCurrentContext(true);
        handled.clear();
    }
    void TearDown() override {
        runLoopStandInBody = nullptr;
        // Done while objects_ still exists, so the hook is out of place before the objects behind
        // it are destroyed.
        for (int signo : kSignals) {
            sigaction(signo, &saved_[signo], nullptr);
        }
    }

    static constexpr int kSignals[] = {SIGUSR1, SIGUSR2, SIGSEGV, SIGILL, SIGFPE};
    ProcessObjects objects_;
    ThreadContext* thread_ = nullptr;
    struct sigaction saved_[65];
};

// Before C++17 a static constexpr array needs this definition as soon as a reference is bound to
// it, and the range-for loops above bind one.
constexpr int SignalDeliveryTest::kSignals[];

TEST_F(SignalDeliveryTest, ASignalUnderLocksIsHandledOnceWhenTheLastLockIsReleased) {
    ASSERT_EQ(signalManager->installHostHandler(thread_, SIGUSR1, SLOT_TARGET_HANDLERS,
                                                recordAndReturn),
              0);
    // Two locks give a held count of 2. Releasing the inner one leaves 1, and the signal must stay
    // queued; only the step to 0 replays it.
    uint32_t outer = 0;
    uint32_t inner = 0;
    SpinLock::lock(&outer, thread_);
    SpinLock::lock(&inner, thread_);
    sendToSelf(SIGUSR1);
    EXPECT_TRUE(handled.empty());
    EXPECT_NE(thread_->queuedHostSignals, nullptr);
    SpinLock::unlock(&inner, thread_);
    EXPECT_TRUE(handled.empty());
    SpinLock::unlock(&outer, thread_);
    EXPECT_EQ(handled, (std::vector<int>{SIGUSR1}));
    // The replay has to empty the queue, or the next outermost unlock would handle the same signal
    // again.
    EXPECT_EQ(thread_->queuedHostSignals, nullptr);

    // Without a lock the signal is handled at once.
    sendToSelf(SIGUSR1);
    EXPECT_EQ(handled, (std::vector<int>{SIGUSR1, SIGUSR1}));
}

TEST_F(SignalDeliveryTest, SignalsUnderALockAreReplayedInArrivalOrder) {
    signalManager->installHostHandler(thread_, SIGUSR1, SLOT_TARGET_HANDLERS, recordAndReturn);
    signalManager->installHostHandler(thread_, SIGUSR2, SLOT_TARGET_HANDLERS, recordAndReturn);
    uint32_t lock = 0;
    SpinLock::lock(&lock, thread_);
    sendToSelf(SIGUSR2);
    sendToSelf(SIGUSR1);
    sendToSelf(SIGUSR2);
    EXPECT_TRUE(handled.empty());
    SpinLock::unlock(&lock, thread_);
    // Both SIGUSR2 entries survive. The queue keeps each arrival, whereas the kernel merges equal
    // standard signals that are pending.
    EXPECT_EQ(handled, (std::vector<int>{SIGUSR2, SIGUSR1, SIGUSR2}));
}

TEST_F(SignalDeliveryTest, ASegfaultUnderALockGoesToTheCrashHandler) {
    // A queued fault would return to the same store and fault again without end, so it has to end
    // the process instead. Warnings are sent to stderr before the fault, because the expected
    // message is read from there.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(thread_);  // the child's thread is thread_ again
            SHOW_WARNINGS = true;
            LOGFILE_STREAM = LOG_TO_STDERR;
            signalManager->installHostHandler(thread_, SIGSEGV, SLOT_TARGET_HANDLERS,
                                              recordAndReturn);
            uint32_t lock = 0;
            SpinLock::lock(&lock, thread_);
            *unmappedAddress() = 1;
            _exit(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "Not queuing segfault/sigbus");
}

// Atomic because the handler runs on the worker thread while the main thread reads the total.
std::atomic<int> countedSignals{0};

HandleResponse countAndReturn(siginfo_t*, ExceptionState*, ThreadContext*) {
    countedSignals.fetch_add(1);
    return HANDLE_RETURN;
}

struct MallocWorker {
    // Shared between the sending thread and the worker. A tid of 0 means that the worker is not
    // ready for signals yet.
    std::atomic<uint32_t> tid;
    std::atomic<int> stop;
    std::atomic<int> rounds;
};

void* allocateUnderALock(void* raw) {
    MallocWorker* w = static_cast<MallocWorker*>(raw);
    // The context is obtained before the tid is published, so that no signal arrives at a thread
    // without one.
    ThreadContext* t = threadManager->getCurrentContext(true);
    w->tid = uint32_t(Utility::getThreadId());
    // No other thread uses this lock. It is held only so that signals arriving inside malloc and
    // free are queued.
    uint32_t lock = 0;
    while (w->stop.load() == 0) {
        SpinLock::lock(&lock, t);
        void* blocks[6];
        for (int k = 0; k < 6; ++k) {
            // Beyond the per-thread cache: the arena's lock is taken each time.
            blocks[k] = malloc(4000 + 512 * size_t(k));
        }
        for (int k = 0; k < 6; ++k) {
            free(blocks[k]);
        }
        // The last lock is released here, after the frees, so queued signals are replayed outside
        // the allocator.
        SpinLock::unlock(&lock, t);
        w->rounds.fetch_add(1);
    }
    return nullptr;
}

// Sends a worker thread that holds a translator lock while it is inside malloc a few thousand
// signals; exits 0 when the worker went on and the signals were handled.
void signalAThreadInsideMalloc(ThreadContext* self) {
    threadManager->resetAfterFork(self);
    alarm(120); // a deadlock ends the child
    // Installed before the worker starts; the default action of SIGUSR1 would end the process.
    signalManager->installHostHandler(self, SIGUSR1, SLOT_TARGET_HANDLERS, countAndReturn);
    MallocWorker worker;
    worker.tid = 0;
    worker.stop = 0;
    worker.rounds = 0;
    pthread_t thread;
    pthread_create(&thread, nullptr, allocateUnderALock, &worker);
    // Waits for a nonzero tid, which the loop below needs as its target.
    while (worker.tid.load() == 0) {
        sched_yield();
    }
    for (int sent = 0; sent < 4000; ++sent) {
        Utility::signalThread(int32_t(worker.tid.load()), SIGUSR1);
        sched_yield();
    }
    // The worker must still make progress after the last signal.
    int before = worker.rounds.load();
    // Ten more rounds show that the worker still gets through malloc. If it hangs, this loop spins
    // until the alarm kills the child and the expected exit code is missed.
    while (worker.rounds.load() < before + 10) {
        sched_yield();
    }
    worker.stop = 1;
    // The worker struct lives on this stack, so the thread has to finish before the function ends.
    pthread_join(thread, nullptr);
    // Code 2 tells a run in which no signal was handled at all from a successful one.
    _exit(countedSignals.load() > 0 ? 0 : 2);
}

// The handler queues signals that arrive under a translator lock; it must do so without
// malloc, whose lock the interrupted thread may hold.
TEST_F(SignalDeliveryTest, SignalsQueuedWhileTheThreadIsInsideMallocNeverDeadlock) {
    EXPECT_EXIT(signalAThreadInsideMalloc(thread_), ::testing::ExitedWithCode(0), "");
}

// Makes the subject ignore `signo`, behind a target handler that announces itself.
void ignoreInSubject(ThreadContext* t, int signo) {
    // Target handlers run before the subject slot, so the announced text proves that the signal
    // went through the chain before its outcome was decided.
    signalManager->installHostHandler(t, signo, SLOT_TARGET_HANDLERS, announceTarget);
    signalManager->addHandler(t, SUBJECT_DISPOSITION_IGNORE, SLOT_SUBJECT_HANDLERS, signo);
}

TEST_F(SignalDeliveryTest, AnIgnoredSegfaultOfTheSubjectsOwnAccessTakesTheDefaultAction) {
    // Ignoring the fault would restart the same load for ever. The exit codes 2 and 3 are reached
    // only if the read does not end the child.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(thread_);
            ignoreInSubject(thread_, SIGSEGV);
            int value = *unmappedAddress();
            _exit(value == 0 ? 2 : 3);
        },
        ::testing::KilledBySignal(SIGSEGV), "target handler ran");
}

TEST_F(SignalDeliveryTest, AnIgnoredIllegalInstructionTakesTheDefaultAction) {
    // As with the bad access, returning would execute the same word again, so the ignored
    // disposition cannot be honoured.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(thread_);
            ignoreInSubject(thread_, SIGILL);
            asm volatile(".long 0");  // no PowerPC instruction has primary opcode 0
            _exit(2);
        },
        ::testing::KilledBySignal(SIGILL), "target handler ran");
}

TEST_F(SignalDeliveryTest, AnIgnoredFaultRaisedForAnInstructionTakesTheDefaultAction) {
    // No host fault occurs here. The positive code FPE_INTDIV alone marks the signal as raised by
    // an instruction, and that overrides the ignored disposition.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(thread_);
            ignoreInSubject(thread_, SIGFPE);
            siginfo_t info;
            memset(&info, 0, sizeof info);
            info.si_signo = SIGFPE;
            info.si_code = FPE_INTDIV;
            exceptionMechanism->raiseSubjectSignal(thread_, &info, SubjectExecutionState());
            _exit(2);
        },
        ::testing::KilledBySignal(SIGFPE), "target handler ran");
}

TEST_F(SignalDeliveryTest, SentFaultSignalsStayIgnorable) {
    // The counterpart of the fault tests: the same signals are ignored when they were sent. One
    // comes through the host hook, the other directly with SI_TKILL, and exit code 0 is reached
    // only if both return.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(thread_);
            ignoreInSubject(thread_, SIGSEGV);
            ignoreInSubject(thread_, SIGFPE);
            sendToSelf(SIGSEGV);
            siginfo_t info;
            memset(&info, 0, sizeof info);
            info.si_signo = SIGFPE;
            info.si_code = SI_TKILL;
            exceptionMechanism->raiseSubjectSignal(thread_, &info, SubjectExecutionState());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct HandlerProbe {
    int runs = 0;
    uint32_t resumeAddress = 0;
    bool onSignalContext = false;
    ThreadContext* original = nullptr;
};
HandlerProbe probe;

// Stands for the subject's handler in the nested run loop: it returns with sigreturn.
void subjectHandlerBody(RunLoopResumePoint* resumePoint, ThreadContext* t) {
    ++probe.runs;
    probe.resumeAddress = resumePoint->subjectAddress;
    ThreadContext* current = threadManager->getCurrentContext(false);
    // Three conditions together: the context passed in is the thread's current one, it is marked
    // as a signal context, and it leads back to the context that was interrupted.
    probe.onSignalContext = current == t && t->isSignalContext == 1 &&
                            t->getOriginalContext() == probe.original;
    // Leaves the nested loop; afterwards the interrupted thread continues on its own context.
    exceptionMechanism->restartRunLoop(t, SubjectExecutionState());
}

void installSubjectHandler(ThreadContext* t, int signo, uint32_t handler, uint32_t flags) {
    // The handler address and flags are stored before the host hook goes in, so a signal that
    // arrives early already finds them.
    t->signalActions->setHandler(signo, handler, t);
    t->signalActions->actions[signo].flags = flags;
    // No target handler is given, so the decision falls to the subject slot, which the next line
    // sets to delivery.
    signalManager->installHostHandler(t, signo, SLOT_TARGET_HANDLERS, nullptr);
    signalManager->addHandler(t, SUBJECT_DISPOSITION_DELIVER, SLOT_SUBJECT_HANDLERS, signo);
    runLoopStandInBody = subjectHandlerBody;
}

TEST_F(SignalDeliveryTest, TheSubjectsHandlerRunsOnASignalContextAndTheThreadGetsItsOwnBack) {
    probe = HandlerProbe();
    probe.original = thread_;
    installSubjectHandler(thread_, SIGUSR1, 0x8048123, 0);
    sendToSelf(SIGUSR1);
    EXPECT_EQ(probe.runs, 1);
    // The nested loop has to start at the handler's address, not at the place where the thread was
    // interrupted.
    EXPECT_EQ(probe.resumeAddress, 0x8048123u);
    EXPECT_TRUE(probe.onSignalContext);
    EXPECT_EQ(threadManager->getCurrentContext(false), thread_);
    // The signal context must not remain counted as a second thread once the handler has returned.
    EXPECT_EQ(threadManager->getThreadCount(), 1u);

    sendToSelf(SIGUSR1);  // the handler stays installed
    EXPECT_EQ(probe.runs, 2);
}

TEST_F(SignalDeliveryTest, AOneShotHandlerRunsOnceAndTheNextSignalTakesTheDefaultAction) {
    // The text is written only if one run cleared both the table entry and the subject
    // disposition. The second signal then kills the child; if the handler were still installed, it
    // would run again and the child would exit with 2 instead.
    EXPECT_EXIT(
        {
            threadManager->resetAfterFork(thread_);
            probe = HandlerProbe();
            probe.original = thread_;
            installSubjectHandler(thread_, SIGUSR1, 0x8048200,
                                  SubjectSignalActionTable::kResetHandFlag);
            sendToSelf(SIGUSR1);
            bool reset = probe.runs == 1 &&
                         thread_->signalActions->handlerOf(SIGUSR1, thread_) == 0 &&
                         !signalManager->hasSubjectHandler(SIGUSR1);
            if (reset) {
                static const char text[] = "handler ran once and was reset\n";
                if (write(2, text, sizeof text - 1) < 0) {
                    // Without the message the death test could not tell a correct reset from a
                    // wrong one, so the child stops here with its own code.
                    _exit(3);
                }
            }
            sendToSelf(SIGUSR1);
            _exit(probe.runs);
        },
        ::testing::KilledBySignal(SIGUSR1), "handler ran once and was reset");
}

TEST_F(SignalDeliveryTest, TheChainsOfAVforkCopyHandleSignals) {
    signalManager->installHostHandler(thread_, SIGUSR2, SLOT_TARGET_HANDLERS, recordAndReturn);
    SignalManager* original = signalManager;
    signalManager = new SignalManager(*original);
    // The global already points at the copy, so the hook does not use the deleted manager.
    // Deleting the original before the signal is sent means that any node still shared with it
    // would be gone when the chain runs.
    delete original;
    sendToSelf(SIGUSR2);
    EXPECT_EQ(handled, (std::vector<int>{SIGUSR2}));
}

}  // namespace
