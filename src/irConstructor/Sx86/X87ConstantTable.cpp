// The x87 constant table in both byte orders.
#include "irConstructor/Sx86/X87ConstantTable.h"

namespace {

constexpr uint64_t reversed(uint64_t v)
{
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= ((v >> (8 * i)) & 0xFF) << (8 * (7 - i));
    return r;
}

// +1.0, +0.0, log2(10), log2(e), pi, ln 2, log10(2), and the NaN the x87 produces for an
// invalid operation (negative, quiet), never a signalling one.
constexpr uint64_t kRows[kX87ConstantRows] = {
    0x3FF0000000000000ull, 0x0000000000000000ull, 0x400A934F0979A371ull, 0x3FF71547652B82FEull,
    0x400921FB54442D18ull, 0x3FE62E42FEFA39EFull, 0x3FD34413509F79FFull, 0xFFF8000000000000ull,
};

} // namespace

const uint64_t x87ConstantBits[kX87ConstantRows] = {kRows[0], kRows[1], kRows[2], kRows[3],
                                                    kRows[4], kRows[5], kRows[6], kRows[7]};

const uint64_t x87ConstantBitsReversed[kX87ConstantRows] = {
    reversed(kRows[0]), reversed(kRows[1]), reversed(kRows[2]), reversed(kRows[3]),
    reversed(kRows[4]), reversed(kRows[5]), reversed(kRows[6]), reversed(kRows[7]),
};
