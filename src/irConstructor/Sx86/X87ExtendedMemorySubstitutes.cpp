// 80-bit loads and stores of the extended, 64- and 16-bit integer and packed-decimal formats,
// and FCMOVcc. The memory ones run with signals delivered as they come: a fault restarts the
// instruction.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExtendedCallOuts.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace x87sub;

namespace {

typedef X86DataManagement M;

constexpr uint64_t kInteger64Indefinite = 0x8000000000000000ull;
constexpr uint16_t kInteger16Indefinite = 0x8000;
constexpr uint8_t kDecimalIndefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
constexpr uint64_t kDecimalLimit = 1000000000000000000ull; // 10^18

unsigned top(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP1) & 7; }
uint32_t address(ThreadContext* t, BasicBlock* block) { return slot(t, block, REG_TEMP2); }

uint64_t powerOfTen(unsigned k)
{
    uint64_t p = 1;
    while (k--)
        p *= 10;
    return p;
}

} // namespace

// Any bit pattern, unnormals and pseudo-NaNs included, goes in as it is.
void subst_fldExtended80(ThreadContext* t, BasicBlock* block)
{
    floatx80 value;
    uint16_t signExponent = 0;
    M::readMemoryExtended(t, &value.low, &signExponent, address(t, block));
    value.high = signExponent;
    writeExtendedRegister(t, top(t, block), value);
}

void subst_fstpExtended80(ThreadContext* t, BasicBlock* block)
{
    const floatx80 x = readExtendedRegister(t, top(t, block));
    M::writeMemoryExtended(x.low, x.high, address(t, block));
}

// Only infinities and NaNs raise the invalid flag; other values out of range store the
// indefinite quietly.
void subst_fistp64_80(ThreadContext* t, BasicBlock* block)
{
    const floatx80 x = readExtendedRegister(t, top(t, block));
    if (isInfinityOrNaN(x))
        setSlot(t, REG_FPIE, 1);
    M::writeMemory64(uint64_t(extendedToInt64Saturated(x, threadRoundingMode(t))), address(t, block));
}

void subst_fist16_80(ThreadContext* t, BasicBlock* block)
{
    const int32_t n = floatx80_to_int32(readExtendedRegister(t, top(t, block)), threadRoundingMode(t));
    const uint16_t stored = (n >= -32768 && n <= 32767) ? uint16_t(n) : kInteger16Indefinite;
    M::writeMemory16(stored, address(t, block));
}

// Digits above 9 are not checked: they enter the sum with their value. A negative zero stays
// negative, as the x87 loads it.
void subst_fbld80(ThreadContext* t, BasicBlock* block)
{
    uint8_t bytes[10];
    M::readMemory10Bytes(t, bytes, address(t, block));
    uint64_t v = 0;
    for (unsigned k = 0; k < 9; ++k)
        v += uint64_t(bytes[k] & 15) * powerOfTen(2 * k) + uint64_t(bytes[k] >> 4) * powerOfTen(2 * k + 1);
    const bool negative = (bytes[9] & 0x80) != 0;
    floatx80 value = int64_to_floatx80(negative ? -int64_t(v) : int64_t(v));
    if (negative && v == 0)
        value.high = 0x8000;
    writeExtendedRegister(t, top(t, block), value);
}

// The range is judged after rounding: a value that rounds to 10^18 has no 18-digit image and
// stores the indefinite, as an x87 does.
void subst_fbstp80(ThreadContext* t, BasicBlock* block)
{
    const floatx80 x = readExtendedRegister(t, top(t, block));
    const uint32_t at = address(t, block);
    const floatx80 limit = {0xDE0B6B3A76400000ull, 0x403A};
    floatx80 magnitude = x;
    magnitude.high &= 0x7FFF;
    int64_t n = isInfinityOrNaN(x) ? 0 : floatx80_to_int64(x, threadRoundingMode(t));
    uint64_t digits = n < 0 ? uint64_t(-n) : uint64_t(n);
    if (isInfinityOrNaN(x) || !floatx80_lt(magnitude, limit) || digits >= kDecimalLimit) {
        M::writeMemory10Bytes(kDecimalIndefinite, at);
        return;
    }
    uint8_t bytes[10] = {};
    bytes[9] = signOf(x) ? 0x80 : 0;
    for (int k = 8; k >= 0; --k) {
        const uint64_t p = powerOfTen(2 * unsigned(k) + 1), q = powerOfTen(2 * unsigned(k));
        const uint64_t hi = digits / p;
        digits -= hi * p;
        const uint64_t lo = digits / q;
        digits -= lo * q;
        bytes[k] = uint8_t((hi & 0xFF) << 4 | (lo & 0xFF));
    }
    M::writeMemory10Bytes(bytes, at);
}

// Both 64-bit words of ST(i) are copied, whatever they hold.
void subst_fcmov80(ThreadContext* t, BasicBlock* block)
{
    beginDeferred(t);
    if (slot(t, block, REG_TEMP3) == 1) {
        const unsigned to = top(t, block);
        const unsigned from = (to + slot(t, block, REG_TEMP2)) & 7;
        for (unsigned w = 0; w < 4; ++w)
            t->registerBlock[x87RegisterId(to) + w] = t->registerBlock[x87RegisterId(from) + w];
    }
    finishDeferred(t);
}
