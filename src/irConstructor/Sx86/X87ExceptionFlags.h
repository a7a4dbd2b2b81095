// The x87 status word's exception flags. The translator raises invalid (stack faults,
// indefinite results, a loaded image) and denormal itself, into the thread's IE and DE slots;
// arithmetic raises the others, and invalid too, in the host's sticky bits: double arithmetic
// on the host unit, 80-bit arithmetic through SoftFloat's raise listener. Nothing is done per
// instruction: a reader of the status word (FNSTSW, FNSTENV, FNSAVE) merges both, FNCLEX,
// FNINIT and FNSAVE clear both, and FLDENV and FRSTOR share the image's flags out.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87EXCEPTIONFLAGS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87EXCEPTIONFLAGS_H

#include <stdint.h>

class ThreadContext;

namespace x87flags {

constexpr uint32_t kInvalid = 0x01, kDenormal = 0x02, kStackFault = 0x40;
constexpr uint32_t kExceptionSummary = 0x80, kBusy = 0x8000;

// The exception bits of the status word, with the summary and busy bits that an exception
// left unmasked by `controlWord` sets: the slots' IE and DE values and the host's flags.
uint32_t statusExceptionBits(uint32_t ieSlot, uint32_t deSlot, uint32_t controlWord);

// The summary and busy bits for the exception bits of a status word.
uint32_t summaryBits(uint32_t statusWord, uint32_t controlWord);

// Forgets the host-kept flags (SoftFloat's too).
void clearHostFlags();

// Takes a loaded status word's flags: the host keeps zero divide, overflow, underflow and
// precision (after clearing its own); the answer, IE | DE << 1, goes to the slots.
uint32_t loadFlags(uint32_t statusWord);

// SoftFloat's raises go to the host's sticky bits from here on (the translator's start).
void listenToSoftFloat();

// Whether the thread's control word leaves an exception unmasked (the six mask bits).
bool exceptionsUnmasked(const ThreadContext* thread);

// The si_code with which Linux reports #MF for the flags left unmasked: the first of invalid,
// zero divide, overflow, underflow or denormal, precision; 0 for none.
int faultCode(uint32_t unmaskedFlags);

} // namespace x87flags

#endif
