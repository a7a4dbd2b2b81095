// The element-wise driver of the MMX substitutes and the element operations it applies: the
// arithmetic, saturation and choice of source elements of each packed instruction.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86MMXELEMENTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86MMXELEMENTS_H

#include "subjectMachineStateManager/common/RegisterID.h"

#include <stdint.h>

class ThreadContext;
class BasicBlock;

// Element e of the result from the whole operands a (the destination's old value) and b (the
// source); only the element's low bits are kept.
using MmxElementOperation = uint64_t (*)(uint64_t a, uint64_t b, unsigned e, unsigned mode);

// A clamping range of the saturating adds, subtracts and packs, by mode: 0 signed bytes, 1
// signed words, 2 unsigned bytes, 3 unsigned words; mode 4 wraps and has none.
struct MmxSaturationBound {
    int32_t lower;
    int32_t upper;
};
extern const MmxSaturationBound mmxSaturationBounds[4];
constexpr unsigned kMmxWrap = 4;

// Reads mmxtemp1 and mmxtemp2, builds the result of 64 / Width elements and writes it to the
// register whose first slot temp5 names; returns that slot.
template <unsigned Width>
RegisterID applyMmxElementOperation(ThreadContext* thread, BasicBlock* block,
                                    MmxElementOperation operation, unsigned mode);

namespace mmxElements {

template <unsigned Width> uint64_t add(uint64_t a, uint64_t b, unsigned e, unsigned mode);
template <unsigned Width> uint64_t subtract(uint64_t a, uint64_t b, unsigned e, unsigned mode);
// Width is the result's; the sources are twice as wide.
template <unsigned Width> uint64_t pack(uint64_t a, uint64_t b, unsigned e, unsigned mode);
template <unsigned Width> uint64_t interleave(uint64_t a, uint64_t b, unsigned e, unsigned mode);
template <unsigned Width> uint64_t equal(uint64_t a, uint64_t b, unsigned e, unsigned mode);
template <unsigned Width> uint64_t greater(uint64_t a, uint64_t b, unsigned e, unsigned mode);
// Mode 0 left, 1 right, zeros shifted in.
template <unsigned Width> uint64_t logicalShift(uint64_t a, uint64_t b, unsigned e, unsigned mode);
template <unsigned Width> uint64_t arithmeticShift(uint64_t a, uint64_t b, unsigned e, unsigned mode);
// Mode 0 the low half of the 32-bit product, 1 the high half.
uint64_t multiply(uint64_t a, uint64_t b, unsigned e, unsigned mode);
uint64_t multiplyAddPair(uint64_t a, uint64_t b, unsigned e, unsigned mode);

} // namespace mmxElements

#endif
