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

    // Sends `signo` to the calling thread while it is blocked and takes it back; true when the
    // host delivered it. Exposed for the probe's tests.
    static bool canSendToSelf(int signo);

    static constexpr int kPreferredInterpOnlySignal = 63;

    // True for the translator's own request to leave generated code: the interrupt signal sent
    // by tgkill. The same number from anywhere else (a descriptor's F_SETSIG notice, sigqueue,
    // a timer) is a signal for the subject, as on x86, where the number is free.
    static bool isInterruptProd(const siginfo_t* info);

private:
    static int probe();
};

// The translator's request to a thread to leave generated code at once.
#define INTERP_ONLY_SIGNAL (HostSignals::interpOnlySignal())

#endif
