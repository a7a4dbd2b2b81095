// The x87 constant rows and operand classes of the interpreter.
#include "interpreter/Sx86/X87Values.h"

#include "softfloat/SoftFloatNaN.h"

namespace x87 {

// Each 80-bit row rounded to nearest, as translated code loads them.
const uint64_t kDoubleConstants[kConstantRows] = {
    0x3FF0000000000000ull, 0x0000000000000000ull, 0x400A934F0979A371ull, 0x3FF71547652B82FEull,
    0x400921FB54442D18ull, 0x3FE62E42FEFA39EFull, 0x3FD34413509F79FFull, 0xFFF8000000000000ull,
    0x7FF0000000000000ull, 0xFFF0000000000000ull,
};

// Unnormals (a nonzero exponent without the integer bit) come out as Normal too, so a caller that
// must reject them has to ask isUnsupported as well.
Class classify(floatx80 value)
{
    unsigned exponent = value.high & kExponentMask;
    if (exponent == 0)
        return value.low == 0 ? Class::Zero : Class::Denormal;
    if (exponent == kExponentMask) {
        // Infinity needs the integer bit and nothing else in the significand. 0x8000000000000000
        // under 0xFFFF is MinusInfinity, while kExtendedIndefinite, which also has bit 62 set,
        // goes on to NaN.
        if (value.low == kIntegerBit)
            return negative(value) ? Class::MinusInfinity : Class::PlusInfinity;
        if (value.low != 0)
            return Class::NaN;
    }
    return Class::Normal;
}

namespace {

constexpr uint64_t kQuietBit = 0x4000000000000000ull;
constexpr uint64_t kDoubleQuietBit = 0x0008000000000000ull;

} // namespace

floatx80 quietNaN(floatx80 a)
{
    return floatx80{a.low | kQuietBit, a.high};
}

// At least one operand must be a NaN: if neither is, a comes back with bit 62 forced on, which
// changes an ordinary number.
floatx80 propagateNaN(floatx80 a, floatx80 b)
{
    bool aNaN = isNaN(a), bNaN = isNaN(b);
    if (!bNaN)
        return quietNaN(a);
    if (!aNaN)
        return quietNaN(b);
    bool aQuiet = (a.low & kQuietBit) != 0, bQuiet = (b.low & kQuietBit) != 0;
    if (aQuiet != bQuiet)
        return aQuiet ? a : b;
    // The larger significand; of equal ones the positive value.
    uint64_t aMagnitude = a.low & ~kIntegerBit, bMagnitude = b.low & ~kIntegerBit;
    if (aMagnitude == bMagnitude)
        return quietNaN(negative(a) ? b : a);
    // Both NaNs have the same quiet bit here, so the comparison is decided by the rest of the
    // significand, and quieting can wait until after it.
    return quietNaN(aMagnitude > bMagnitude ? a : b);
}

double quietNaN(double a)
{
    return fromBits(toBits(a) | kDoubleQuietBit);
}

double propagateNaN(double a, double b, int memoryOperand)
{
    return fromBits(pickX87DoubleNaN(toBits(a), toBits(b), memoryOperand));
}

} // namespace x87
