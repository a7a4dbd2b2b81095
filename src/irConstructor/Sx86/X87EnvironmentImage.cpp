// The environment image of FNSTENV and FNSAVE.
#include "irConstructor/Sx86/X87EnvironmentImage.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "platform/HostRounding.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <initializer_list>

namespace x87sub {

namespace {

constexpr uint32_t kUpperOnes = 0xFFFF0000u;
// The images keep no instruction or operand pointers: these words carry a marker instead.
constexpr uint32_t kNoPointer = 0xDEADBEEFu;
constexpr uint32_t kInitialControlWord = 0x037F;
constexpr uint32_t kAllExceptionMasks = 0x3F;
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

} // namespace

void writeEnvironmentImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                           const floatx80 (&registers)[8])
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
        tagWord |= tagOf(registers[p], (inUse >> p) & 1) << (2 * p);
    X86DataManagement::writeMemory32(controlWord, at);
    X86DataManagement::writeMemory32(statusWord, at + 4);
    X86DataManagement::writeMemory32(tagWord, at + 8);
    for (uint32_t offset = 12; offset < 28; offset += 4)
        X86DataManagement::writeMemory32(kNoPointer, at + offset);
}

void writeSaveImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                    const floatx80 (&registers)[8])
{
    writeEnvironmentImage(t, block, top, at, registers);
    for (unsigned k = 0; k < 8; ++k) {
        const floatx80 x = registers[(top + k) & 7];
        X86DataManagement::writeMemoryExtended(x.low, x.high, at + 28 + 10 * k);
    }
}

floatx80 readSavedRegister(ThreadContext* t, uint32_t base, unsigned k)
{
    floatx80 x;
    uint16_t signExponent = 0;
    X86DataManagement::readMemoryExtended(t, &x.low, &signExponent, base + 10 * k);
    x.high = signExponent;
    return x;
}

void resetAfterSave(ThreadContext* t)
{
    setSlot(t, REG_FPCW, kInitialControlWord);
    setSlot(t, REG_FPRM, 0);
    for (uint32_t c : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3})
        setSlot(t, c, 0);
    setHostRoundingFromX87(0);
}

void maskExceptionsAfterEnvironment(ThreadContext* t, BasicBlock* block)
{
    setSlot(t, REG_FPCW, (slot(t, block, REG_FPCW) | kAllExceptionMasks) & 0xFFFF);
}

} // namespace x87sub
