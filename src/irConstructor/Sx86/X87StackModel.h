// The translation-time x87 stack: pops and the bookkeeping every x87 handler shares.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87STACKMODEL_H
#define HELIART_IRCONSTRUCTOR_SX86_X87STACKMODEL_H

#include <cstdint>

class Expression;
class X86IRConstructor;
class X86LazyState;
class X86FlagManagement;

namespace x87 {

// The value type of the block's x87 values: 4 double, 5 the 80-bit form.
uint32_t valueType(const X86LazyState& state);
// Frees ST(0) and moves the top up; popping an empty register is a stack fault.
void pop(X86LazyState& state);
// Moves the top by delta (+1 or -1) without touching the masks.
void moveTop(X86LazyState& state, int delta);
// Marks physical register p empty.
void freeRegister(X86LazyState& state, unsigned p);
// C1 := value (0 or 1) now, no longer pending.
void setC1(X86FlagManagement* flags, X86LazyState& state, uint32_t value);
// Pushes value; on overflow also C1 := 1 and the invalid flag, else C1 := 0.
void push(X86IRConstructor& c, X86FlagManagement* flags, Expression* value, Expression* integerImage);

} // namespace x87

#endif
