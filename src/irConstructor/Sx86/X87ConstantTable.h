// The rows of the x87 constant table that constant nodes 0-7 load: FLD1, FLDZ, FLDL2T, FLDL2E,
// FLDPI, FLDLN2, FLDLG2 and the default quiet NaN, as double bit patterns.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87CONSTANTTABLE_H
#define HELIART_IRCONSTRUCTOR_SX86_X87CONSTANTTABLE_H

#include <cstdint>

constexpr uint32_t kX87ConstantRows = 8;

// In the host's byte order, and byte-reversed for code that runs in little-endian mode.
extern const uint64_t x87ConstantBits[kX87ConstantRows];
extern const uint64_t x87ConstantBitsReversed[kX87ConstantRows];

#endif
