// The x87 transcendental instructions and the partial remainder, in double and in 80-bit
// precision. NaN operands give the NaN back quiet, as the x87 does; an unsupported encoding
// (an unnormal, a pseudo-infinity or a pseudo-NaN) among the operands gives the indefinite,
// invalid, before any NaN.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X87Values.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/X87Functions.h"

#include <math.h>

namespace {

const double kTrigonometricLimit = x87::fromBits(0x43DFFFFFFFFFEDC8ull);
constexpr floatx80 kTwoToThe63 = {0x8000000000000000ull, 0x403E};

enum Trigonometric : unsigned { SINE, COSINE, TANGENT, SINE_COSINE };

bool isNaN(double x)
{
    return x != x;
}

// A NaN whose quiet bit is clear: an invalid operand, where a quiet NaN passes quietly.
bool isSignalling(floatx80 x)
{
    return x87::isNaN(x) && !x87::isUnsupported(x) && ((x.low >> 62) & 1) == 0;
}

// The result of a two-operand function when an operand is unsupported (the indefinite, invalid)
// or a NaN (the NaN the x87 propagates, invalid when signalling); false when both are operands
// the function computes with.
bool specialOperandResult(floatx80 x, floatx80 y, floatx80* result, bool* invalid)
{
    if (x87::isUnsupported(x) || x87::isUnsupported(y)) {
        *invalid = true;
        *result = x87::kExtendedIndefinite;
        return true;
    }
    if (x87::classify(x) != x87::Class::NaN && x87::classify(y) != x87::Class::NaN)
        return false;
    *invalid = isSignalling(x) || isSignalling(y);
    *result = x87::propagateNaN(x, y);
    return true;
}

} // namespace

void X86Interpreter::useTopOperands()
{
    setStackOperand(0, 0);
    setStackOperand(1, 1);
}

// A second result pushed onto a full stack (ST(0) in use): the x87 writes the indefinite into
// ST(0) and pushes it, with C1 = 1 for the overflow, whatever ST(0) held.
bool X86Interpreter::answerSecondResultOverflow()
{
    const unsigned t = x87Top();
    if (!x87RegisterValid(t) || !x87RegisterValid((t - 1) & 7))
        return false;
    writeSlot(REG_FPIE, 1);
    if (x87Extended()) {
        writeTopExtended(x87::kExtendedIndefinite);
        pushExtended(x87::kExtendedIndefinite);
    } else {
        writeTopDouble(x87::fromBits(x87::kDoubleIndefinite));
        pushDouble(x87::fromBits(x87::kDoubleIndefinite));
    }
    writeSlot(REG_FPC1, 1);
    return true;
}

void X86Interpreter::decode_fsin(uint8_t) { x87Trigonometric(SINE); }
void X86Interpreter::decode_fcos(uint8_t) { x87Trigonometric(COSINE); }
void X86Interpreter::decode_fptan(uint8_t) { x87Trigonometric(TANGENT); }
void X86Interpreter::decode_fsincos(uint8_t) { x87Trigonometric(SINE_COSINE); }

// Out of range (|x| of 2^63 or more) only C2 is set and ST(0) stays. A 64BIT_PLUS thread moves
// to 80 bits for every transcendental function, as the front end does: libm carries their
// 80-bit results into further x87 arithmetic.
void X86Interpreter::x87Trigonometric(unsigned which)
{
    if (switchPrecisionAndRestart())
        return;
    useTopOperands();
    bool pushes = which == TANGENT || which == SINE_COSINE;
    if (pushes && answerSecondResultOverflow()) {
        writeSlot(REG_FPC2, 0);
        return;
    }
    if (!x87Extended()) {
        double x = getOperandFP<double>(0);
        if (isNaN(x) || isinf(x)) {
            writeSlot(REG_FPIE, 1);
            writeSlot(REG_FPC2, 0);
            double result = isNaN(x) ? x87::quietNaN(x) : x87::fromBits(x87::kDoubleIndefinite);
            writeTopDouble(result);
            if (pushes)
                pushDouble(result);
            return;
        }
        if (!(x > -kTrigonometricLimit && x < kTrigonometricLimit)) {
            writeSlot(REG_FPC2, 1);
            return;
        }
        writeSlot(REG_FPC2, 0);
        // The 80-bit kernels rounded to double: the host library's trigonometric functions
        // need a newer processor than the translator's.
        const int8 rm = int8(roundingControl());
        const float64 bits = x87::toBits(x);
        switch (which) {
        case SINE:
            writeTopDouble(x87::fromBits(doubleSin(bits, rm)));
            break;
        case COSINE:
            writeTopDouble(x87::fromBits(doubleCos(bits, rm)));
            break;
        case TANGENT:
            writeTopDouble(x87::fromBits(doubleTan(bits, rm)));
            pushDouble(1.0);
            break;
        default:
            writeTopDouble(x87::fromBits(doubleSin(bits, rm)));
            pushDouble(x87::fromBits(doubleCos(bits, rm)));
            break;
        }
        return;
    }
    floatx80 x = getOperandFP<floatx80>(0);
    // C1 says whether the result (the sine's of FSINCOS) rounded up; 0 where nothing rounds.
    writeSlot(REG_FPC1, 0);
    if (x87::isNaN(x) || x87::isInfinity(x) || x87::isUnsupported(x)) {
        if (!x87::isNaN(x) || isSignalling(x) || x87::isUnsupported(x))
            writeSlot(REG_FPIE, 1);
        writeSlot(REG_FPC2, 0);
        floatx80 result = x87::isNaN(x) && !x87::isUnsupported(x) ? x87::quietNaN(x) : x87::kExtendedIndefinite;
        writeTopExtended(result);
        if (pushes)
            pushExtended(result);
        return;
    }
    if (!floatx80_lt(x87::absolute(x), kTwoToThe63)) {
        writeSlot(REG_FPC2, 1);
        return;
    }
    writeSlot(REG_FPC2, 0);
    floatx80_raise_denormal_operand(x, x);
    int8 rm = int8(roundingControl());
    float_rounded_up = 0;
    switch (which) {
    case SINE:
        writeTopExtended(extendedSin(x, rm));
        break;
    case COSINE:
        writeTopExtended(extendedCos(x, rm));
        break;
    case TANGENT:
        writeTopExtended(extendedTan(x, rm));
        pushExtended(x87ConstantTable[0]);
        break;
    default: {
        floatx80 sine, cosine;
        extendedSinCos(x, &sine, &cosine, rm);
        writeTopExtended(sine);
        pushExtended(cosine);
        break;
    }
    }
    writeSlot(REG_FPC1, float_rounded_up);
}

void X86Interpreter::decode_f2xm1(uint8_t)
{
    if (switchPrecisionAndRestart())
        return;
    useTopOperands();
    if (!x87Extended()) {
        double x = getOperandFP<double>(0);
        // Inside the instruction's domain the 80-bit kernel keeps tiny arguments (and -0) that
        // exp2(x) - 1.0 would lose; outside it the x87 leaves no defined result.
        if (isNaN(x))
            writeTopDouble(x87::quietNaN(x));
        else if (fabs(x) <= 1.0)
            writeTopDouble(x87::fromBits(doubleExp2MinusOne(x87::toBits(x), int8(roundingControl()))));
        else
            writeTopDouble(x87::invalidToIndefinite(exp2(x) - 1.0));
        return;
    }
    floatx80 x = getOperandFP<floatx80>(0);
    x87::Class c = x87::classify(x);
    // C0, C2 and C3 stay as they were, as on the x87; +infinity stays too.
    writeSlot(REG_FPC1, 0);
    if (x87::isUnsupported(x)) {
        writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::kExtendedIndefinite);
    } else if (c == x87::Class::NaN) {
        if (isSignalling(x))
            writeSlot(REG_FPIE, 1);
        writeTopExtended(x87::quietNaN(x));
    } else if (c == x87::Class::MinusInfinity) {
        writeTopExtended(x87::withSign(x87ConstantTable[0], true));
    } else if (c != x87::Class::PlusInfinity && floatx80_le(x87::absolute(x), x87ConstantTable[0])) {
        floatx80_raise_denormal_operand(x, x);
        float_rounded_up = 0;
        writeTopExtended(extendedExp2MinusOne(x, int8(roundingControl())));
        writeSlot(REG_FPC1, float_rounded_up);
    }
}

void X86Interpreter::decode_fyl2x(uint8_t) { x87Logarithm(false); }
void X86Interpreter::decode_fyl2xp1(uint8_t) { x87Logarithm(true); }

// ST(1) := ST(1) * log2(ST(0)) or * log2(ST(0) + 1), then pop.
void X86Interpreter::x87Logarithm(bool plusOne)
{
    if (switchPrecisionAndRestart())
        return;
    useTopOperands();
    if (!x87Extended()) {
        double x = getOperandFP<double>(0);
        double y = getOperandFP<double>(1);
        double result = isNaN(x) || isNaN(y) ? x87::propagateNaN(x, y)
                        : plusOne ? x87::invalidToIndefinite(y * (log1p(x) / log(2.0)))
                                  : x87::invalidToIndefinite(y * (log(x) / log(2.0)));
        setX87RegisterValid(x87Top() + 1, true); // in use also after an underflow
        writeDoubleSlot(x87StackSlot(1), result);
        popDouble(false);
        return;
    }
    floatx80 x = getOperandFP<floatx80>(0);
    floatx80 y = getOperandFP<floatx80>(1);
    int8 rm = int8(roundingControl());
    x87::Class cx = x87::classify(x), cy = x87::classify(y);
    floatx80 result;
    bool invalid = false;
    float_rounded_up = 0;
    if (specialOperandResult(x, y, &result, &invalid)) {
        if (invalid)
            writeSlot(REG_FPIE, 1);
    } else if (cx == x87::Class::PlusInfinity) {
        // y * infinity: the x87's invalid 0 * infinity for a zero y.
        result = cy == x87::Class::Zero ? x87::kExtendedIndefinite
                                        : x87::withSign(x87ConstantTable[8], x87::negative(y));
    } else if (cx == x87::Class::MinusInfinity) {
        result = x87::kExtendedIndefinite;
    } else if (plusOne) {
        result = extendedYLog2OnePlusX(x, y, rm);
    } else if (floatx80_lt(x, floatx80{0, 0})) {
        result = x87::kExtendedIndefinite;
    } else if (cx != x87::Class::Zero) {
        result = extendedYLog2X(x, y, rm);
    } else if (x87::isInfinity(y)) {
        result = x87::withSign(y, !x87::negative(y));
    } else if (cy != x87::Class::Zero) {
        float_raise(float_flag_divbyzero); // log2(+-0) is -infinity
        result = x87::withSign(x87ConstantTable[8], !x87::negative(y));
    } else {
        result = x87::kExtendedIndefinite;
    }
    // An indefinite from ordinary operands is an invalid operation's; a denormal operand of
    // any other but a division by zero raises the denormal flag.
    const bool ordinary = cx != x87::Class::NaN && cy != x87::Class::NaN && !x87::isUnsupported(x) && !x87::isUnsupported(y);
    if (ordinary && x87::isNaN(result))
        writeSlot(REG_FPIE, 1);
    else if (ordinary && !(!plusOne && cx == x87::Class::Zero && cy != x87::Class::Zero && !x87::isInfinity(y)))
        floatx80_raise_denormal_operand(x, y);
    writeSlot(REG_FPC1, float_rounded_up);
    setX87RegisterValid(x87Top() + 1, true); // in use also after an underflow
    writeExtendedSlot(x87StackSlot(1), result);
    popExtended(false);
}

// ST(1) := the angle of the point (ST(0), ST(1)), then pop.
void X86Interpreter::decode_fpatan(uint8_t)
{
    if (switchPrecisionAndRestart())
        return;
    useTopOperands();
    if (!x87Extended()) {
        double x = getOperandFP<double>(0);
        double y = getOperandFP<double>(1);
        setX87RegisterValid(x87Top() + 1, true); // in use also after an underflow
        writeDoubleSlot(x87StackSlot(1), isNaN(x) || isNaN(y) ? x87::propagateNaN(x, y)
            : x87::fromBits(doubleArctangent(x87::toBits(x), x87::toBits(y), int8(roundingControl()))));
        popDouble(false);
        return;
    }
    floatx80 x = getOperandFP<floatx80>(0);
    floatx80 y = getOperandFP<floatx80>(1);
    floatx80 result;
    bool invalid = false;
    float_rounded_up = 0;
    if (specialOperandResult(x, y, &result, &invalid)) {
        if (invalid)
            writeSlot(REG_FPIE, 1);
    } else {
        floatx80_raise_denormal_operand(x, y);
        result = x87Arctangent(x, y, int8(roundingControl()));
    }
    writeSlot(REG_FPC1, float_rounded_up);
    setX87RegisterValid(x87Top() + 1, true); // in use also after an underflow
    writeExtendedSlot(x87StackSlot(1), result);
    popExtended(false);
}
