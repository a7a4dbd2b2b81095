// General registers that a block looping to itself may carry round the loop with a dirty upper
// word: their definitions go without a crop, and every other way out of the block crops them.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_LOOPDIRTYREGISTERS_H
#define HELIART_IRCONSTRUCTOR_COMMON_LOOPDIRTYREGISTERS_H

#include <cstdint>

class IRContext;

// Bit r set for EAX..EDI register r when the block's IR lets r enter dirty: every node that
// takes r's read, directly or through arithmetic whose low word depends only on its operands'
// low words, reads just the low word (a 32-bit store's value, a branch's word compare, an
// immediate shift, a crop, a sign extension) or is r's own definition. A read that the builder
// took as clean (an address, a 64-bit compare, a divisor, another register's definition) keeps
// r out. Only registers whose definition would be cropped count.
uint32_t registersDirtyRoundLoop(const IRContext& context);

// The registers (bit r) of the block being generated that go round its loop dirty: their
// definitions keep no crop. Set by the code generator before the IR modifier sees the block,
// 0 for every other block; written under the translation lock only.
extern uint32_t dirtyRoundLoopRegisters;

#endif
