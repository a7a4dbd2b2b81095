// What the x87 control handlers share: the rule that a change of the rounding mode starts its
// block, and the loading of a new control word.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87CONTROLSUPPORT_H
#define HELIART_IRCONSTRUCTOR_SX86_X87CONTROLSUPPORT_H

class Expression;
class X86IRConstructor;

namespace x87 {

// True when the instruction is not the first of its block: the block then ends before it, so
// that it starts the next one.
bool mustStartBlock(X86IRConstructor& c);
// fpcw := cw through the node that also sets the host rounding mode; fprm := its RC field.
void loadControlWord(X86IRConstructor& c, Expression* cw);

} // namespace x87

#endif
