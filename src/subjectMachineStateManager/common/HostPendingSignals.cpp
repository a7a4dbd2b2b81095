// Taking the host's pending subject signals into the translator's tables, each with its class.
// The host tells the class only through /proc (SigPnd, the thread's; ShdPnd, the process's),
// by number; it hands out a thread's own instances of a number before the process's.
#include "subjectMachineStateManager/common/HostPendingSignals.h"

#include "platform/HostSignalNumbers.h"
#include "platform/HostSignals.h"
#include "subjectMachineStateManager/common/HeldSubjectSignals.h"
#include "subjectMachineStateManager/common/ProcessKeptSignals.h"
#include "subjectMachineStateManager/common/SignalManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <fcntl.h>
#include <initializer_list>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kLastSignal = 64;
constexpr int kFirstRealTimeSignal = 32;

uint64_t bitOf(int signo) { return uint64_t(1) << (signo - 1); }

uint64_t numbersOf(const sigset_t* set)
{
    uint64_t bits = 0;
    for (int signo = 1; signo <= kLastSignal; ++signo)
        if (sigismember(set, signo) == 1)
            bits |= bitOf(signo);
    return bits;
}

// The host's pending sets, the thread's own and the process's, in the subject's numbers.
bool readPendingClasses(uint64_t* own, uint64_t* shared)
{
    uint64_t hostOwn = 0, hostShared = 0;
    if (!HostSignalNumbers::readPending(&hostOwn, &hostShared))
        return false;
    *own = HostSignalNumbers::subjectSetOf(hostOwn);
    *shared = HostSignalNumbers::subjectSetOf(hostShared);
    return true;
}

// The host's signalfd record as the siginfo the kernel would have given for it.
void recordToSiginfo(const signalfd_siginfo& record, siginfo_t* info)
{
    memset(info, 0, sizeof *info);
    info->si_signo = int(record.ssi_signo);
    info->si_errno = record.ssi_errno;
    info->si_code = record.ssi_code;
    const int signo = info->si_signo;
    const int code = info->si_code;
    if (code == SI_TIMER) {
        info->si_timerid = int(record.ssi_tid);
        info->si_overrun = int(record.ssi_overrun);
        info->si_value.sival_ptr = reinterpret_cast<void*>(uintptr_t(record.ssi_ptr));
    } else if (code > 0 && code < SI_KERNEL && signo == SIGIO) {
        info->si_band = long(record.ssi_band);
        info->si_fd = record.ssi_fd;
    } else if (code > 0 && code < SI_KERNEL &&
               (signo == SIGILL || signo == SIGFPE || signo == SIGTRAP)) {
        info->si_addr = reinterpret_cast<void*>(uintptr_t(record.ssi_addr));
    } else {
        info->si_pid = pid_t(record.ssi_pid);
        info->si_uid = uid_t(record.ssi_uid);
        info->si_value.sival_ptr = reinterpret_cast<void*>(uintptr_t(record.ssi_ptr));
    }
}

// Numbers never taken from the host here: SIGCHLD is reaped where it comes, SIGSEGV and SIGBUS
// never wait there for the subject, and the translator's own signal and its C library's two
// (32 and 33: thread cancellation, set*id) are none of its.
uint64_t absorbable(const sigset_t* set)
{
    uint64_t bits = numbersOf(set);
    for (int signo : {SIGKILL, SIGSTOP, SIGCHLD, SIGSEGV, SIGBUS, 32, 33})
        bits &= ~bitOf(signo);
    bits &= ~bitOf(INTERP_ONLY_SIGNAL);
    return bits;
}

// True while the host still holds an instance of `signo` for the thread alone.
bool threadStillHolds(int signo)
{
    uint64_t own = 0, shared = 0;
    return readPendingClasses(&own, &shared) && (own & bitOf(signo)) != 0;
}

} // namespace

void HostPendingSignals::absorb(ThreadContext* t, const sigset_t* set)
{
    // Nothing opened (a call that only blocks) costs no host call.
    const uint64_t asked = absorbable(set);
    sigset_t pending;
    if (asked == 0 || sigpending(&pending) != 0)
        return;
    const uint64_t wanted = asked & numbersOf(&pending);
    if (wanted == 0)
        return;
    sigset_t saved;
    SignalManager::blockAllSignals(&saved);
    uint64_t own = 0, shared = 0;
    if (!readPendingClasses(&own, &shared)) {
        SignalManager::restoreAllSignals(&saved);
        return;
    }
    sigset_t one;
    sigemptyset(&one);
    const int fd = signalfd(-1, &one, SFD_NONBLOCK | SFD_CLOEXEC);
    bool room = fd >= 0;
    for (int signo = 1; room && signo <= kLastSignal; ++signo) {
        if ((wanted & bitOf(signo)) == 0)
            continue;
        sigemptyset(&one);
        sigaddset(&one, signo);
        if (signalfd(fd, &one, SFD_NONBLOCK | SFD_CLOEXEC) != fd)
            break;
        // The host hands out the thread's own instances of a number first.
        bool threadDirected = (own & bitOf(signo)) != 0;
        for (;;) {
            room = t->heldSubjectSignals.hasParkedRoom() && ProcessKeptSignals::hasRoom();
            signalfd_siginfo record;
            if (!room || read(fd, &record, sizeof record) != ssize_t(sizeof record))
                break;
            siginfo_t info;
            recordToSiginfo(record, &info);
            info.si_signo = signo;
            HeldSubjectSignals::markDirected(&info, !threadDirected);
            if (threadDirected)
                t->heldSubjectSignals.park(&info);
            else
                ProcessKeptSignals::keep(&info);
            if (threadDirected) {
                // A standard number is held once per set; a real-time one may have more.
                threadDirected = signo >= kFirstRealTimeSignal && (shared & bitOf(signo)) != 0
                                     ? threadStillHolds(signo)
                                     : signo >= kFirstRealTimeSignal;
            }
        }
    }
    if (fd >= 0)
        close(fd);
    SignalManager::restoreAllSignals(&saved);
}

void HostPendingSignals::absorbOpened(ThreadContext* t, const sigset_t* before, const sigset_t* after)
{
    sigset_t opened = *before;
    for (int signo = 1; signo <= kLastSignal; ++signo)
        if (sigismember(after, signo) == 1)
            sigdelset(&opened, signo);
    absorb(t, &opened);
}
