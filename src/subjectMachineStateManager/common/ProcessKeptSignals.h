// Process-directed signals (kill, sigqueue) the translator keeps for the subject instead of the
// host: one the host never holds for it (a sent SIGSEGV or SIGBUS, which stay open there for the
// translator's own faults), or one handed on to another thread than the one that took it. As
// the kernel's shared pending set, any thread may take one: a thread whose mask lets it in, a
// wait for it (sigtimedwait, a signalfd), and sigpending shows it in every thread.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_PROCESSKEPTSIGNALS_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_PROCESSKEPTSIGNALS_H

#include <signal.h>
#include <stdint.h>

class ProcessKeptSignals {
public:
    // Keeps `info`, merged with a kept standard twin; false when no room is left. Call with host
    // signals blocked.
    static bool keep(const siginfo_t* info);
    // True while one more can be kept. A hint only, as numbers().
    static bool hasRoom();
    // The kept numbers, bit n-1 for signal n: one load, a hint only (a forked child, which
    // inherits none, may still see its parent's until it takes or adds).
    static uint64_t numbers();
    // Takes the kept signal of `set` the kernel would hand out first into `out`; false when
    // none. Call with host signals blocked.
    static bool take(const sigset_t* set, siginfo_t* out);
    // Adds the kept numbers to `set`. Call with host signals blocked.
    static void addTo(sigset_t* set);
    // Copies at most `room` kept records, in the order they came, to `out` (an execve hands
    // them on); the count. Call with host signals blocked.
    static int copy(siginfo_t* out, int room);
};

#endif
