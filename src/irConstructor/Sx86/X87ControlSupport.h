// What the x87 control handlers share: the rule that a change of the rounding mode starts its
// block, and the loading of a new control word.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87CONTROLSUPPORT_H
#define HELIART_IRCONSTRUCTOR_SX86_X87CONTROLSUPPORT_H

#include <cstdint>

class Expression;
class X86IRConstructor;
class X86LazyState;

namespace x87 {

// True when the instruction is not the first of its block: the block then ends before it, so
// that it starts the next one.
bool mustStartBlock(X86IRConstructor& c);
// fpcw := cw through the node that also sets the host rounding mode and stores fprm (its RC
// field). Returns the loaded word.
Expression* loadControlWord(X86IRConstructor& c, Expression* cw);
// The status word with its run-time part: the IE and DE slots, the host's sticky flags through
// the status-word node (keyed by the address of the instruction that reads it), and the summary
// and busy bits of the unmasked ones.
Expression* withExceptionFlags(X86LazyState& s, Expression* word, uint32_t address);

} // namespace x87

#endif
