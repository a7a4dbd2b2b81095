// The host signal that the translator keeps for itself (INTERP_ONLY_SIGNAL).
#ifndef HELIART_PLATFORM_HOSTSIGNALS_H
#define HELIART_PLATFORM_HOSTSIGNALS_H

#include <signal.h>

class HostSignals {
public:
    // Signal 63 on a host that lets the process send it to itself; otherwise the highest
    // real-time signal that can be sent (qemu user mode keeps 63 and 64 for itself).
    // Probes on first use; start-up calls it once before any thread exists.
    static int interpOnlySignal();

    // Sends `signo` to the calling thread as a prod is sent, while it is blocked, and takes it
    // back; true when the host delivered it. Exposed for the probe's tests.
    static bool canSendToSelf(int signo);

    static constexpr int kPreferredInterpOnlySignal = 63;

    // Sends the translator's request to leave generated code to thread `tid` of this process:
    // the interrupt signal, queued with a value that no subject's signal carries. 0 or -errno.
    static long sendInterruptProd(int tid);
    // The same prod to thread `tid` of another process `tgid` of this account.
    static long sendInterruptProdTo(int tgid, int tid);

    // The record of such a prod, as its receiver sees it. Exposed for the tests.
    static void makeInterruptProd(siginfo_t* info);

    // True for the translator's own request to leave generated code (sendInterruptProd). The
    // same number from anywhere else (the subject's kill, tkill or tgkill, a descriptor's
    // F_SETSIG notice, sigqueue, a timer) is a signal for the subject, as on x86, where the
    // number is free.
    static bool isInterruptProd(const siginfo_t* info);

private:
    static int probe();
};

// The translator's request to a thread to leave generated code at once.
#define INTERP_ONLY_SIGNAL (HostSignals::interpOnlySignal())

#endif
