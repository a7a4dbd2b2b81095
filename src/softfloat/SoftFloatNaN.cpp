// The x87's NaN and operand-class rules.
#include "softfloat/SoftFloatNaN.h"

namespace {

// Sorts operands into classes by bit pattern, unpacks finite ones and builds NaN results. A caller
// can classify two operands, let nanOperandResult settle invalid encodings and NaNs, and unpack
// what remains once zeros and infinities are dealt with. One pair of propagateNaN templates makes
// the choice for the 80-bit and 128-bit formats, with a rules struct supplying what differs;
// pickX87DoubleNaN has its own rule for doubles. The propagation and conversion paths raise
// invalid through float_raise, while the classifiers and pickX87DoubleNaN leave the flags alone.
const bits64 integerBit = 0x8000000000000000ull;
const bits64 x80QuietBit = 0x4000000000000000ull;
const bits64 f128QuietBit = 0x0000800000000000ull;

flag float32IsSignalingNaN(float32 a)
{
    return float32IsNaN(a) && !(a & 0x00400000u);
}

flag float64IsSignalingNaN(float64 a)
{
    return float64IsNaN(a) && !(a & 0x0008000000000000ull);
}

} // namespace

// The order of the tests matters. Exponent field zero comes first, so a denormal with its integer
// bit set counts as Finite; after that a clear integer bit is Invalid, and the last shift can drop
// the integer bit, known to be set, to see whether a fraction remains.
Floatx80Class classifyFloatx80(floatx80 a)
{
    int32 exp = extractFloatx80Exp(a);
    bits64 sig = extractFloatx80Frac(a);
    if (exp == 0) {
        return sig == 0 ? Floatx80Class::Zero : Floatx80Class::Finite;
    }
    if (!(sig & integerBit)) {
        return Floatx80Class::Invalid;
    }
    if (exp == 0x7FFF) {
        return (sig << 1) == 0 ? Floatx80Class::Infinity : Floatx80Class::NaN;
    }
    return Floatx80Class::Finite;
}

UnpackedFloatx80 unpackFiniteFloatx80(floatx80 a)
{
    UnpackedFloatx80 u;
    u.sign = extractFloatx80Sign(a);
    u.exp = extractFloatx80Exp(a);
    u.sig = extractFloatx80Frac(a);
    if (u.exp == 0) {
        // Needs a non-zero significand: zero has 64 leading zeros, and shifting a 64-bit word that
        // far is undefined. Significand 1 becomes 2^63 with exponent -62.
        normalizeFloatx80Subnormal(u.sig, &u.exp, &u.sig);
    }
    return u;
}

Float128Class classifyFloat128(float128 a)
{
    int32 exp = extractFloat128Exp(a);
    flag fractionZero = (extractFloat128Frac0(a) | extractFloat128Frac1(a)) == 0;
    if (exp == 0x7FFF) {
        return fractionZero ? Float128Class::Infinity : Float128Class::NaN;
    }
    return exp == 0 && fractionZero ? Float128Class::Zero : Float128Class::Finite;
}

UnpackedFloat128 unpackFiniteFloat128(float128 a)
{
    UnpackedFloat128 u;
    u.sign = extractFloat128Sign(a);
    u.exp = extractFloat128Exp(a);
    bits64 sig0 = extractFloat128Frac0(a);
    bits64 sig1 = extractFloat128Frac1(a);
    if (u.exp == 0) {
        normalizeFloat128Subnormal(sig0, sig1, &u.exp, &sig0, &sig1);
        u.sig = ((bits128)sig0 << 64) | sig1;
    } else {
        // Bit 48 of the high word is bit 112 of the whole. A normal number does not store it,
        // whereas normalising a subnormal moves its top set bit there.
        u.sig = ((bits128)(sig0 | 0x0001000000000000ull) << 64) | sig1;
    }
    return u;
}

flag floatx80_is_nan(floatx80 a)
{
    return classifyFloatx80(a) == Floatx80Class::NaN;
}

flag floatx80_is_signaling_nan(floatx80 a)
{
    return floatx80_is_nan(a) && !(a.low & x80QuietBit);
}

flag float128_is_nan(float128 a)
{
    return extractFloat128Exp(a) == 0x7FFF && (extractFloat128Frac0(a) | extractFloat128Frac1(a)) != 0;
}

flag float128_is_signaling_nan(float128 a)
{
    return float128_is_nan(a) && !(a.high & f128QuietBit);
}

flag float32IsNaN(float32 a)
{
    // With the sign masked off, infinity is the largest pattern that is not a NaN, so one integer
    // comparison is enough.
    return (a & 0x7FFFFFFFu) > 0x7F800000u;
}

flag float64IsNaN(float64 a)
{
    return (a & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

float64 pickX87DoubleNaN(float64 a, float64 b, int memoryOperand)
{
    const float64 quiet = 0x0008000000000000ull;
    if (!float64IsNaN(b))
        return a | quiet;
    if (!float64IsNaN(a))
        return b | quiet;
    if (memoryOperand == 0 && !(a & quiet))
        return b | quiet;
    if (memoryOperand == 1 && !(b & quiet))
        return a | quiet;
    // Both are NaNs here. Leaving the quiet bit out of the comparison keeps a signalling register
    // NaN from losing merely because that bit is clear.
    const float64 below = quiet - 1;
    if ((a & below) == (b & below))
        return (a >> 63 ? b : a) | quiet;
    return ((a & below) > (b & below) ? a : b) | quiet;
}

floatx80 floatx80DefaultNaN()
{
    return packFloatx80(1, 0x7FFF, 0xC000000000000000ull);
}

float128 float128DefaultNaN()
{
    return packFloat128(1, 0x7FFF, f128QuietBit, 0);
}

namespace {

// What the NaN rules need of a format: its tests, its quiet bit, and which of two NaNs of one
// kind (both quiet or both signalling, already quieted) wins.
struct Floatx80NaNRules {
    static flag isNaN(floatx80 a) { return floatx80_is_nan(a); }
    static flag isSignaling(floatx80 a) { return floatx80_is_signaling_nan(a); }
    static void quiet(floatx80* a) { a->low |= x80QuietBit; }
    // The larger significand; of equal ones the positive value.
    static bool firstWins(floatx80 a, floatx80 b)
    {
        // Both exponent fields are 0x7FFF, so the high words differ at most in the sign bit and
        // the smaller one is positive.
        return a.low != b.low ? a.low > b.low : a.high < b.high;
    }
};

struct Float128NaNRules {
    static flag isNaN(float128 a) { return float128_is_nan(a); }
    static flag isSignaling(float128 a) { return float128_is_signaling_nan(a); }
    static void quiet(float128* a) { a->high |= f128QuietBit; }
    // The larger fraction; of equal ones the positive value.
    static bool firstWins(float128 a, float128 b)
    {
        bits64 aFrac0 = extractFloat128Frac0(a);
        bits64 bFrac0 = extractFloat128Frac0(b);
        if (aFrac0 != bFrac0 || a.low != b.low) {
            return !lt128(aFrac0, a.low, bFrac0, b.low);
        }
        return !extractFloat128Sign(a);
    }
};

template <typename Rules, typename Float>
Float propagateNaN(Float a)
{
    if (Rules::isSignaling(a)) {
        float_raise(float_flag_invalid);
    }
    Rules::quiet(&a);
    return a;
}

template <typename Rules, typename Float>
Float propagateNaN(Float a, Float b)
{
    flag aIsNaN = Rules::isNaN(a);
    flag bIsNaN = Rules::isNaN(b);
    // The kinds are recorded before quieting, which sets the very bit that tells a signalling NaN
    // from a quiet one.
    flag aIsSignaling = Rules::isSignaling(a);
    flag bIsSignaling = Rules::isSignaling(b);
    if (aIsSignaling || bIsSignaling) {
        float_raise(float_flag_invalid);
    }
    Rules::quiet(&a);
    Rules::quiet(&b);
    if (!aIsNaN) {
        return b;
    }
    if (!bIsNaN) {
        return a;
    }
    if (aIsSignaling != bIsSignaling) {
        return aIsSignaling ? b : a;
    }
    return Rules::firstWins(a, b) ? a : b;
}

} // namespace

floatx80 propagateFloatx80NaN(floatx80 a)
{
    return propagateNaN<Floatx80NaNRules>(a);
}

floatx80 propagateFloatx80NaN(floatx80 a, floatx80 b)
{
    return propagateNaN<Floatx80NaNRules>(a, b);
}

bool nanOperandResult(floatx80 a, Floatx80Class aClass, floatx80 b, Floatx80Class bClass,
                      floatx80* result)
{
    // Tested before the NaNs, so an invalid encoding paired with a NaN gives the default NaN and
    // not the other operand's payload.
    if (aClass == Floatx80Class::Invalid || bClass == Floatx80Class::Invalid) {
        float_raise(float_flag_invalid);
        *result = floatx80DefaultNaN();
        return true;
    }
    if (aClass == Floatx80Class::NaN || bClass == Floatx80Class::NaN) {
        *result = propagateFloatx80NaN(a, b);
        return true;
    }
    return false;
}

float128 propagateFloat128NaN(float128 a)
{
    return propagateNaN<Float128NaNRules>(a);
}

float128 propagateFloat128NaN(float128 a, float128 b)
{
    return propagateNaN<Float128NaNRules>(a, b);
}

floatx80 float32NaNToFloatx80(float32 a)
{
    if (float32IsSignalingNaN(a)) {
        float_raise(float_flag_invalid);
    }
    // Shifting by 40 aligns the fractions: bit 22, the quiet bit of a float, lands on bit 62, the
    // quiet bit here.
    return packFloatx80(a >> 31, 0x7FFF, integerBit | x80QuietBit | ((bits64)(a & 0x007FFFFFu) << 40));
}

floatx80 float64NaNToFloatx80(float64 a)
{
    if (float64IsSignalingNaN(a)) {
        float_raise(float_flag_invalid);
    }
    return packFloatx80(a >> 63, 0x7FFF, integerBit | x80QuietBit | ((a & 0x000FFFFFFFFFFFFFull) << 11));
}

float64 float32NaNToFloat64(float32 a)
{
    if (float32IsSignalingNaN(a)) {
        float_raise(float_flag_invalid);
    }
    return ((bits64)(a >> 31) << 63) | 0x7FF8000000000000ull | ((bits64)(a & 0x007FFFFFu) << 29);
}

float32 float64NaNToFloat32(float64 a)
{
    if (float64IsSignalingNaN(a)) {
        float_raise(float_flag_invalid);
    }
    // The low 29 fraction bits are lost. Setting the quiet bit also keeps the result a NaN when no
    // other bit survives; without it 0x7FF0000000000001 would turn into infinity.
    return ((bits32)(a >> 63) << 31) | 0x7FC00000u | (bits32)((a & 0x000FFFFFFFFFFFFFull) >> 29);
}

float32 floatx80NaNToFloat32(floatx80 a)
{
    if (floatx80_is_signaling_nan(a)) {
        float_raise(float_flag_invalid);
    }
    return ((bits32)extractFloatx80Sign(a) << 31) | 0x7FC00000u | (bits32)((a.low >> 40) & 0x007FFFFFu);
}

float64 floatx80NaNToFloat64(floatx80 a)
{
    if (floatx80_is_signaling_nan(a)) {
        float_raise(float_flag_invalid);
    }
    return ((bits64)extractFloatx80Sign(a) << 63) | 0x7FF8000000000000ull
        | ((a.low >> 11) & 0x000FFFFFFFFFFFFFull);
}

float128 floatx80NaNToFloat128(floatx80 a)
{
    if (floatx80_is_signaling_nan(a)) {
        float_raise(float_flag_invalid);
    }
    // The 128-bit format does not store the integer bit, so it is shifted out. The 63 fraction
    // bits then split into 48 for the high word and 15 at the top of the low one, and none is
    // lost.
    bits64 frac = a.low << 1;
    return packFloat128(extractFloatx80Sign(a), 0x7FFF, (frac >> 16) | f128QuietBit, frac << 48);
}

floatx80 float128NaNToFloatx80(float128 a)
{
    if (float128_is_signaling_nan(a)) {
        float_raise(float_flag_invalid);
    }
    // The 48 high fraction bits and the top 15 of the low word fill bits 62 to 0; the lowest 49
    // are dropped.
    bits64 sig = (extractFloat128Frac0(a) << 15) | (extractFloat128Frac1(a) >> 49);
    return packFloatx80(extractFloat128Sign(a), 0x7FFF, integerBit | x80QuietBit | sig);
}
