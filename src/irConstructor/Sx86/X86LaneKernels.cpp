// The 16-bit lane products of PMADDWD, PMULLW and PMULHW. Sums wrap in 32 bits, so the pair
// of -32768 * -32768 products gives 0x80000000; the arithmetic is done unsigned to keep the
// wrap defined.
#include "irConstructor/Sx86/X86LaneKernels.h"

namespace {

int32_t lane(uint64_t value, unsigned n) { return int16_t(uint16_t(value >> (16 * n))); }

uint32_t product(uint64_t a, uint64_t b, unsigned n) { return uint32_t(lane(a, n) * lane(b, n)); }

} // namespace

int32_t multiplyAddLanePair(uint64_t a, uint64_t b, unsigned n)
{
    return int32_t(product(a, b, 2 * n) + product(a, b, 2 * n + 1));
}

int32_t multiplyLane(uint64_t a, uint64_t b, unsigned n, bool high)
{
    const uint32_t p = product(a, b, n);
    return int16_t(uint16_t(high ? p >> 16 : p));
}
