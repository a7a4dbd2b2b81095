// The double-register routines of the 80-bit and integer stores and of FLD m80: a thread of
// the 64BIT setting, or of the hybrid one before its first 80-bit load, reaches them.
#include "irConstructor/Sx86/X87DoubleSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87sub;

namespace {

typedef X86DataManagement M;

constexpr uint64_t kInteger64Indefinite = 0x8000000000000000ull;
constexpr uint64_t kLargestBelow2To63 = 0x43DFFFFFFFFFFFFFull;
constexpr uint64_t kMinus2To63 = 0xC3E0000000000000ull;

unsigned top(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP1) & 7; }
uint32_t address(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP2); }

float64 doubleOf(ThreadContext* t, unsigned p) { return loadRegisterSlotPair(t->registerBlock, x87RegisterId(p)); }

bool isNaN64(float64 x) { return (x & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (x << 12) != 0; }
bool isInfinityOrNaN64(float64 x) { return (x & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

// x > the largest double below 2^63 or x < -2^63, compared as doubles (a NaN fails both).
bool outsideInt64(float64 x)
{
    if (isNaN64(x))
        return true;
    const bool negative = (x >> 63) != 0;
    const uint64_t magnitude = x & ~(1ull << 63);
    return negative ? magnitude > (kMinus2To63 & ~(1ull << 63)) : magnitude > kLargestBelow2To63;
}

} // namespace

// The nearest double: rounding mode 0 whatever the control word says.
void subst_fldExtendedD(ThreadContext* t, BasicBlock* block)
{
    floatx80 value;
    uint16_t signExponent = 0;
    M::readMemoryExtended(t, &value.low, &signExponent, address(t, block));
    value.high = signExponent;
    storeRegisterSlotPair(t->registerBlock, x87RegisterId(top(t, block)), floatx80_to_float64(value, 0));
}

// The double widens exactly.
void subst_fstpExtendedD(ThreadContext* t, BasicBlock* block)
{
    const floatx80 x = float64_to_floatx80(doubleOf(t, top(t, block)));
    M::writeMemoryExtended(x.low, x.high, address(t, block));
}

// Rounded by the thread's rounding control, as FIST m32 and an x87 do.
void subst_fistp64D(ThreadContext* t, BasicBlock* block)
{
    const float64 x = doubleOf(t, top(t, block));
    const bool outside = outsideInt64(x);
    if (outside)
        setSlot(t, REG_FPIE, 1);
    const int64_t integer = outside ? int64_t(kInteger64Indefinite) : float64_to_int64(x, threadRoundingMode(t));
    M::writeMemory64(uint64_t(integer), address(t, block));
}

void subst_fist16D(ThreadContext* t, BasicBlock* block)
{
    const float64 x = doubleOf(t, top(t, block));
    const int32_t r = float64_to_int32(x, threadRoundingMode(t));
    if (!isInfinityOrNaN64(x) && r >= -32768 && r <= 32767) {
        M::writeMemory16(uint16_t(r), address(t, block));
        return;
    }
    setSlot(t, REG_FPIE, 1);
    M::writeMemory16(0x8000, address(t, block));
}

// FXAM of a double register: C1 the sign; C3 C2 C0 the class (zero 1 0 0, normal 0 1 0,
// infinity 0 1 1, NaN 0 0 1, empty 1 0 1). A double denormal is a normal number in an x87
// register, and the interpreter reports it so.
void subst_fxamD(ThreadContext* t, BasicBlock* block)
{
    const unsigned p = top(t, block);
    const float64 x = doubleOf(t, p);
    const uint64_t exponent = (x >> 52) & 0x7FF;
    const uint64_t fraction = x & 0x000FFFFFFFFFFFFFull;
    uint32_t c3 = 0, c2 = 0, c0 = 0;
    if (!((slot(t, block, REG_FPTAG) >> p) & 1)) {
        c3 = c0 = 1; // empty
    } else if (exponent == 0 && fraction == 0) {
        c3 = 1;
    } else if (exponent == 0x7FF) {
        c0 = 1;
        c2 = fraction == 0 ? 1 : 0;
    } else {
        c2 = 1;
    }
    setSlot(t, REG_FPC0, c0);
    setSlot(t, REG_FPC1, uint32_t(x >> 63));
    setSlot(t, REG_FPC2, c2);
    setSlot(t, REG_FPC3, c3);
}
