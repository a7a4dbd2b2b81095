// The run-time side of a locked operation whose operand no word reservation covers (a 16-bit
// operand at an odd address, a 32-bit one off a 4-byte boundary): a doubleword reservation when
// the operand lies within one aligned doubleword, otherwise plain accesses under the
// interpreter lock, as the interpreter does for the same operands.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_LOCKEDCALLOUT_H
#define HELIART_CODEGENERATOR_SX86_TPPC_LOCKEDCALLOUT_H

#include <stdint.h>

class ThreadContext;

// kind: family << 16 | sizeType << 8 | operation (lockedSequence::CallOutFamily,
// BackEnd::PPCAtomicOperation). The old operand value, zero-extended, goes to *old.
extern "C" void lockedOperationCallOut(ThreadContext* t, uint64_t address, uint64_t base, uint64_t value,
                                       uint64_t comparand, uint64_t kind, uint32_t* old);

// The new operand value of a family and operation (bit tests: value is the mask).
uint32_t lockedOperationResult(uint32_t family, uint32_t op, uint32_t old, uint32_t value,
                               uint32_t comparand);

#endif
