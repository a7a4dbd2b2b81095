// x87 substitute rows whose operand register is empty, or whose push finds the stack full. The
// substitutes read and write the registers as they stand, while an x87 with the invalid
// exception masked answers a stack underflow or overflow with the indefinite: the front end,
// which knows the in-use mask while it translates, plants that answer itself in place of the
// call.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87STACKFAULTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87STACKFAULTS_H

#include <stdint.h>

class X86IRConstructor;
struct X86Instruction;

// Function b of the substitute tables (bit 7: pop after): true when one of its register
// operands is empty, or its push overflows, and the fault's answer has been planted instead of
// the routine.
bool plantX87StackFault(X86IRConstructor& c, X86Instruction& in, uint8_t b);

#endif
