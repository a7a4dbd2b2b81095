// Pending subject signals taken when a thread leaves the translator, and the start-up mask.
#include "ThreadsTestSupport.h"
#include "RunLoopSeam.h"

#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

#include <vector>

namespace {

// Signal numbers in the order the handlers took them. The vector outlives each test, so SetUp
// empties it.
std::vector<int> taken;

// Takes the pending signal; the first SIGUSR1 makes a SIGUSR2 pending meanwhile.
HandleResponse takeAndChain(siginfo_t* info, ExceptionState*, ThreadContext* t) {
    taken.push_back(info->si_signo);
    if (info->si_signo == SIGUSR1) {
        t->pendingSigInfo.si_signo = SIGUSR2;
        t->signalPending = 1;
        // The restart asked for here has to survive the second pass, whose SIGUSR2 handling
        // answers HANDLE_RETURN: the first test still expects the loop to be entered again.
        return HANDLE_RESTART;
    }
    return HANDLE_RETURN;
}

HandleResponse takeAndReturn(siginfo_t* info, ExceptionState*, ThreadContext*) {
    taken.push_back(info->si_signo);
    return HANDLE_RETURN;
}

class PendingSignalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Members are constructed before SetUp runs, so objects_ already exists when the thread's
        // context is asked for.
        thread_ = threadManager->getCurrentContext(true);
        taken.clear();
    }
    void TearDown() override { runLoopStandInBody = nullptr; }

    void makePending(int signo) {
        // Zeroing leaves si_code at 0, which is SI_USER on Linux, so the signal looks sent rather
        // than raised by a fault.
        memset(&thread_->pendingSigInfo, 0, sizeof thread_->pendingSigInfo);
        thread_->pendingSigInfo.si_signo = signo;
        thread_->signalPending = 1;
    }

    ProcessObjects objects_;
    ThreadContext* thread_ = nullptr;
};

// SetUp does not reset this count. A test that uses leaveWithPendingSignal has to zero it first,
// or the first entry already returns without leaving the translator.
int loopEntries = 0;

// Entry 1 leaves the translator and so takes the pending signal. The restart that follows enters
// the loop as entry 2, which returns at once and ends the recursion.
void leaveWithPendingSignal(RunLoopResumePoint*, ThreadContext* t) {
    if (++loopEntries > 1) {
        return;  // resumed: the loop would now run subject code
    }
    ExceptionMechanism::leaveTranslator(SubjectExecutionState(0xA0, 0x8048010), t);
}

TEST_F(PendingSignalTest, ChainsRunAgainForASignalMadePendingMeanwhileThenTheLoopResumes) {
    signalManager->addHandler(thread_, takeAndChain, SLOT_TARGET_HANDLERS, SIGUSR1);
    // Chains are kept per signal number, so the SIGUSR2 made pending by the first handler needs
    // its own registration to be recorded.
    signalManager->addHandler(thread_, takeAndChain, SLOT_TARGET_HANDLERS, SIGUSR2);
    makePending(SIGUSR1);
    loopEntries = 0;
    runLoopStandInBody = leaveWithPendingSignal;
    runLoop(&thread_->resumePoint, thread_);

    EXPECT_EQ(taken, (std::vector<int>{SIGUSR1, SIGUSR2}));
    EXPECT_EQ(loopEntries, 2);
    EXPECT_EQ(thread_->signalPending, 0);
    // Resumed where the signal was taken, with bit 5 of the state word cleared.
    EXPECT_EQ(thread_->resumePoint.subjectAddress, 0x8048010u);
    // 0xA0 is binary 1010 0000; without bit 5 (0x20) it is 0x80.
    EXPECT_EQ(thread_->resumePoint.stateWord, 0x80u);
}

TEST_F(PendingSignalTest, LeavingWithoutARestartClearsInTranslator) {
    signalManager->addHandler(thread_, takeAndReturn, SLOT_TARGET_HANDLERS, SIGUSR2);
    thread_->inTranslator = 1;
    ExceptionMechanism::leaveTranslator(SubjectExecutionState(0, 0x1000), thread_);
    EXPECT_EQ(thread_->inTranslator, 0);
    // The handler is registered but nothing is pending, so leaving must not run it.
    EXPECT_TRUE(taken.empty());

    thread_->inTranslator = 1;
    makePending(SIGUSR2);
    ExceptionMechanism::leaveTranslator(SubjectExecutionState(0, 0x2000), thread_);
    EXPECT_EQ(taken, (std::vector<int>{SIGUSR2}));
    EXPECT_EQ(thread_->inTranslator, 0);
    // The address differs from the 0x1000 of the first call, which shows that the state stored is
    // the one passed when the signal was taken.
    EXPECT_EQ(thread_->pendingState.subjectAddress(), 0x2000u);
}

TEST_F(PendingSignalTest, InterruptibleCallsAreRefusedWhileASignalIsPending) {
    thread_->inTranslator = 1;
    EXPECT_TRUE(ExceptionMechanism::leaveTranslatorForSyscall(thread_));
    EXPECT_EQ(thread_->inTranslator, 0);
    makePending(SIGUSR1);
    EXPECT_FALSE(ExceptionMechanism::leaveTranslatorForSyscall(thread_));
    // The successful call above left the flag at 0, so the 1 seen here was set by the refused
    // call: the thread still counts as inside the translator.
    EXPECT_EQ(thread_->inTranslator, 1);
}

TEST_F(PendingSignalTest, TheClassicMechanismCannotTakeAnInterpretersInterrupt) {
    makePending(SIGUSR1);
    EXPECT_EXIT(ExceptionMechanism::leaveTranslatorFromInterpreter(SubjectExecutionState(), thread_),
                ::testing::ExitedWithCode(1), "");
}

TEST_F(PendingSignalTest, TheStartUpMaskBecomesTheSubjectMaskWithoutKillAndStop) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    // SIGKILL is put into the subject's mask beforehand, so its absence later shows that it was
    // taken out and not merely never set.
    sigaddset(&thread_->subjectSignalMask, SIGKILL);
    ExceptionMechanism::initialiseProgramMask(thread_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_TRUE(sigismember(&thread_->subjectSignalMask, SIGUSR2));
    // SIG_BLOCK adds to the mask the test process already has, so this holds only if the process
    // was not started with SIGUSR1 blocked.
    EXPECT_FALSE(sigismember(&thread_->subjectSignalMask, SIGUSR1));
    EXPECT_FALSE(sigismember(&thread_->subjectSignalMask, SIGKILL));
    EXPECT_FALSE(sigismember(&thread_->subjectSignalMask, SIGSTOP));
}

}  // namespace
