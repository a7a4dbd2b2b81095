// The x87 functions on registers holding doubles: logarithms and powers of two through the host's
// maths library, the trigonometric functions through the 80-bit kernels rounded to double (the
// host library's sin, cos, tan and atan2 need a newer processor than the translator's). Operands
// that are NaNs give the NaN as the x87 does (made quiet); invalid results of ordinary operands
// give the x87's negative indefinite.
#include "irConstructor/Sx86/X87FunctionSubstitutes.h"

#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87FunctionSupport.h"
#include "irConstructor/Sx86/X87PartialRemainder.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "softfloat/X87Functions.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <climits>
#include <cmath>
#include <cstring>

using namespace x87fn;
using namespace x87sub;

namespace {

constexpr uint64_t kRangeLimit = 0x43DFFFFFFFFFEDC8ull; // just below 2^63
constexpr double kLn2 = 0.6931471805599453;

double asDouble(uint64_t bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

uint64_t bitsOf(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

uint64_t invalidToIndefinite(double result) { return result != result ? kDoubleIndefinite : bitsOf(result); }

bool inRange(double x) { return std::fabs(x) < asDouble(kRangeLimit); }

// ST(1) := f(ST(1), ST(0)) for FYL2X, FYL2XP1 and FPATAN; the front end pops afterwards.
template <typename Function>
void intoSecond(ThreadContext* t, BasicBlock* block, Function f)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const uint64_t x = readDouble(t, p), y = readDouble(t, p + 1);
    uint64_t result;
    if (isNaN64(x) || isNaN64(y))
        result = propagateNaN64(x, y);
    else
        result = invalidToIndefinite(f(asDouble(y), asDouble(x)));
    writeDouble(t, p + 1, result);
    finishDeferred(t);
}

// FSIN and FCOS: C2 for an operand out of range, the indefinite for an infinity.
template <typename Function>
void onTop(ThreadContext* t, BasicBlock* block, Function f)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const uint64_t x = readDouble(t, p);
    const double value = asDouble(x);
    if (isNaN64(x) || std::isinf(value)) {
        writeDouble(t, p, isNaN64(x) ? quietNaN64(x) : kDoubleIndefinite);
        setSlot(t, REG_FPIE, 1);
        setSlot(t, REG_FPC2, 0);
    } else if (inRange(value)) {
        setSlot(t, REG_FPC1, value != 0 ? 1 : 0);
        setSlot(t, REG_FPC2, 0);
        writeDouble(t, p, f(x, threadRoundingMode(t)));
    } else {
        setSlot(t, REG_FPC2, 1);
    }
    finishDeferred(t);
}

// FSINCOS and FPTAN: ST(0) := first, then a push of second. An infinity gives the indefinite
// twice and a NaN itself twice, as the x87 leaves them.
template <typename Function>
void withPush(ThreadContext* t, BasicBlock* block, Function f)
{
    beginDeferred(t);
    const unsigned p = top(t, block), u = (p + 7) & 7;
    const uint64_t x = readDouble(t, p);
    const double value = asDouble(x);
    if (isNaN64(x) || std::isinf(value)) {
        const uint64_t result = isNaN64(x) ? quietNaN64(x) : kDoubleIndefinite;
        setSlot(t, REG_FPIE, 1);
        setSlot(t, REG_FPC2, 0);
        setSlot(t, REG_FPPE, 0);
        writeDouble(t, p, result);
        writeDouble(t, u, result);
        recordPush(t, u);
    } else if (inRange(value)) {
        uint64_t first, second;
        f(x, &first, &second, threadRoundingMode(t));
        setSlot(t, REG_FPC2, 0);
        setSlot(t, REG_FPPE, 1);
        writeDouble(t, p, first);
        writeDouble(t, u, second);
        recordPush(t, u);
    } else {
        setSlot(t, REG_FPC2, 1);
        setSlot(t, REG_FPPE, 0);
    }
    finishDeferred(t);
}

void remainder(ThreadContext* t, BasicBlock* block, bool isFprem1)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const floatx80 a = float64_to_floatx80(readDouble(t, p));
    const floatx80 b = float64_to_floatx80(readDouble(t, p + 1));
    const floatx80 r = subst_fprem(t, block, a, b, isFprem1);
    writeDouble(t, p, floatx80_to_float64(r, int8(slot(t, block, REG_FPRM) & 3)));
    finishDeferred(t);
}

} // namespace

void subst_f2xm1D(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const uint64_t x = readDouble(t, p);
    // Inside the instruction's domain the 80-bit kernel keeps tiny arguments (and -0) that
    // exp2(x) - 1.0 would lose; outside it the x87 leaves no defined result.
    if (isNaN64(x))
        writeDouble(t, p, quietNaN64(x));
    else if (std::fabs(asDouble(x)) <= 1.0)
        writeDouble(t, p, doubleExp2MinusOne(x, threadRoundingMode(t)));
    else
        writeDouble(t, p, invalidToIndefinite(std::exp2(asDouble(x)) - 1.0));
    finishDeferred(t);
}

void subst_fyl2xD(ThreadContext* t, BasicBlock* block)
{
    intoSecond(t, block, [](double y, double x) { return y * (std::log(x) / kLn2); });
}

// log1p keeps the accuracy near 0 that the instruction exists for.
void subst_fyl2xp1D(ThreadContext* t, BasicBlock* block)
{
    intoSecond(t, block, [](double y, double x) { return y * (std::log1p(x) / kLn2); });
}

void subst_fpatanD(ThreadContext* t, BasicBlock* block)
{
    const int8 rm = threadRoundingMode(t);
    intoSecond(t, block, [rm](double y, double x) { return asDouble(doubleArctangent(bitsOf(x), bitsOf(y), rm)); });
}

void subst_fsinD(ThreadContext* t, BasicBlock* block)
{
    onTop(t, block, doubleSin);
}

void subst_fcosD(ThreadContext* t, BasicBlock* block)
{
    onTop(t, block, doubleCos);
}

void subst_fsincosD(ThreadContext* t, BasicBlock* block)
{
    withPush(t, block, [&](uint64_t x, uint64_t* sine, uint64_t* cosine, int8 rm) {
        setSlot(t, REG_FPC1, (x << 1) != 0 ? 1 : 0);
        *sine = doubleSin(x, rm);
        *cosine = doubleCos(x, rm);
    });
}

void subst_fptanD(ThreadContext* t, BasicBlock* block)
{
    withPush(t, block, [](uint64_t x, uint64_t* tangent, uint64_t* one, int8 rm) {
        *tangent = doubleTan(x, rm);
        *one = bitsOf(1.0);
    });
}

void subst_fpremD(ThreadContext* t, BasicBlock* block) { remainder(t, block, false); }
void subst_fprem1D(ThreadContext* t, BasicBlock* block) { remainder(t, block, true); }

// x * 2^trunc(y), with the x87's invalid cases 0 * 2^+inf and inf * 2^-inf.
void subst_fscaleD(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const uint64_t xb = readDouble(t, p), yb = readDouble(t, p + 1);
    const double x = asDouble(xb), y = asDouble(yb);
    // C1 says whether the result was rounded up (away from zero); every other outcome clears it.
    setSlot(t, REG_FPC1, 0);
    if (isNaN64(xb) || isNaN64(yb)) {
        writeDouble(t, p, propagateNaN64(xb, yb));
    } else if ((x == 0 && y == INFINITY) || (std::isinf(x) && y == -INFINITY)) {
        setSlot(t, REG_FPIE, 1);
        writeDouble(t, p, kDoubleIndefinite);
    } else if (x != 0 && !std::isinf(x) && std::isinf(y)) {
        // Scaling by an infinity is exact on the x87: no overflow or underflow rounding.
        writeDouble(t, p, bitsOf(y > 0 ? std::copysign(INFINITY, x) : std::copysign(0.0, x)));
    } else if (x != 0 && !std::isinf(x)) {
        const double n = std::trunc(y);
        const int scale = n >= double(INT_MAX) ? INT_MAX : n <= double(INT_MIN) ? INT_MIN : int(n);
        const double result = std::scalbn(x, scale);
        setSlot(t, REG_FPC1, doubleScaleRoundedUp(x, scale, result) ? 1 : 0);
        writeDouble(t, p, bitsOf(result));
    }
    finishDeferred(t);
}

// t is the new TOP: ST(1) = register t + 1 holds x and receives its exponent, ST(0) the
// significand. A denormal is normalised first, as the x87 reads it.
void subst_fxtractD(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    const unsigned p = top(t, block), s = (p + 1) & 7;
    const uint64_t x = readDouble(t, s);
    const double value = asDouble(x);
    if (isNaN64(x)) {
        writeDouble(t, p, quietNaN64(x));
        writeDouble(t, s, quietNaN64(x));
    } else if (std::isinf(value)) {
        writeDouble(t, s, bitsOf(INFINITY));
        writeDouble(t, p, x);
    } else if (value == 0) {
        float_raise(float_flag_divbyzero);
        writeDouble(t, s, bitsOf(-INFINITY));
        writeDouble(t, p, x);
    } else {
        int exponent = std::ilogb(value);
        writeDouble(t, s, bitsOf(double(exponent)));
        writeDouble(t, p, bitsOf(std::scalbn(value, -exponent)));
    }
    finishDeferred(t);
}
