// The host signal handler chains of the process, the all-signals mask and the classic
// deferral filter.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SIGNALMANAGER_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_SIGNALMANAGER_H

#include "subjectMachineStateManager/common/HandlerChain.h"

#include <signal.h>
#include <stdint.h>

class SignalManager {
public:
    static constexpr int kChainCount = 65;  // host signals 0..64

    SignalManager();
    // The vfork child's copy: every chain copied list by list.
    SignalManager(const SignalManager& other);
    SignalManager& operator=(const SignalManager&) = delete;

    void addHandler(ThreadContext* t, uint64_t value, int slot, int signo);
    void removeHandler(ThreadContext* t, uint64_t value, int slot, int signo);
    void addHandler(ThreadContext* t, SignalHandlerFunction handler, int slot, int signo) {
        addHandler(t, reinterpret_cast<uint64_t>(handler), slot, signo);
    }
    void removeHandler(ThreadContext* t, SignalHandlerFunction handler, int slot, int signo) {
        removeHandler(t, reinterpret_cast<uint64_t>(handler), slot, signo);
    }

    // Installs `action` (its mask made full) for `signo`; on success records `handler` (or, for
    // slot 2, the kind) in the chain. Returns the host sigaction result (0 success).
    int registerHostSignal(ThreadContext* t, int signo, struct sigaction* action,
                           struct sigaction* old, int slot, uint64_t value);
    int registerHostSignal(ThreadContext* t, int signo, struct sigaction* action,
                           struct sigaction* old, int slot, SignalHandlerFunction handler) {
        return registerHostSignal(t, signo, action, old, slot,
                                  reinterpret_cast<uint64_t>(handler));
    }
    // registerHostSignal with the translator's host hook, SA_SIGINFO | SA_ONSTACK.
    int installHostHandler(ThreadContext* t, int signo, int slot, SignalHandlerFunction handler);

    bool hasPrefilterOrTargetHandler(ThreadContext* t, int signo) const;
    bool hasSubjectHandler(int signo) const;

    // The calling thread's mask: every signal blocked / the saved one back.
    static void blockAllSignals(sigset_t* old);
    static void restoreAllSignals(const sigset_t* saved);
    // Only with precise exceptions enabled: block everything until the run mask is set.
    static void blockAllSignalsUntilSetRunMask();

    // The classic deferral filter: true when the signal was deferred or needs nothing more.
    bool filterSignal(ThreadContext* t, siginfo_t* info, ExceptionState* state);
    void handleSignalClassic(ThreadContext* t, siginfo_t* info, ExceptionState* state);
    void handleSignalPreciseMode(ThreadContext* t, siginfo_t* info, ExceptionState* state);
    // Slots 1 to 3 from a precise point: 1 restart, 0 otherwise.
    int callChainsFromPrecisePoint(ThreadContext* t, ExceptionState* state, siginfo_t* info);
    // The pending subject signal of a thread that leaves the translator.
    int handleInterrupt(uint64_t stateWord, uint32_t subjectAddress, ThreadContext* t);

    // Host dispositions around execve and at start-up; `saved` holds maxSignal + 1 records.
    void ignoreSignalsForExec(ThreadContext* t, struct sigaction* saved, int maxSignal);
    void restoreSignalsAfterExec(ThreadContext* t, struct sigaction* saved, int maxSignal);
    void inheritIgnoredSignals(ThreadContext* t, int maxSignal);

    HandlerChain& chain(int signo) { return chains_[signo]; }
    const HandlerChain& chain(int signo) const { return chains_[signo]; }

private:
    // 1 when the answer ends the handling; answer 3 is fatal.
    static int stopsHandling(HandleResponse answer, int signo);
    static bool isChainIndex(int signo) { return signo >= 0 && signo < kChainCount; }
    static bool keptForExec(int signo);

    HandlerChain chains_[kChainCount];
    uint32_t counter_;
    sigset_t allSignals_;
};

// The process's manager (null before start-up creates it).
extern SignalManager* signalManager;

// The signal code's debug trace: written at `level` or below with the signal component on.
void writeDebugMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
