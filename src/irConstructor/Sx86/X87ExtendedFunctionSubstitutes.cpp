// The x87 functions on 80-bit registers: special operands here, ordinary ones through the
// extended-precision kernels. A NaN operand gives the NaN made quiet (of two, the quiet one,
// else the larger significand), as the x87 does; an unsupported encoding (an unnormal, a
// pseudo-infinity or a pseudo-NaN) among the operands gives the indefinite, invalid, first.
#include "irConstructor/Sx86/X87FunctionSubstitutes.h"

#include "irConstructor/Sx86/X87ExtendedConstants.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87FunctionSupport.h"
#include "irConstructor/Sx86/X87PartialRemainder.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/SoftFloatNaN.h"
#include "softfloat/X87Functions.h"
#include "subjectMachineStateManager/common/RegisterID.h"

using namespace x87fn;
using namespace x87sub;

namespace {

const floatx80 kTwoTo63 = {0x8000000000000000ull, 0x403E};

floatx80 indefinite() { return x87ConstantTable[7]; }
floatx80 one() { return x87ConstantTable[0]; }
floatx80 zero() { return extendedIntegerConstants[0]; }

floatx80 withSignOf(floatx80 x, floatx80 signSource)
{
    return floatx80{x.low, uint16_t((x.high & 0x7FFF) | (signSource.high & 0x8000))};
}

floatx80 absolute(floatx80 x) { return floatx80{x.low, uint16_t(x.high & 0x7FFF)}; }

floatx80 nanOf(floatx80 x, floatx80 y)
{
    return isNaN(x) && isNaN(y) ? propagateFloatx80NaN(x, y) : propagateFloatx80NaN(isNaN(x) ? x : y);
}

// C1 after a function: whether its result (FSINCOS: the sine) rounded up, 0 where nothing
// rounds. The routines clear float_rounded_up first and store it last.
void storeRoundedUp(ThreadContext* t) { setSlot(t, REG_FPC1, uint32_t(float_rounded_up)); }

// FSIN and FCOS.
template <typename Kernel>
void onTop(ThreadContext* t, BasicBlock* block, Kernel kernel)
{
    beginDeferred(t);
    float_rounded_up = 0;
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p);
    if (isInfinityOrNaN(x) || isUnsupported(x)) {
        if (!isNaN(x) || isSignallingNaN(x) || isUnsupported(x))
            setSlot(t, REG_FPIE, 1);
        setSlot(t, REG_FPC2, 0);
        writeExtendedRegister(t, p, isNaN(x) && !isUnsupported(x) ? propagateFloatx80NaN(x) : indefinite());
    } else if (floatx80_lt(absolute(x), kTwoTo63)) {
        setSlot(t, REG_FPC2, 0);
        floatx80_raise_denormal_operand(x, x);
        writeExtendedRegister(t, p, kernel(x, threadRoundingMode(t)));
    } else {
        setSlot(t, REG_FPC2, 1);
    }
    storeRoundedUp(t);
    finishDeferred(t);
}

// FSINCOS and FPTAN: ST(0) := first, then a push of second. An infinity or an unsupported
// encoding leaves the indefinite twice and a NaN itself (quiet) twice, as the x87 does.
template <typename Kernel>
void withPush(ThreadContext* t, BasicBlock* block, Kernel kernel)
{
    beginDeferred(t);
    float_rounded_up = 0;
    const unsigned p = top(t, block), u = (p + 7) & 7;
    const floatx80 x = readExtendedRegister(t, p);
    if (isInfinityOrNaN(x) || isUnsupported(x)) {
        const floatx80 result = isNaN(x) && !isUnsupported(x) ? propagateFloatx80NaN(x) : indefinite();
        if (!isNaN(x) || isSignallingNaN(x) || isUnsupported(x))
            setSlot(t, REG_FPIE, 1);
        setSlot(t, REG_FPC2, 0);
        writeExtendedRegister(t, p, result);
        writeExtendedRegister(t, u, result);
        recordPush(t, u);
    } else if (floatx80_lt(absolute(x), kTwoTo63)) {
        floatx80_raise_denormal_operand(x, x);
        floatx80 first, second;
        kernel(x, &first, &second, threadRoundingMode(t));
        setSlot(t, REG_FPC2, 0);
        writeExtendedRegister(t, p, first);
        writeExtendedRegister(t, u, second);
        recordPush(t, u);
    } else {
        setSlot(t, REG_FPC2, 1);
    }
    storeRoundedUp(t);
    finishDeferred(t);
}

// ST(1) := f(ST(0), ST(1)) for FPATAN, FYL2X and FYL2XP1; the front end pops afterwards. A
// signalling NaN operand and an indefinite result of ordinary operands are invalid.
template <typename Function>
void intoSecond(ThreadContext* t, BasicBlock* block, Function f)
{
    beginDeferred(t);
    float_rounded_up = 0;
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p), y = readExtendedRegister(t, p + 1);
    if (isUnsupported(x) || isUnsupported(y)) {
        setSlot(t, REG_FPIE, 1);
        writeExtendedRegister(t, p + 1, indefinite());
    } else if (isNaN(x) || isNaN(y)) {
        if (isSignallingNaN(x) || isSignallingNaN(y))
            setSlot(t, REG_FPIE, 1);
        writeExtendedRegister(t, p + 1, nanOf(x, y));
    } else {
        // The function's own flags apart, to tell a division by zero, which takes precedence
        // over a denormal operand as an invalid result does.
        const int8 before = float_exception_flags;
        float_exception_flags = 0;
        const floatx80 result = f(x, y, threadRoundingMode(t));
        const bool zeroDivide = (float_exception_flags & float_flag_divbyzero) != 0;
        float_exception_flags |= before;
        if (isNaN(result))
            setSlot(t, REG_FPIE, 1);
        else if (!zeroDivide)
            floatx80_raise_denormal_operand(x, y);
        writeExtendedRegister(t, p + 1, result);
    }
    storeRoundedUp(t);
    finishDeferred(t);
}

// y * log2(+infinity): an infinity of y's sign, and the x87's invalid 0 * infinity for a zero y.
floatx80 yTimesInfinity(floatx80 y)
{
    return isZero(y) ? indefinite() : withSignOf(x87ConstantTable[8], y);
}

floatx80 yLog2X(floatx80 x, floatx80 y, int8 rm)
{
    if (isInfinity(x))
        return signOf(x) ? indefinite() : yTimesInfinity(y);
    if (floatx80_lt(x, zero()))
        return indefinite();
    if (!isZero(x))
        return extendedYLog2X(x, y, rm);
    // log2(+-0) is -infinity, a division by zero.
    if (isInfinity(y))
        return floatx80{y.low, uint16_t(y.high ^ 0x8000)};
    if (isZero(y))
        return indefinite();
    float_raise(float_flag_divbyzero);
    return signOf(y) ? x87ConstantTable[8] : x87ConstantTable[9];
}

floatx80 yLog2OnePlusX(floatx80 x, floatx80 y, int8 rm)
{
    if (isInfinity(x))
        return signOf(x) ? indefinite() : yTimesInfinity(y);
    return extendedYLog2OnePlusX(x, y, rm);
}

void remainder(ThreadContext* t, BasicBlock* block, bool isFprem1)
{
    beginDeferred(t);
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p), y = readExtendedRegister(t, p + 1);
    writeExtendedRegister(t, p, subst_fprem(t, block, x, y, isFprem1));
    finishDeferred(t);
}

} // namespace

void subst_fsin80(ThreadContext* t, BasicBlock* block) { onTop(t, block, extendedSin); }
void subst_fcos80(ThreadContext* t, BasicBlock* block) { onTop(t, block, extendedCos); }

void subst_fsincos80(ThreadContext* t, BasicBlock* block)
{
    withPush(t, block, [](floatx80 x, floatx80* sine, floatx80* cosine, int8 rm) {
        extendedSinCos(x, sine, cosine, rm);
    });
}

void subst_fptan80(ThreadContext* t, BasicBlock* block)
{
    withPush(t, block, [](floatx80 x, floatx80* tangent, floatx80* unit, int8 rm) {
        *tangent = extendedTan(x, rm);
        *unit = one();
    });
}

// C0, C2 and C3 stay as they were, as on the x87.
void subst_f2xm1_80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    float_rounded_up = 0;
    const unsigned p = top(t, block);
    const floatx80 x = readExtendedRegister(t, p);
    if (isUnsupported(x)) {
        setSlot(t, REG_FPIE, 1);
        writeExtendedRegister(t, p, indefinite());
    } else if (isInfinity(x)) {
        if (signOf(x))
            writeExtendedRegister(t, p, floatx80{one().low, uint16_t(one().high | 0x8000)});
    } else if (isNaN(x)) {
        if (isSignallingNaN(x))
            setSlot(t, REG_FPIE, 1);
        writeExtendedRegister(t, p, propagateFloatx80NaN(x));
    } else if (floatx80_le(absolute(x), one())) {
        floatx80_raise_denormal_operand(x, x);
        writeExtendedRegister(t, p, extendedExp2MinusOne(x, threadRoundingMode(t)));
    }
    storeRoundedUp(t);
    finishDeferred(t);
}

void subst_fpatan80(ThreadContext* t, BasicBlock* block) { intoSecond(t, block, x87Arctangent); }
void subst_fyl2x80(ThreadContext* t, BasicBlock* block) { intoSecond(t, block, yLog2X); }
void subst_fyl2xp1_80(ThreadContext* t, BasicBlock* block) { intoSecond(t, block, yLog2OnePlusX); }

void subst_fprem80(ThreadContext* t, BasicBlock* block) { remainder(t, block, false); }
void subst_fprem1_80(ThreadContext* t, BasicBlock* block) { remainder(t, block, true); }
