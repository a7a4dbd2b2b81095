// A 16- or 32-bit subject operand off its word but inside one aligned doubleword: the host
// doubleword at a & ~7 holds subject bytes from its most significant byte down, so the operand
// is the `width` bits at bit 63 - 8 * (a & 7) downwards, its bytes in little-endian order. One
// doubleword reservation covers it, for other processes sharing the memory too.
#ifndef HELIART_INTERPRETER_SX86_DOUBLEWORDLANES_H
#define HELIART_INTERPRETER_SX86_DOUBLEWORDLANES_H

#include <stdint.h>

namespace doublewordLanes {

inline bool fits(uint32_t address, unsigned width)
{
    return 8 * (address & 7) + width <= 64;
}

inline uint64_t laneMask(unsigned shift, unsigned width)
{
    return ((~0ull) >> (64 - width)) << (64 - shift - width);
}

// The operand's value (zero-extended) from the doubleword image; shift = 8 * (address & 7).
inline uint32_t extract(uint64_t dw, unsigned shift, unsigned width)
{
    return __builtin_bswap32(uint32_t(((dw & laneMask(shift, width)) << shift) >> 32));
}

// The image with the operand replaced by the low `width` bits of v.
inline uint64_t insert(uint64_t dw, unsigned shift, unsigned width, uint32_t v)
{
    const uint64_t mask = laneMask(shift, width);
    const uint64_t placed = ((uint64_t(__builtin_bswap32(v)) << 32) >> shift) & mask;
    return (dw & ~mask) | placed;
}

} // namespace doublewordLanes

#endif
