// The 28-byte environment and 108-byte save images of threads whose registers hold 80-bit
// values, in the 32-bit protected-mode layout.
#include "irConstructor/Sx86/X87ExtendedSubstitutes.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExtendedSlots.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"

#include <cfenv>
#include <initializer_list>

using namespace x87sub;

namespace {

typedef X86DataManagement M;

constexpr uint32_t kUpperOnes = 0xFFFF0000u;
// The images keep no instruction or operand pointers: these words carry a marker instead.
constexpr uint32_t kNoPointer = 0xDEADBEEFu;
constexpr uint32_t kInitialControlWord = 0x037F;
constexpr uint64_t kStackFaultBit = 1ull << 3;

// 3 empty, 2 special (infinity, NaN), 1 zero, 0 valid (denormals and unnormals too).
uint32_t tagOf(floatx80 x, bool inUse)
{
    if (!inUse)
        return 3;
    if (isInfinityOrNaN(x))
        return 2;
    return isZero(x) ? 1 : 0;
}

void writeEnvironment(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at)
{
    const uint32_t controlWord = kUpperOnes | (slot(t, block, REG_FPCW) & 0xF3FFu) |
                                 ((slot(t, block, REG_FPRM) << 10) & 0x0C00u);
    uint32_t statusWord = kUpperOnes | slot(t, block, REG_FPC0) << 8 | slot(t, block, REG_FPC1) << 9 |
                          slot(t, block, REG_FPC2) << 10 | top << 11 | slot(t, block, REG_FPC3) << 14;
    if (slot(t, block, REG_COMPTAG2) & kStackFaultBit)
        statusWord |= 0x40;
    const uint32_t inUse = slot(t, block, REG_FPTAG);
    uint32_t tagWord = kUpperOnes;
    for (unsigned p = 0; p < 8; ++p)
        tagWord |= tagOf(readExtendedRegister(t, p), (inUse >> p) & 1) << (2 * p);
    M::writeMemory32(controlWord, at);
    M::writeMemory32(statusWord, at + 4);
    M::writeMemory32(tagWord, at + 8);
    for (uint32_t offset = 12; offset < 28; offset += 4)
        M::writeMemory32(kNoPointer, at + offset);
}

} // namespace

void subst_fnstenv80(ThreadContext* t, BasicBlock* block)
{
    writeEnvironment(t, block, slot(t, block, REG_TEMP1) & 7, slot(t, block, REG_TEMP2));
}

// The save ends in the state FNINIT leaves: control word 0x037F, rounding to nearest (for the
// host too, so that double arithmetic after it rounds as the x87 state says), C0 to C3 clear.
void subst_fnsave80(ThreadContext* t, BasicBlock* block)
{
    const unsigned top = slot(t, block, REG_TEMP1) & 7;
    const uint32_t at = slot(t, block, REG_TEMP2);
    writeEnvironment(t, block, top, at);
    for (unsigned k = 0; k < 8; ++k) {
        const floatx80 x = readExtendedRegister(t, (top + k) & 7);
        M::writeMemoryExtended(x.low, x.high, at + 28 + 10 * k);
    }
    setSlot(t, REG_FPCW, kInitialControlWord);
    setSlot(t, REG_FPRM, 0);
    for (uint32_t c : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3})
        setSlot(t, c, 0);
    std::fesetround(FE_TONEAREST);
}

// The environment is already loaded (TOP among it); the registers follow it in the image.
void subst_frstor80(ThreadContext* t, BasicBlock* block)
{
    const uint32_t base = slot(t, block, REG_TEMP1) + 28;
    const unsigned top = slot(t, block, REG_FP_STACK_TOP) & 7;
    for (unsigned k = 0; k < 8; ++k) {
        floatx80 x;
        uint16_t signExponent = 0;
        M::readMemoryExtended(t, &x.low, &signExponent, base + 10 * k);
        x.high = signExponent;
        writeExtendedRegister(t, (k + top) & 7, x);
    }
}
