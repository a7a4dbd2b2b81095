// The environment image of FNSTENV and FNSAVE.
#include "irConstructor/Sx86/X87EnvironmentImage.h"

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "irConstructor/Sx86/X87SubstituteSupport.h"
#include "platform/HostRounding.h"
#include "subjectMachineStateManager/common/RegisterID.h"

#include <initializer_list>

namespace x87sub {

namespace {

// In the 32-bit layout, a control word of 0x037F goes to memory as 0xFFFF037F.
constexpr uint32_t kUpperOnes = 0xFFFF0000u;
// The images keep no instruction or operand pointers: these words carry a marker instead.
constexpr uint32_t kNoPointer = 0xDEADBEEFu;
constexpr uint32_t kInitialControlWord = 0x037F;
constexpr uint32_t kAllExceptionMasks = 0x3F;
// Bit of REG_COMPTAG2 that records a stack fault; the image shows it as status bit 6 and as
// invalid.
constexpr uint64_t kStackFaultBit = 1ull << 3;

} // namespace

uint32_t tagOf(floatx80 x, bool inUse)
{
    if (!inUse)
        return 3;
    // The sign is masked off, so -0 is tagged zero as +0 is.
    const unsigned exponent = x.high & 0x7FFFu;
    if (exponent == 0 && x.low == 0)
        return 1;
    // Bit 63 is the explicit integer bit: 1.0 (0x3FFF, 0x8000000000000000) is valid, while the
    // same exponent with bit 63 clear is special.
    const bool normal = exponent != 0 && exponent != 0x7FFFu && (x.low >> 63) != 0;
    return normal ? 0 : 2;
}

void writeEnvironmentImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                           ImageLayout layout, const floatx80 (&registers)[8])
{
    // The rounding field comes from REG_FPRM, whatever bits 10 and 11 of REG_FPCW hold: 0x037F
    // with REG_FPRM 3 gives 0x0F7F.
    const uint32_t controlWord = (slot(t, block, REG_FPCW) & 0xF3FFu) | ((slot(t, block, REG_FPRM) << 10) & 0x0C00u);
    const uint32_t stackFault = (slot(t, block, REG_COMPTAG2) & kStackFaultBit) ? 1 : 0;
    // The C0 to C3 slots are shifted in unmasked, so each must hold 0 or 1. A stack fault also
    // counts as invalid: with TOP 7, control word 0x037F and no other flag, the word is 0x3841.
    const uint32_t statusWord = slot(t, block, REG_FPC0) << 8 | slot(t, block, REG_FPC1) << 9 |
                                slot(t, block, REG_FPC2) << 10 | top << 11 | slot(t, block, REG_FPC3) << 14 |
                                stackFault << 6 |
                                x87flags::statusExceptionBits(slot(t, block, REG_FPIE) | stackFault,
                                                              slot(t, block, REG_FPDE), controlWord);
    const uint32_t inUse = slot(t, block, REG_FPTAG);
    uint32_t tagWord = 0;
    // Tags go by physical register, not by ST number: if only register 7 is in use and holds 1.0,
    // the tag word is 0x3FFF.
    for (unsigned p = 0; p < 8; ++p)
        tagWord |= tagOf(registers[p], (inUse >> p) & 1) << (2 * p);
    const uint32_t fields[7] = {controlWord, statusWord, tagWord, kNoPointer, kNoPointer, kNoPointer, kNoPointer};
    for (unsigned k = 0; k < 7; ++k) {
        // The 16-bit layout keeps the low half of each field, so the pointer marker shrinks to
        // 0xBEEF.
        if (layout.fieldBytes == 2)
            X86DataManagement::writeMemory16(fields[k] & 0xFFFF, at + layout.fieldOffset(k));
        else
            X86DataManagement::writeMemory32(k < 3 ? kUpperOnes | fields[k] : fields[k], at + layout.fieldOffset(k));
    }
}

void writeSaveImage(ThreadContext* t, BasicBlock* block, unsigned top, uint32_t at,
                    ImageLayout layout, const floatx80 (&registers)[8])
{
    writeEnvironmentImage(t, block, top, at, layout, registers);
    for (unsigned k = 0; k < 8; ++k) {
        // Stack order wraps round the physical registers: with TOP 6, ST(3) is register 1, stored
        // at offset 28 + 30 = 58 in the 32-bit layout.
        const floatx80 x = registers[(top + k) & 7];
        X86DataManagement::writeMemoryExtended(x.low, x.high, at + layout.environmentBytes() + 10 * k);
    }
}

ImageLayout plantedLayout(ThreadContext* t, BasicBlock* block)
{
    return imageLayout(slot(t, block, REG_TEMP3) != 0);
}

floatx80 readSavedRegister(ThreadContext* t, uint32_t base, unsigned k)
{
    floatx80 x;
    uint16_t signExponent = 0;
    X86DataManagement::readMemoryExtended(t, &x.low, &signExponent, base + 10 * k);
    x.high = signExponent;
    return x;
}

void readSavedRegisters(ThreadContext* t, uint32_t base, floatx80 (&registers)[8])
{
    // Entry k is ST(k), unlike the arrays the writers take, so the caller must add TOP to find the
    // physical register.
    for (unsigned k = 0; k < 8; ++k)
        registers[k] = readSavedRegister(t, base, k);
}

// Must run after the image is written, because it overwrites the control word and flags that the
// image reports.
void resetAfterSave(ThreadContext* t)
{
    setSlot(t, REG_FPCW, kInitialControlWord);
    setSlot(t, REG_FPRM, 0);
    for (uint32_t c : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPDE})
        setSlot(t, c, 0);
    // The host's sticky bits are merged into each status word built here, so clearing the slots
    // alone would let old flags reappear.
    x87flags::clearHostFlags();
    setHostRoundingFromX87(0);
}

void maskExceptionsAfterEnvironment(ThreadContext* t, BasicBlock* block)
{
    // REG_FPRM stays as it is, so rounding does not change: 0x0372 becomes 0x037F.
    setSlot(t, REG_FPCW, (slot(t, block, REG_FPCW) | kAllExceptionMasks) & 0xFFFF);
}

} // namespace x87sub
