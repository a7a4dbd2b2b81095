// The process's host signals while a thread is traced: the ptrace handler joins each chain once
// however often a thread becomes traced, the host actions left at the default are taken over,
// and the last detach gives back exactly those, keeping what the subject handles and the C
// library's own signals.
#include "fuse/ptrace-Slinux/PtraceSignalSetup.h"
#include "fuse/ptrace-Slinux/PtraceStops.h"

#include "subjectMachineStateManager/common/MemoryConsistency.h"
#include "subjectMachineStateManager/common/PtraceStatus.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalHook.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int kLast = 63;

// The handler sits with the translator's own, which run before the subject's disposition: a
// default action that ends the process must not come before the stop.
int stopHandlerCount(int signo)
{
    int count = 0;
    for (const HandlerChain::Node* n = signalManager->chain(signo).slotHead(SLOT_TARGET_HANDLERS);
         n != nullptr; n = n->next)
        if (n->value == reinterpret_cast<uint64_t>(&PtraceSignalSetup::handleSignalUnderPtrace))
            ++count;
    return count;
}

bool hostActionIsHook(int signo)
{
    struct sigaction current;
    sigaction(signo, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == hostSignalHook;
}

class SignalPreparation : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int signo = 1; signo <= kLast; ++signo)
            sigaction(signo, nullptr, &saved_[signo]);
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
        // Nothing may arrive while the translator's hook stands for the defaults.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        savedManager_ = signalManager;
        signalManager = &manager_;
        if (threadManager == nullptr)
            threadManager = new ThreadManager();
    }
    void TearDown() override
    {
        for (int signo = 1; signo <= kLast; ++signo)
            if (signo != SIGKILL && signo != SIGSTOP)
                sigaction(signo, &saved_[signo], nullptr);
        signalManager = savedManager_;
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

    struct sigaction saved_[kLast + 1];
    sigset_t mask_;
    SignalManager manager_;
    SignalManager* savedManager_ = nullptr;
};

TEST_F(SignalPreparation, TwiceAddsTheHandlersOnceAndTheLastDetachRestores)
{
    struct sigaction libraryOwn[2];
    memset(libraryOwn, 0, sizeof libraryOwn);
    const int ownQueried[2] = {sigaction(32, nullptr, &libraryOwn[0]),
                               sigaction(33, nullptr, &libraryOwn[1])};
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, nullptr);
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGUSR1, &fallback, nullptr);

    ThreadContext thread(false);
    PtraceStatus status;
    thread.ptraceStatus = &status;
    PtraceStops::setTracer(&status, 99, 99);
    PtraceStops::becomePtraced(&status, &thread);
    PtraceStops::becomePtraced(&status, &thread);
    EXPECT_TRUE(PtraceSignalSetup::prepared());
    for (int signo : {SIGUSR1, SIGUSR2, SIGCHLD, SIGTERM, 40})
        EXPECT_EQ(stopHandlerCount(signo), 1) << signo;
    EXPECT_TRUE(hostActionIsHook(SIGUSR1));
    EXPECT_TRUE(hostActionIsHook(SIGUSR2));
    // The C library's own signals (which qemu may not even let us query) are left alone.
    struct sigaction after[2];
    memset(after, 0, sizeof after);
    EXPECT_EQ(sigaction(32, nullptr, &after[0]), ownQueried[0]);
    EXPECT_EQ(sigaction(33, nullptr, &after[1]), ownQueried[1]);
    EXPECT_EQ(after[0].sa_sigaction, libraryOwn[0].sa_sigaction);
    EXPECT_EQ(after[1].sa_sigaction, libraryOwn[1].sa_sigaction);

    // The subject takes SIGTERM meanwhile: it keeps the translator's action.
    manager_.chain(SIGTERM).addToSlot(SLOT_SUBJECT_HANDLERS, SUBJECT_DISPOSITION_DELIVER, &thread);
    manager_.chain(SIGUSR2).addToSlot(SLOT_SUBJECT_HANDLERS, SUBJECT_DISPOSITION_IGNORE, &thread);
    PtraceStops::detachTraced(&status, &thread);
    EXPECT_EQ(status.tracerPid, -1);
    EXPECT_FALSE(PtraceSignalSetup::prepared());
    EXPECT_EQ(stopHandlerCount(SIGUSR1), 0);
    struct sigaction now;
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_TRUE(hostActionIsHook(SIGTERM));
    thread.ptraceStatus = nullptr;
}

} // namespace

namespace {

// Becoming traced with dynamic consistency control on, in a process still in mode 0: the
// modes that rely on every memory access being the process's own are forbidden from then on;
// with the control off they stay allowed. The permissions are process-wide and never come
// back, so each case runs in a child of its own.
TEST(BecomingTracedDeathTest, ModeZeroForbidsTheModesATracerBreaks)
{
    struct Case {
        const char* name;
        bool dynamic;
        bool forbidden;
    };
    const Case cases[] = {{"control on", true, true}, {"control off", false, false}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                DYNAMIC_MEMORY_CONSISTENCY = c.dynamic;
                memoryConsistencyMode = 0;
                SignalManager* saved = signalManager;
                signalManager = nullptr;  // the chains are the other tests' concern
                PtraceStatus status;
                ThreadContext thread(false);
                thread.ptraceStatus = &status;
                PtraceStops::becomePtraced(&status, &thread);
                signalManager = saved;
                const int allowed = int(exclusiveModeAllowed()) + int(affinityModeAllowed()) +
                                    int(syncSharedPagesModeAllowed());
                _exit(allowed == (c.forbidden ? 0 : 3) && memoryConsistencyMode == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

} // namespace
