// Probe of the translator's own interrupt signal.
#include "platform/HostSignals.h"

#include "platform/HostSyscall.h"

#include <signal.h>
#include <stdint.h>

namespace {

// The kernel's sigset for rt_sigprocmask/rt_sigtimedwait: 64 bits, signal n at bit n-1.
const uint64_t kKernelSigsetSize = 8;

uint64_t sigBit(int signo)
{
    return uint64_t(1) << (signo - 1);
}

// 0 until probed; a plain int store is atomic on the host, and every probe gives one answer.
volatile int probedSignal = 0;

} // namespace

bool HostSignals::canSendToSelf(int signo)
{
    bool err;
    uint64_t block = sigBit(signo);
    uint64_t old = 0;
    rawHostSyscall(&err, HOST_NR_rt_sigprocmask, SIG_BLOCK, (uint64_t)&block, (uint64_t)&old,
                   kKernelSigsetSize);
    if (err)
        return false;

    uint64_t tid = rawHostSyscall(&err, HOST_NR_gettid);
    rawHostSyscall(&err, HOST_NR_tkill, tid, (uint64_t)signo);
    bool sent = !err;
    bool delivered = false;
    if (sent) {
        // Take the pending signal back so that nothing acts on it.
        struct { int64_t sec; int64_t nsec; } zero = {0, 0};
        siginfo_t info;
        uint64_t got = rawHostSyscall(&err, HOST_NR_rt_sigtimedwait, (uint64_t)&block,
                                      (uint64_t)&info, (uint64_t)&zero, kKernelSigsetSize);
        delivered = !err && (int)got == signo;
    }
    rawHostSyscall(&err, HOST_NR_rt_sigprocmask, SIG_SETMASK, (uint64_t)&old, 0,
                   kKernelSigsetSize);
    return delivered;
}

int HostSignals::probe()
{
    for (int signo = kPreferredInterpOnlySignal; signo > SIGRTMIN; --signo) {
        if (canSendToSelf(signo))
            return signo;
    }
    return kPreferredInterpOnlySignal;
}

bool HostSignals::isInterruptProd(const siginfo_t* info)
{
    return info->si_signo == interpOnlySignal() && info->si_code == SI_TKILL;
}

int HostSignals::interpOnlySignal()
{
    int s = probedSignal;
    if (s == 0) {
        s = probe();
        probedSignal = s;
    }
    return s;
}
