// The host's number for a subject's signal. The translator's own host may number real-time
// signals higher than the signals it is given (qemu user mode keeps the lowest host ones for
// itself); only /proc shows host numbers, so sets read there are moved back by the probed
// distance.
#ifndef HELIART_PLATFORM_HOSTSIGNALNUMBERS_H
#define HELIART_PLATFORM_HOSTSIGNALNUMBERS_H

#include <stdint.h>

class HostSignalNumbers {
public:
    // A set of host numbers as read in /proc (bit n-1 for signal n) in the subject's numbers;
    // a host number with no subject one is left out.
    static uint64_t subjectSetOf(uint64_t hostSet);
    // How far the host's real-time numbers lie above the subject's. Probes on first use by
    // sending the calling thread a blocked real-time signal and finding it in /proc; 0 when the
    // probe cannot tell.
    static int realTimeShift();
    // The probe itself, for the tests.
    static int probeShift();
    // The calling host thread's own (SigPnd) and its process's (ShdPnd) pending sets as /proc
    // shows them, in host numbers; false when they cannot be read.
    static bool readPending(uint64_t* own, uint64_t* shared);
};

#endif
