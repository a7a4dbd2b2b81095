// The x87 functions on registers holding doubles, through the host's maths library. Operands
// that are NaNs give the NaN as the x87 does (made quiet); invalid results of ordinary operands
// give the x87's negative indefinite.
#include "irConstructor/Sx86/X87FunctionSubstitutes.h"

#include "irConstructor/Sx86/X87FunctionSupport.h"
#include "irConstructor/Sx86/X87PartialRemainder.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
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
        writeDouble(t, p, invalidToIndefinite(f(value)));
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
        double first, second;
        f(value, &first, &second);
        setSlot(t, REG_FPC2, 0);
        setSlot(t, REG_FPPE, 1);
        writeDouble(t, p, invalidToIndefinite(first));
        writeDouble(t, u, invalidToIndefinite(second));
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
    writeDouble(t, p, isNaN64(x) ? quietNaN64(x) : invalidToIndefinite(std::exp2(asDouble(x)) - 1.0));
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
    intoSecond(t, block, [](double y, double x) { return std::atan2(y, x); });
}

void subst_fsinD(ThreadContext* t, BasicBlock* block)
{
    onTop(t, block, [](double x) { return std::sin(x); });
}

void subst_fcosD(ThreadContext* t, BasicBlock* block)
{
    onTop(t, block, [](double x) { return std::cos(x); });
}

void subst_fsincosD(ThreadContext* t, BasicBlock* block)
{
    withPush(t, block, [&](double x, double* sine, double* cosine) {
        setSlot(t, REG_FPC1, x != 0 ? 1 : 0);
        *sine = std::sin(x);
        *cosine = std::cos(x);
    });
}

void subst_fptanD(ThreadContext* t, BasicBlock* block)
{
    withPush(t, block, [](double x, double* tangent, double* one) {
        *tangent = std::tan(x);
        *one = 1.0;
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
    if (isNaN64(xb) || isNaN64(yb)) {
        writeDouble(t, p, propagateNaN64(xb, yb));
    } else if ((x == 0 && y == INFINITY) || (std::isinf(x) && y == -INFINITY)) {
        setSlot(t, REG_FPIE, 1);
        writeDouble(t, p, kDoubleIndefinite);
    } else if (x != 0 && !std::isinf(x)) {
        const double n = std::trunc(y);
        const int scale = n >= double(INT_MAX) ? INT_MAX : n <= double(INT_MIN) ? INT_MIN : int(n);
        writeDouble(t, p, bitsOf(std::scalbn(x, scale)));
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
        setSlot(t, REG_FPZE, 1);
        writeDouble(t, s, bitsOf(-INFINITY));
        writeDouble(t, p, x);
    } else {
        int exponent = std::ilogb(value);
        writeDouble(t, s, bitsOf(double(exponent)));
        writeDouble(t, p, bitsOf(std::scalbn(value, -exponent)));
    }
    finishDeferred(t);
}
