// Value helpers of the interpreter's x87: bit images of doubles, the indefinite values, the
// constant rows and the classes of 80-bit operands.
#ifndef HELIART_INTERPRETER_SX86_X87VALUES_H
#define HELIART_INTERPRETER_SX86_X87VALUES_H

#include "softfloat/ExtendedConstants.h"
#include "softfloat/softfloat.h"

#include <stdint.h>
#include <string.h>

namespace x87 {

constexpr uint64_t kDoubleIndefinite = 0xFFF8000000000000ull;
constexpr floatx80 kExtendedIndefinite = {0xC000000000000000ull, 0xFFFF};
constexpr uint64_t kInteger64Indefinite = 0x8000000000000000ull;
constexpr uint16_t kSignBit = 0x8000;
constexpr uint16_t kExponentMask = 0x7FFF;
constexpr uint64_t kIntegerBit = 0x8000000000000000ull;

// The x87 constant rows (x87ConstantTable at 80 bits): 1, +0, log2(10), log2(e), pi, ln 2,
// log10(2), the indefinite, +infinity, -infinity; here each rounded to a double.
constexpr unsigned kConstantRows = kX87ConstantTableRows;
extern const uint64_t kDoubleConstants[kConstantRows];

inline uint64_t toBits(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline double fromBits(uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// The operand classes of the remainder and the functions: zero, NaN, +infinity, -infinity,
// normal (also exponent 0x7FFF with a zero significand), denormal.
enum class Class { Zero, NaN, PlusInfinity, MinusInfinity, Normal, Denormal };
Class classify(floatx80 value);

inline bool isNaN(floatx80 v) { return classify(v) == Class::NaN; }
inline bool isInfinity(floatx80 v)
{
    Class c = classify(v);
    return c == Class::PlusInfinity || c == Class::MinusInfinity;
}
inline bool isZero(floatx80 v) { return classify(v) == Class::Zero; }
inline bool negative(floatx80 v) { return (v.high & kSignBit) != 0; }
inline floatx80 withSign(floatx80 v, bool sign)
{
    return floatx80{v.low, uint16_t((v.high & kExponentMask) | (sign ? kSignBit : 0))};
}
inline floatx80 absolute(floatx80 v) { return withSign(v, false); }
inline bool isDenormalDouble(double value)
{
    uint64_t bits = toBits(value);
    return ((bits >> 52) & 0x7FF) == 0 && (bits & 0xFFFFFFFFFFFFFull) != 0;
}
// A nonzero exponent without the integer bit (unnormals, pseudo-infinities, pseudo-NaNs): an
// invalid operand of every x87 operation.
inline bool isUnsupported(floatx80 v)
{
    return (v.high & kExponentMask) != 0 && !(v.low & kIntegerBit);
}
inline bool isDenormalExtended(floatx80 v)
{
    return (v.high & kExponentMask) == 0 && v.low != 0;
}

// NaN results as the x87 gives them: the NaN operand made quiet; of two NaNs the quiet one,
// else the one with the larger significand, of equal ones the positive.
floatx80 quietNaN(floatx80 a);
floatx80 propagateNaN(floatx80 a, floatx80 b);
double quietNaN(double a);
// A double register may hold a signalling NaN that an x87 register would hold quiet: both are
// made quiet before they are compared, except the operand the instruction read from memory
// (memoryOperand 0 for a, 1 for b), which gives way when it is signalling.
double propagateNaN(double a, double b, int memoryOperand = -1);
// A NaN that host arithmetic made from ordinary operands is the x87's negative indefinite.
inline double invalidToIndefinite(double result)
{
    return result != result ? fromBits(kDoubleIndefinite) : result;
}

} // namespace x87

#endif
