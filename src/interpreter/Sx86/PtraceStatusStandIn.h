// STAND-IN: the single-step trap of the ptrace emulation, not built yet. It only counts its
// calls, so that the interpreter's single-step path can be followed.
#ifndef HELIART_INTERPRETER_SX86_PTRACESTATUSSTANDIN_H
#define HELIART_INTERPRETER_SX86_PTRACESTATUSSTANDIN_H

#include <stdint.h>

class ThreadContext;

class PtraceStatus {
public:
    // Queues SIGTRAP (si_code 2) for the subject at the state (word, address << 32).
    static void raiseSingleStepTrap(PtraceStatus* status, ThreadContext* t, uint64_t word,
                                    uint64_t addressHigh);
};

namespace standin {
extern unsigned singleStepTrapCalls;
extern uint64_t lastSingleStepWord;
extern uint64_t lastSingleStepAddress;
} // namespace standin

#endif
