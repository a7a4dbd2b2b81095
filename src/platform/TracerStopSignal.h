// The signal with which a tracer makes a thread of another process stop for it. A host tracer
// marks it by a si_code of its own (0xFF110000, set with PTRACE_SETSIGINFO); a tracer without
// host ptrace queues SIGSEGV with SI_QUEUE and a fixed value. Both forms are recognised
// everywhere through `matches`.
#ifndef HELIART_PLATFORM_TRACERSTOPSIGNAL_H
#define HELIART_PLATFORM_TRACERSTOPSIGNAL_H

#include <signal.h>
#include <stdint.h>

class TracerStopSignal {
public:
    static constexpr int kSignal = SIGSEGV;
    static constexpr uint32_t kCode = 0xff110000u;
    // The value carried by the queued form ("PTSP"): a tracer's attach.
    static constexpr int kQueuedValue = 0x50545350;
    // The values of a SIGSTOP a program sent to a traced thread with kill ("PTSK") and with
    // tkill or tgkill ("PTST"): the stop shows the program's signal.
    static constexpr int kKillValue = 0x5054534b;
    static constexpr int kTkillValue = 0x50545354;

    // True for either form. The queued form counts only when it came from this process or from
    // `tracerProcess` (-1: none), so that another process's SIGSEGV with the value is a plain
    // signal.
    static bool matches(const siginfo_t* info, int32_t tracerProcess);

    // Queues the signal, in the queued form with `value`, for thread `tid` of process `pid`.
    // 0 or a positive errno.
    static int send(int32_t pid, int32_t tid, int value = kQueuedValue);

    // The si_code of the SIGSTOP a program sent that the signal stands for (SI_USER or
    // SI_TKILL); false for an attach's.
    static bool sentByProgram(const siginfo_t* info, int* code);
};

#endif
