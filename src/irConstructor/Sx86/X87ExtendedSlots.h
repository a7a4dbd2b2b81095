// 80-bit x87 values in the register file: the eight physical registers and the call-out words,
// in the byte order that generated code keeps them (one little-endian 64-bit word per half
// while it runs little-endian).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDSLOTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDSLOTS_H

#include "softfloat/softfloat.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

// The value whose significand word starts at `slot` and whose sign and exponent are the top
// 16 bits of the word two slots on.
floatx80 readExtendedSlots(const ThreadContext* t, uint32_t slot);
// Big-endian code: only the 16-bit field of the second word is written (the other 48 bits keep
// their contents); little-endian code: the whole word, zero below the field.
void writeExtendedSlots(ThreadContext* t, uint32_t slot, floatx80 value);

// Physical register p (0 to 7).
floatx80 readExtendedRegister(const ThreadContext* t, unsigned p);
void writeExtendedRegister(ThreadContext* t, unsigned p, floatx80 value);
// ST(i) with the given top: physical register (top + i) mod 8.
void writeExtendedST(unsigned top, unsigned i, floatx80 value, ThreadContext* t, BasicBlock* block);

// The rounding control of the thread (x87 encoding, 0 to 3).
int8 threadRoundingMode(const ThreadContext* t);
// The precision control of the thread (x87 encoding: 0 single, 2 double, 3 and 1 extended).
int8 threadPrecision(const ThreadContext* t);

#endif
