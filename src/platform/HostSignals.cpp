// Probe of the translator's own interrupt signal.
#include "platform/HostSignals.h"

#include "platform/HostSyscall.h"

#include <signal.h>
#include <stdint.h>
#include <string.h>

namespace {

// The kernel's sigset for rt_sigprocmask/rt_sigtimedwait: 64 bits, signal n at bit n-1.
const uint64_t kKernelSigsetSize = 8;

uint64_t sigBit(int signo)
{
    return uint64_t(1) << (signo - 1);
}

// The value of a prod. A subject's queued value is 32 bits wide and fills half the host's
// pointer-sized one at most, so no signal of the subject's carries both halves set.
const uint64_t kProdValue = 0x48454c4950524f44ull;

// 0 until probed; a plain int store is atomic on the host, and every probe gives one answer.
volatile int probedSignal = 0;

void fillProd(siginfo_t* info, int signo)
{
    bool err;
    memset(info, 0, sizeof *info);
    info->si_signo = signo;
    info->si_code = SI_QUEUE;
    info->si_pid = pid_t(rawHostSyscall(&err, HOST_NR_getpid));
    info->si_uid = uid_t(rawHostSyscall(&err, HOST_NR_getuid));
    info->si_value.sival_ptr = reinterpret_cast<void*>(uintptr_t(kProdValue));
}

// A prod with any number (the probe's too); 0 or -errno.
long sendProd(int signo, int tid)
{
    siginfo_t info;
    fillProd(&info, signo);
    bool err;
    const uint64_t result = rawHostSyscall(&err, HOST_NR_rt_tgsigqueueinfo, uint64_t(info.si_pid),
                                           uint64_t(int64_t(tid)), uint64_t(signo),
                                           reinterpret_cast<uint64_t>(&info));
    return err ? -long(result) : 0;
}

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
    bool sent = sendProd(signo, int(tid)) == 0;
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

long HostSignals::sendInterruptProd(int tid)
{
    return sendProd(interpOnlySignal(), tid);
}

long HostSignals::sendInterruptProdTo(int tgid, int tid)
{
    siginfo_t info;
    const int signo = interpOnlySignal();
    fillProd(&info, signo);
    bool err;
    const uint64_t result = rawHostSyscall(&err, HOST_NR_rt_tgsigqueueinfo, uint64_t(int64_t(tgid)),
                                           uint64_t(int64_t(tid)), uint64_t(signo),
                                           reinterpret_cast<uint64_t>(&info));
    return err ? -long(result) : 0;
}

void HostSignals::makeInterruptProd(siginfo_t* info)
{
    fillProd(info, interpOnlySignal());
}

bool HostSignals::isInterruptProd(const siginfo_t* info)
{
    return info->si_signo == interpOnlySignal() && info->si_code == SI_QUEUE &&
           uintptr_t(info->si_value.sival_ptr) == kProdValue;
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
