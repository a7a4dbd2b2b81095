// The x86 exceptions that run-time substitutes raise, each as the subject signal the i386 kernel
// delivers for it, and the one way they are raised.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86SUBJECTEXCEPTIONS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86SUBJECTEXCEPTIONS_H

#include <stdint.h>

class ThreadContext;

struct SubjectException {
    uint8_t trap;         // x86 vector, carried in bits 24-31 of si_signo
    uint8_t signal;       // i386 signal number
    int32_t code;         // si_code
    bool addressIsEip;    // si_addr: the state's EIP, else 0
};

// SIGFPE / FPE_INTDIV at the divide.
constexpr SubjectException kDivideError = {0, 8, 1, true};
// The kernel reports INT3 as SI_KERNEL with no address (debuggers tell it apart by that), and
// INT1 as TRAP_BRKPT at the following instruction.
constexpr SubjectException kBreakpointTrap = {3, 5, 0x80, false};
constexpr SubjectException kDebugTrap = {1, 5, 1, true};
// INTO with OF set and a general-protection fault: SIGSEGV / SI_KERNEL, no address.
constexpr SubjectException kOverflowTrap = {4, 11, 0x80, false};
constexpr SubjectException kGeneralProtection = {13, 11, 0x80, false};
// BOUND out of range (#BR): SIGSEGV / SI_KERNEL, no address.
constexpr SubjectException kBoundRangeExceeded = {5, 11, 0x80, false};
// SIGILL / ILL_ILLOPN at the instruction.
constexpr SubjectException kInvalidOpcode = {6, 4, 2, true};

// Defers signals, then hands the exception to the installed mechanism at the thread's current
// state (EIP and state word from the register block). Returns when the mechanism returns.
void raiseSubjectException(ThreadContext* thread, const SubjectException& exception);

#endif
