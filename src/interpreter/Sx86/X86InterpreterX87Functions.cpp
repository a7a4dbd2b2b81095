// x87 instructions on ST(0) and ST(1) beyond plain arithmetic: FSQRT, FRNDINT, FXAM, FXTRACT,
// FSCALE and the transcendental functions, in double and in 80-bit precision.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X87Values.h"
#include "platform/HostRounding.h"
#include "softfloat/X87Functions.h"

#include <limits.h>
#include <math.h>

namespace {

bool isNaN(double x)
{
    return x != x;
}

floatx80 signedConstant(uint64_t significand, uint16_t exponent, bool sign)
{
    return floatx80{significand, uint16_t(exponent | (sign ? x87::kSignBit : 0))};
}

} // namespace

// At 80 bits C1 tells whether the root (or the integer) rounded up.
void X86Interpreter::decode_fsqrt(uint8_t)
{
    if (x87Extended()) {
        float_rounded_up = 0;
        writeResultFPToOp(floatx80_sqrt_pc(getOperandFP<floatx80>(0), int8(roundingControl()),
                                         int8(precisionControl())),
                          0);
        writeSlot(REG_FPC1, float_rounded_up);
        return;
    }
    double x = getOperandFP<double>(0);
    if (x < 0 || isNaN(x))
        writeSlot(REG_FPIE, 1);
    writeResultFPToOp(isNaN(x) ? x87::quietNaN(x) : x87::invalidToIndefinite(sqrt(x)), 0);
}

void X86Interpreter::decode_frndint(uint8_t)
{
    unsigned rc = roundingControl();
    if (x87Extended()) {
        floatx80 x = getOperandFP<floatx80>(0);
        float_rounded_up = 0;
        floatx80 r = floatx80_round_to_int(x, int8(rc));
        writeSlot(REG_FPC1, float_rounded_up);
        if (!floatx80_eq(x, r))
            writeSlot(REG_FPPE, 1);
        writeResultFPToOp(r, 0);
        return;
    }
    double x = getOperandFP<double>(0);
    double r;
    switch (rc) {
    case 0:
        r = roundToNearestEven(x);
        break;
    case 1:
        r = floor(x);
        break;
    case 2:
        r = ceil(x);
        break;
    default:
        r = trunc(x);
        break;
    }
    writeResultFPToOp(r, 0);
}

// An empty ST(0) is classified as empty, as on an x87. In double precision a denormal double
// stands for a value that is normal at 80 bits, so it is reported normal.
void X86Interpreter::decode_fxam(uint8_t)
{
    RegisterID slot = x87StackSlot(0);
    if (!x87RegisterValid(x87Top())) {
        bool sign = x87Extended() ? x87::negative(readExtendedSlot(slot))
                                  : (x87::toBits(readDoubleSlot(slot)) >> 63) != 0;
        setX87ConditionCodes(1, 0, sign, 1);
        return;
    }
    if (!x87Extended()) {
        double x = readDoubleSlot(slot);
        uint32_t sign = uint32_t(x87::toBits(x) >> 63);
        if (isNaN(x))
            setX87ConditionCodes(0, 0, sign, 1);
        else if (isinf(x))
            setX87ConditionCodes(0, 1, sign, 1);
        else if (x == 0)
            setX87ConditionCodes(1, 0, sign, 0);
        else
            setX87ConditionCodes(0, 1, sign, 0);
        return;
    }
    floatx80 x = readExtendedSlot(slot);
    uint32_t sign = x87::negative(x) ? 1 : 0;
    unsigned exponent = x.high & x87::kExponentMask;
    bool integerBit = (x.low & x87::kIntegerBit) != 0;
    uint64_t fraction = x.low & ~x87::kIntegerBit;
    if (exponent == x87::kExponentMask && integerBit)
        setX87ConditionCodes(0, fraction == 0 ? 1 : 0, sign, 1); // infinity or NaN
    else if (exponent == 0 && x.low == 0)
        setX87ConditionCodes(1, 0, sign, 0);
    else if (exponent == 0)
        setX87ConditionCodes(1, 1, sign, 0); // denormal and pseudo-denormal
    else if (integerBit && exponent != x87::kExponentMask)
        setX87ConditionCodes(0, 1, sign, 0);
    else
        setX87ConditionCodes(0, 0, sign, 0); // unnormal, pseudo-NaN, pseudo-infinity
}

void X86Interpreter::decode_fxtract(uint8_t)
{
    useTopOperands();
    if (answerSecondResultOverflow())
        return;
    if (!x87Extended()) {
        double x = getOperandFP<double>(0);
        if (isNaN(x)) {
            writeTopDouble(x87::quietNaN(x));
            pushDouble(x87::quietNaN(x));
        } else if (isinf(x)) {
            writeTopDouble(INFINITY);
            pushDouble(x);
        } else if (x == 0) {
            float_raise(float_flag_divbyzero);
            writeTopDouble(-INFINITY);
            pushDouble(x);
        } else {
            int exponent;
            double significand = frexp(x, &exponent); // in [0.5, 1)
            writeTopDouble(double(exponent - 1));
            pushDouble(significand * 2);
        }
        return;
    }
    floatx80 x = getOperandFP<floatx80>(0);
    x87::Class c = x87::classify(x);
    writeSlot(REG_FPC1, 0); // nothing rounds
    if ((x.high & x87::kExponentMask) != 0 && !(x.low & x87::kIntegerBit)) {
        // Unnormals, pseudo-NaNs and pseudo-infinities are invalid operands since the 387.
        writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::kExtendedIndefinite);
        pushExtended(x87::kExtendedIndefinite);
    } else if (c == x87::Class::NaN) {
        // A signalling NaN is an invalid operand, as in every other operation.
        if (floatx80_is_signaling_nan(x))
            writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::quietNaN(x));
        pushExtended(x87::quietNaN(x));
    } else if (c == x87::Class::PlusInfinity || c == x87::Class::MinusInfinity) {
        writeTopExtended(x87ConstantTable[8]);
        pushExtended(x);
    } else if (c == x87::Class::Zero) {
        float_raise(float_flag_divbyzero);
        writeTopExtended(x87ConstantTable[9]);
        pushExtended(x);
    } else {
        int32_t exponent = int32_t(x.high & x87::kExponentMask);
        uint64_t significand = x.low;
        if (c == x87::Class::Denormal) {
            floatx80_raise_denormal_operand(x, x);
            exponent = 1;
            while (!(significand & x87::kIntegerBit)) {
                significand <<= 1;
                --exponent;
            }
        }
        writeTopExtended(int32_to_floatx80(exponent - 16383));
        pushExtended(signedConstant(significand, 0x3FFF, x87::negative(x)));
    }
}

// x * 2^trunc(y), rounded once by the rounding control, as the x87 scales.
void X86Interpreter::decode_fscale(uint8_t)
{
    useTopOperands();
    // C1 says whether the result was rounded up (away from zero); every other outcome clears it.
    writeSlot(REG_FPC1, 0);
    if (!x87Extended()) {
        double x = getOperandFP<double>(0);
        double y = getOperandFP<double>(1);
        if (isNaN(x) || isNaN(y)) {
            writeTopDouble(x87::propagateNaN(x, y));
        } else if ((x == 0 && y == INFINITY) || (isinf(x) && y == -INFINITY)) {
            writeSlot(REG_FPIE, 1);
            writeTopDouble(x87::fromBits(x87::kDoubleIndefinite));
        } else if (x != 0 && !isinf(x) && isinf(y)) {
            // Scaling by an infinity is exact on the x87: no overflow or underflow rounding.
            writeTopDouble(y > 0 ? copysign(INFINITY, x) : copysign(0.0, x));
        } else if (x != 0 && !isinf(x)) {
            double t = trunc(y);
            int n = t >= double(INT_MAX) ? INT_MAX : t <= double(INT_MIN) ? INT_MIN : int(t);
            const double result = scalbn(x, n);
            writeSlot(REG_FPC1, doubleScaleRoundedUp(x, n, result) ? 1 : 0);
            writeTopDouble(result);
        }
        return;
    }
    floatx80 x = getOperandFP<floatx80>(0);
    floatx80 y = getOperandFP<floatx80>(1);
    // Unnormals, pseudo-NaNs and pseudo-infinities are invalid operands since the 387.
    const auto unsupported = [](floatx80 v) { return (v.high & x87::kExponentMask) != 0 && !(v.low & x87::kIntegerBit); };
    if (unsupported(x) || unsupported(y)) {
        writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::kExtendedIndefinite);
        return;
    }
    x87::Class cx = x87::classify(x), cy = x87::classify(y);
    if (cx == x87::Class::NaN || cy == x87::Class::NaN) {
        if (floatx80_is_signaling_nan(x) || floatx80_is_signaling_nan(y))
            writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::propagateNaN(x, y));
        return;
    }
    if ((cx == x87::Class::Zero && cy == x87::Class::PlusInfinity) ||
        (x87::isInfinity(x) && cy == x87::Class::MinusInfinity)) {
        writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::kExtendedIndefinite);
        return;
    }
    floatx80_raise_denormal_operand(x, y);
    if (cx == x87::Class::Zero || x87::isInfinity(x) || x.low == 0)
        return;
    if (cy == x87::Class::PlusInfinity) {
        writeTopExtended(x87::withSign(x87ConstantTable[8], x87::negative(x)));
        return;
    }
    if (cy == x87::Class::MinusInfinity) {
        writeTopExtended(x87::withSign(floatx80{0, 0}, x87::negative(x)));
        return;
    }
    // The exponent sum is exact; only a result outside the normal range is rounded, once, by
    // one multiplication with a value whose own scaling is exact.
    int64_t n;
    {
        HiddenFloatFlags truncation; // y's truncation is exact on the x87: no precision flag
        n = floatx80_to_int64_round_to_zero(y);
    }
    n = n > 70000 ? 70000 : n < -70000 ? -70000 : n;
    int64_t exponent = x.high & x87::kExponentMask;
    uint64_t significand = x.low;
    if (exponent == 0)
        exponent = 1;
    while (!(significand & x87::kIntegerBit)) {
        significand <<= 1;
        --exponent;
    }
    int64_t t = exponent + n;
    bool sign = x87::negative(x);
    constexpr int64_t kShift = 16000;
    if (t >= 1 && t <= 0x7FFE) {
        writeTopExtended(signedConstant(significand, uint16_t(t), sign));
        return;
    }
    floatx80 partial, factor;
    if (t > 0x7FFE) {
        t = t > 0x7FFE + kShift ? 0x7FFE + kShift : t;
        partial = signedConstant(significand, uint16_t(t - kShift), sign);
        factor = {x87::kIntegerBit, uint16_t(0x3FFF + kShift)};
    } else {
        t = t < -100 ? -100 : t;
        partial = signedConstant(significand, uint16_t(t + kShift), sign);
        factor = {x87::kIntegerBit, uint16_t(0x3FFF - kShift)};
    }
    const floatx80 result = floatx80_mul(partial, factor, int8(roundingControl()));
    // Rounding toward zero never rounds up, so any other answer is the rounded-up one.
    const floatx80 towardZero = floatx80_mul(partial, factor, float_round_to_zero);
    writeSlot(REG_FPC1, result.low != towardZero.low || result.high != towardZero.high ? 1 : 0);
    writeTopExtended(result);
}
