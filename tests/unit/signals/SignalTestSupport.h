// A subject thread with its own action table and alternate-stack record, the process's handler
// chains, and the host mask and actions put back after each test.
#ifndef HELIART_TESTS_UNIT_SIGNALS_SIGNALTESTSUPPORT_H
#define HELIART_TESTS_UNIT_SIGNALS_SIGNALTESTSUPPORT_H

#include "HandlerFixture.h"

#include "subjectMachineStateManager/common/SignalManager.h"

#include <signal.h>
#include <string.h>

// Base for the signal tests. It swaps the global signal manager for its own and gives the thread
// fresh records, so no test sees handlers left by an earlier one.
class SignalFixture : public HandlerFixture {
protected:
    static constexpr int kSavedSignals = 32;

    // Subject pages from SubjectPages::kBase.
    virtual uint32_t pageCount() const { return 2; }

    void SetUp() override
    {
        pages_.map(3, pageCount());
        pthread_sigmask(SIG_SETMASK, nullptr, &hostMask_);
        // Signal numbers start at 1, so slot 0 of the array stays unused and the loop covers 1 to
        // 31.
        for (int signo = 1; signo < kSavedSignals; ++signo)
            ::sigaction(signo, nullptr, &hostActions_[signo]);
        savedManager_ = signalManager;
        signalManager = &manager_;
        // Owned by the fixture: TearDown deletes both records and nulls the pointers so the thread
        // keeps no dangling ones.
        t_.thread.signalActions = new SubjectSignalActionTable();
        t_.thread.subjectSignalStack = new SubjectSignalStack();
        sigemptyset(&t_.thread.subjectSignalMask);
    }

    void TearDown() override
    {
        for (int signo = 1; signo < kSavedSignals; ++signo)
            if (signo != SIGKILL && signo != SIGSTOP)
                ::sigaction(signo, &hostActions_[signo], nullptr);
        // The mask comes back after the actions, so a signal still pending when it is unblocked
        // meets the host's action and not one the test installed.
        pthread_sigmask(SIG_SETMASK, &hostMask_, nullptr);
        signalManager = savedManager_;
        delete t_.thread.signalActions;
        delete t_.thread.subjectSignalStack;
        t_.thread.signalActions = nullptr;
        t_.thread.subjectSignalStack = nullptr;
    }

    // The call of that number, as the dispatcher's table selects it.
    SyscallReturn dispatch(uint32_t number, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                           uint32_t a4 = 0)
    {
        SyscallHandlerFunction handler = SyscallHandler::handlerFor(number);
        EXPECT_NE(handler, nullptr) << number;
        t_.setCall(number, {a1, a2, a3, a4, 0, 0});
        // The flag is kept in the fixture, so an error from an earlier call must not carry over
        // into this one.
        isError_ = false;
        return handler(&t_.thread, &isError_);
    }

    static bool hostBlocks(int signo)
    {
        sigset_t now;
        // With a null new set the call only reads the mask; the first argument is then ignored.
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        return sigismember(&now, signo) == 1;
    }

    SignalManager manager_;
    SignalManager* savedManager_ = nullptr;
    sigset_t hostMask_;
    struct sigaction hostActions_[kSavedSignals];
};

#endif
