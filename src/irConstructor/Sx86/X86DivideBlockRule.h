// Where a divide that may raise the divide error sits in its block, at the levels that give a
// handler the registers at the fault. Those levels keep no older register definitions for the
// check in the middle of a block: a definition that a later one (the divide's own result, or
// a later instruction's) replaced is gone, and the handler would find the register as the
// block began. The divide therefore begins a block and ends it.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DIVIDEBLOCKRULE_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DIVIDEBLOCKRULE_H

class X86IRConstructor;

// True when the block ends before the current instruction (nothing of it is to be built);
// otherwise the instruction is built as the block's only one.
bool divideEndsBlockBefore(X86IRConstructor& c);

#endif
