// The MMX element operations and the table of packed operations built from them: the
// arithmetic, saturation and choice of source elements of each packed instruction. Host-
// independent: generated code's substitutes and the interpreter apply the same rows.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86MMXELEMENTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86MMXELEMENTS_H

#include <stdint.h>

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

// One packed operation that is neither a move nor bitwise: its instruction id, element width,
// element operation and mode. Generated code's substitutes and the interpreter both read these.
struct MmxPackedOperation {
    uint8_t id;
    uint8_t width;
    MmxElementOperation operation;
    uint8_t mode;
};
extern const MmxPackedOperation kMmxPackedOperations[40];

// The row of instruction id `id`; null for a move, a bitwise operation or another id.
const MmxPackedOperation* mmxPackedOperation(unsigned id);

// The whole 64-bit result of `row` on the destination's old value a and the source b.
uint64_t combineMmxElements(const MmxPackedOperation& row, uint64_t a, uint64_t b);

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
