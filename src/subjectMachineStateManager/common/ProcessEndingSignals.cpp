#include "subjectMachineStateManager/common/ProcessEndingSignals.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"

#include <stdint.h>

namespace {

// Bit n stands for signal n: SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
// SIGSTKFLT, SIGVTALRM, SIGPROF, SIGIO and SIGPWR (SIGKILL is never the translator's to mask).
constexpr uint32_t kTerminatingDefaults = 0x6c01f406;

// Host signals whose action is the default that terminates. SIGPIPE is left out: it comes from
// the thread's own write, the translator's own included, which the mask keeps at EPIPE.
uint32_t endingSignals = 0;

// The kernel's signal set is one 64-bit word.
constexpr uint64_t kKernelSigsetBytes = 8;

bool isStandard(int signo) { return signo > 0 && signo < 32; }

} // namespace

namespace processEndingSignals {

bool defaultTerminates(int signo)
{
    return isStandard(signo) && ((kTerminatingDefaults >> signo) & 1) != 0;
}

void note(int signo, bool hostDefault)
{
    if (!defaultTerminates(signo) || signo == SIGPIPE)
        return;
    const uint32_t bit = 1u << signo;
    if (hostDefault)
        __atomic_or_fetch(&endingSignals, bit, __ATOMIC_ACQ_REL);
    else
        __atomic_and_fetch(&endingSignals, ~bit, __ATOMIC_ACQ_REL);
}

bool endsProcess(int signo)
{
    return isStandard(signo) &&
           ((__atomic_load_n(&endingSignals, __ATOMIC_ACQUIRE) >> signo) & 1) != 0;
}

unsigned long saved()
{
    return __atomic_load_n(&endingSignals, __ATOMIC_ACQUIRE);
}

void restore(unsigned long record)
{
    __atomic_store_n(&endingSignals, uint32_t(record), __ATOMIC_RELEASE);
}

void openIn(sigset_t* mask, const sigset_t* subjectMask)
{
    const uint32_t ending = __atomic_load_n(&endingSignals, __ATOMIC_ACQUIRE);
    for (int signo = 1; signo < 32; ++signo) {
        if (((ending >> signo) & 1) != 0 &&
            (subjectMask == nullptr || sigismember(subjectMask, signo) != 1))
            sigdelset(mask, signo);
    }
}

void blockAllButThem(const sigset_t* subjectMask, sigset_t* saved, const char* caller)
{
    sigset_t keptOut;
    sigfillset(&keptOut);
    openIn(&keptOut, subjectMask);
    bool failed = false;
    rawHostSyscall(&failed, HOST_NR_rt_sigprocmask, SIG_SETMASK,
                   reinterpret_cast<uint64_t>(&keptOut), reinterpret_cast<uint64_t>(saved),
                   kKernelSigsetBytes);
    // The mask is a valid set: only a broken host refuses it.
    if (failed)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s: the signal mask could not be set\n", caller);
}

} // namespace processEndingSignals
