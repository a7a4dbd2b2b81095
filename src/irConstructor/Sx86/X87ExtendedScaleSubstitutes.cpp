// FSCALE, FRNDINT, FSQRT, FXTRACT and FXAM on 80-bit registers. Unnormals, pseudo-NaNs and
// pseudo-infinities are invalid operands here, as on every x87 since the 387.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X87ExtendedConstants.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "softfloat/SoftFloatInternals.h"
#include "softfloat/SoftFloatNaN.h"

using namespace x87sub;

namespace {

constexpr uint64_t kIntegerBit = 0x8000000000000000ull;
constexpr int64_t kScaleLimit = 1 << 20; // far beyond any exponent the result could reach

unsigned top(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP1) & 7; }

floatx80 indefinite() { return x87ConstantTable[7]; }

floatx80 withSign(floatx80 x, bool negative)
{
    x.high = uint16_t((x.high & 0x7FFF) | (negative ? 0x8000 : 0));
    return x;
}

// x * 2^n rounded once: a denormal or a signed zero below the range, above it an infinity or
// the largest finite value as the rounding mode says.
floatx80 scaleFinite(floatx80 x, int64_t n, int8 rm)
{
    int32 exponent = int32(exponentOf(x));
    bits64 significand = x.low;
    if (exponent == 0)
        normalizeFloatx80Subnormal(significand, &exponent, &significand);
    if (n > kScaleLimit)
        n = kScaleLimit;
    if (n < -kScaleLimit)
        n = -kScaleLimit;
    return roundAndPackFloatx80(signOf(x), exponent + int32(n), significand, 0, rm);
}

} // namespace

void subst_fscale80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p), y = readExtendedRegister(t, p + 1);
    floatx80 result = x;
    // C1 says whether the result was rounded up (away from zero); every other outcome clears it.
    uint32_t roundedUp = 0;
    if (isUnsupported(x) || isUnsupported(y)) {
        setSlot(t, REG_FPIE, 1);
        result = indefinite();
    } else if (isNaN(x) || isNaN(y)) {
        if (isSignallingNaN(x) || isSignallingNaN(y))
            setSlot(t, REG_FPIE, 1);
        result = isNaN(x) && isNaN(y) ? propagateFloatx80NaN(x, y) : propagateFloatx80NaN(isNaN(x) ? x : y);
    } else if (isZero(x) || isInfinity(x)) {
        const bool yPlusInfinity = isInfinity(y) && !signOf(y), yMinusInfinity = isInfinity(y) && signOf(y);
        if ((isZero(x) && yPlusInfinity) || (isInfinity(x) && yMinusInfinity)) {
            setSlot(t, REG_FPIE, 1);
            result = indefinite();
        } else
            floatx80_raise_denormal_operand(x, y);
    } else if (isInfinity(y)) {
        floatx80_raise_denormal_operand(x, y);
        result = signOf(y) ? withSign(x87ConstantTable[1], signOf(x)) : withSign(x87ConstantTable[8], signOf(x));
    } else {
        floatx80_raise_denormal_operand(x, y);
        // A zero or denormal y scales by 0, which still gives a pseudo-denormal x its normal
        // encoding, as the x87 reads it.
        int64_t n = 0;
        if (!isZero(y) && !isDenormal(y)) {
            HiddenFloatFlags truncation; // y's truncation is exact on the x87: no precision flag
            n = floatx80_to_int64_round_to_zero(y);
        }
        result = scaleFinite(x, n, threadRoundingMode(t));
        // Rounding toward zero never rounds up, so any other answer is the rounded-up one.
        const floatx80 towardZero = scaleFinite(x, n, float_round_to_zero);
        roundedUp = result.low != towardZero.low || result.high != towardZero.high ? 1 : 0;
    }
    setSlot(t, REG_FPC1, roundedUp);
    writeExtendedRegister(t, p, result);
    finishDeferred(t);
}

// The front end has pushed: x is the old ST(0), now ST(1); ST(1) gets the exponent, ST(0) the
// significand scaled to [1, 2).
void subst_fxtract80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p + 1);
    floatx80 st0, st1;
    if (isUnsupported(x)) {
        // Unnormals, pseudo-NaNs and pseudo-infinities are invalid operands.
        setSlot(t, REG_FPIE, 1);
        st0 = st1 = indefinite();
    } else if (isNaN(x)) {
        st0 = st1 = propagateFloatx80NaN(x);
    } else if (isInfinity(x)) {
        st0 = x;
        st1 = x87ConstantTable[8];
    } else if (isZero(x)) {
        float_raise(float_flag_divbyzero);
        st1 = x87ConstantTable[9];
        st0 = x;
    } else {
        int32 exponent = int32(exponentOf(x));
        bits64 significand = x.low;
        if (exponent == 0) {
            floatx80_raise_denormal_operand(x, x);
            normalizeFloatx80Subnormal(significand, &exponent, &significand);
        }
        st1 = int32_to_floatx80(exponent - 16383);
        st0.low = significand;
        st0.high = uint16_t(0x3FFF | (signOf(x) ? 0x8000 : 0));
    }
    writeExtendedRegister(t, p, st0);
    writeExtendedRegister(t, p + 1, st1);
    setSlot(t, REG_FPC1, 0); // nothing rounds
    finishDeferred(t);
}

// C1 the sign; C3 C2 C0: 0 0 1 NaN, 0 1 1 infinity, 0 1 0 normal, 1 0 0 zero, 1 1 0 denormal
// (pseudo-denormals too), 0 0 0 the unsupported encodings.
void subst_fxam80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p);
    uint32_t c3 = 0, c2 = 0, c0 = 0;
    if (!((slot(t, block, REG_FPTAG) >> p) & 1)) {
        c3 = c0 = 1; // empty
    } else if (isZero(x)) {
        c3 = 1;
    } else if (isDenormal(x)) {
        c3 = c2 = 1;
    } else if (isUnsupported(x)) {
        // 0 0 0
    } else if (exponentOf(x) == 0x7FFF) {
        c0 = 1;
        c2 = isInfinity(x) ? 1 : 0;
    } else {
        c2 = 1;
    }
    setSlot(t, REG_FPC0, c0);
    setSlot(t, REG_FPC1, signOf(x) ? 1 : 0);
    setSlot(t, REG_FPC2, c2);
    setSlot(t, REG_FPC3, c3);
    finishDeferred(t);
}
