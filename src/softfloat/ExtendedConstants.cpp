// The x87's constant-load values and small integers as 80-bit values.
#include "softfloat/ExtendedConstants.h"

const floatx80 x87ConstantTable[kX87ConstantTableRows] = {
    {0x8000000000000000ull, 0x3FFF}, // 1
    {0x0000000000000000ull, 0x0000}, // +0
    {0xD49A784BCD1B8AFEull, 0x4000}, // log2(10)
    {0xB8AA3B295C17F0BCull, 0x3FFF}, // log2(e)
    {0xC90FDAA22168C235ull, 0x4000}, // pi
    {0xB17217F7D1CF79ACull, 0x3FFE}, // ln 2
    {0x9A209A84FBCFF799ull, 0x3FFD}, // log10(2)
    {0xC000000000000000ull, 0xFFFF}, // the real indefinite
    {0x8000000000000000ull, 0x7FFF}, // +infinity
    {0x8000000000000000ull, 0xFFFF}, // -infinity
};

namespace {

// Of the rows above, whether rounding to nearest went up (the constant lies below the row) or
// down (above it): log2(10) 0x...8AFE|492B, log2(e) 0x...F0BB|BE87, pi 0x...C234|C4C6,
// ln 2 0x...79AB|C9E3, log10(2) 0x...F798|8F89.
enum class Nearest { Exact, RoundedUp, RoundedDown };
constexpr Nearest kNearest[kX87ConstantTableRows] = {
    Nearest::Exact,     Nearest::Exact,     Nearest::RoundedDown, Nearest::RoundedUp, Nearest::RoundedUp,
    Nearest::RoundedUp, Nearest::RoundedUp, Nearest::Exact,       Nearest::Exact,     Nearest::Exact,
};

constexpr unsigned kRoundDown = 1, kRoundUp = 2, kRoundToZero = 3;

} // namespace

floatx80 x87ConstantUnderRounding(unsigned row, unsigned rc)
{
    floatx80 value = x87ConstantTable[row % kX87ConstantTableRows];
    // The constants are positive and no neighbour crosses a binade: only the last bit moves.
    switch (kNearest[row % kX87ConstantTableRows]) {
    case Nearest::RoundedUp:
        if ((rc & 3) == kRoundDown || (rc & 3) == kRoundToZero)
            value.low -= 1;
        break;
    case Nearest::RoundedDown:
        if ((rc & 3) == kRoundUp)
            value.low += 1;
        break;
    case Nearest::Exact:
        break;
    }
    return value;
}

// i = m * 2^(e - 16383 - 63) with the integer bit set: 1 is 2^0, 2 and 3 are 2^1, ...
const floatx80 extendedIntegerConstants[10] = {
    {0x0000000000000000ull, 0x0000}, {0x8000000000000000ull, 0x3FFF}, {0x8000000000000000ull, 0x4000},
    {0xC000000000000000ull, 0x4000}, {0x8000000000000000ull, 0x4001}, {0xA000000000000000ull, 0x4001},
    {0xC000000000000000ull, 0x4001}, {0xE000000000000000ull, 0x4001}, {0x8000000000000000ull, 0x4002},
    {0x9000000000000000ull, 0x4002},
};
