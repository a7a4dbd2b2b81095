// The x87 register stack: the eight physical registers in the register file (doubles or 80-bit
// values by the precision bit of the tag), TOP, the valid and integer-shadow masks in the tag,
// pushes and pops, the status word and the compare into EFLAGS.
#include "interpreter/Sx86/X86Interpreter.h"

#include "irConstructor/Sx86/X87ExceptionFlags.h"

#include "interpreter/Sx86/X87Values.h"
#include "subjectMachineStateManager/common/SwapMode.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <string.h>

namespace {

// Keeps the x87 stack as eight physical registers in the register block, with a tag that holds
// TOP, a valid bit and an integer-shadow bit per register, and the stack-fault bit. Pushes step
// TOP down and mark the register valid; pops step it up and mark it empty. The slot writers drop
// the shadow bit but leave the valid bit to their callers. C1 after a push is the caller's work
// too, guided by the returned flag. A register spans four slot numbers, so REG_FP0 + 12 is
// physical register 3.
unsigned physicalOf(RegisterID slot)
{
    return (unsigned(slot) - REG_FP0) / 4 & 7;
}

} // namespace

unsigned X86Interpreter::x87Top() const
{
    return unsigned(tag >> kTagTopShift) & 7;
}

void X86Interpreter::setX87Top(unsigned top)
{
    // The mask makes the stack circular: a pop at TOP 7 passes 8 and TOP becomes 0.
    tag = (tag & ~(7ull << kTagTopShift)) | (uint64_t(top & 7) << kTagTopShift);
}

RegisterID X86Interpreter::x87StackSlot(unsigned i) const
{
    // With TOP 6, ST(3) is physical register 1, since 9 & 7 is 1.
    return x87RegisterId((x87Top() + i) & 7);
}

bool X86Interpreter::x87RegisterValid(unsigned physical) const
{
    return (tag >> (kTagValidShift + (physical & 7))) & 1;
}

void X86Interpreter::setX87RegisterValid(unsigned physical, bool valid)
{
    uint64_t bit = 1ull << (kTagValidShift + (physical & 7));
    tag = valid ? (tag | bit) : (tag & ~bit);
}

double X86Interpreter::readDoubleSlot(RegisterID slot)
{
    return x87::fromBits(loadRegisterSlotPair(owner->registerBlock, slot));
}

void X86Interpreter::writeDoubleSlot(RegisterID slot, double value)
{
    // A new value makes the exact integer kept for the old one stale, so decode_fistp64 must no
    // longer find its shadow bit set.
    tag &= ~(1ull << (kTagShadowShift + physicalOf(slot)));
    storeRegisterSlotPair(owner->registerBlock, slot, x87::toBits(value));
}

// The significand in the first 8 bytes, the sign and exponent in the next 2, each in the
// register file's byte order.
floatx80 X86Interpreter::readExtendedSlot(RegisterID slot)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&owner->registerBlock[slot]);
    uint16_t signExponent;
    memcpy(&signExponent, bytes + 8, sizeof signExponent);
    // This swap has to mirror the one in writeExtendedSlot, or the two bytes of sign and exponent
    // come back exchanged.
    if (swapModeReversesBytes())
        signExponent = __builtin_bswap16(signExponent);
    return floatx80{loadRegisterSlotPair(owner->registerBlock, slot), signExponent};
}

void X86Interpreter::writeExtendedSlot(RegisterID slot, floatx80 value)
{
    tag &= ~(1ull << (kTagShadowShift + physicalOf(slot)));
    storeRegisterSlotPair(owner->registerBlock, slot, value.low);
    uint16_t signExponent = value.high;
    if (swapModeReversesBytes())
        signExponent = __builtin_bswap16(signExponent);
    memcpy(reinterpret_cast<uint8_t*>(&owner->registerBlock[slot]) + 8, &signExponent,
           sizeof signExponent);
}

uint64_t X86Interpreter::readIntegerShadow(RegisterID slot)
{
    // The integer means something only while the register's shadow bit is set, which the caller
    // has to check.
    return loadRegisterSlotPair(owner->registerBlock, REG_FP_INT_0_L + 2 * physicalOf(slot));
}

double X86Interpreter::readTopDouble()
{
    return readDoubleSlot(x87StackSlot(0));
}

// ST(0) holds the result and is in use, also after a stack underflow (the indefinite), as on
// an x87.
void X86Interpreter::writeTopDouble(double value)
{
    setX87RegisterValid(x87Top(), true);
    writeDoubleSlot(x87StackSlot(0), value);
}

floatx80 X86Interpreter::readTopExtended()
{
    return readExtendedSlot(x87StackSlot(0));
}

void X86Interpreter::writeTopExtended(floatx80 value)
{
    setX87RegisterValid(x87Top(), true);
    writeExtendedSlot(x87StackSlot(0), value);
}

// A push onto a valid register is a stack overflow: the indefinite value goes in instead.
bool X86Interpreter::pushDouble(double value)
{
    // At TOP 0 the unsigned subtraction wraps and the mask gives 7.
    unsigned t = (x87Top() - 1) & 7;
    bool fits = !x87RegisterValid(t);
    if (!fits) {
        tag |= kTagStackFault;
        value = x87::fromBits(x87::kDoubleIndefinite);
    }
    writeDoubleSlot(x87RegisterId(t), value);
    setX87RegisterValid(t, true);
    // TOP moves after an overflow as well; the false result lets the caller set C1.
    setX87Top(t);
    return fits;
}

bool X86Interpreter::pushExtended(floatx80 value)
{
    unsigned t = (x87Top() - 1) & 7;
    bool fits = !x87RegisterValid(t);
    if (!fits) {
        tag |= kTagStackFault;
        value = x87::kExtendedIndefinite;
    }
    writeExtendedSlot(x87RegisterId(t), value);
    setX87RegisterValid(t, true);
    setX87Top(t);
    return fits;
}

bool X86Interpreter::pushInteger64(int64_t value)
{
    if (x87Extended())
        return pushExtended(int64_to_floatx80(value));
    // A double cannot hold each integer above 2^53: 2^53 + 1 becomes 2^53 under rounding to
    // nearest. The shadow therefore keeps all 64 bits.
    bool fits = pushDouble(double(value));
    if (fits) {
        unsigned t = x87Top();
        storeRegisterSlotPair(owner->registerBlock, REG_FP_INT_0_L + 2 * t, uint64_t(value));
        // Set only after pushDouble, whose slot write clears this bit. After an overflow the
        // register holds the indefinite, so no shadow is recorded.
        tag |= 1ull << (kTagShadowShift + t);
    }
    return fits;
}

double X86Interpreter::popDouble(bool read)
{
    // A caller that has already used ST(0) passes false and gets 0.0, which is not the register's
    // value.
    double value = read ? readTopDouble() : 0.0;
    unsigned t = x87Top();
    // Popping an empty register records the fault but still advances TOP.
    if (!x87RegisterValid(t))
        tag |= kTagStackFault;
    setX87RegisterValid(t, false);
    tag &= ~(1ull << (kTagShadowShift + t));
    leaveExtendedPrecisionIfStackEmpty();
    setX87Top(t + 1);
    return value;
}

floatx80 X86Interpreter::popExtended(bool read)
{
    floatx80 value = read ? readTopExtended() : floatx80{0, 0};
    unsigned t = x87Top();
    if (!x87RegisterValid(t))
        tag |= kTagStackFault;
    setX87RegisterValid(t, false);
    // The valid bit is cleared first, so the popped register no longer counts as in use here; its
    // value was read out earlier.
    leaveExtendedPrecisionIfStackEmpty();
    setX87Top(t + 1);
    return value;
}

// A stack fault is an invalid operation too.
uint16_t X86Interpreter::x87StatusWord()
{
    const bool stackFault = (tag & kTagStackFault) != 0;
    // The fault is merged in here because the pushes and pops set only the tag bit, not REG_FPIE.
    const uint32_t exceptions = x87flags::statusExceptionBits(
        readRegister(REG_FPIE) | (stackFault ? 1 : 0), readRegister(REG_FPDE), readRegister(REG_FPCW));
    // C3 goes to bit 14, TOP to bits 11 to 13, and C2, C1 and C0 to bits 10, 9 and 8. With TOP 7,
    // C3 set and all else clear the word is 0x7800.
    return uint16_t((readRegister(REG_FPC3) & 1) << 14 | x87Top() << 11 |
                    (readRegister(REG_FPC2) & 1) << 10 | (readRegister(REG_FPC1) & 1) << 9 |
                    (readRegister(REG_FPC0) & 1) << 8 | (stackFault ? x87flags::kStackFault : 0) |
                    exceptions);
}

void X86Interpreter::setX87ConditionCodes(uint32_t c3, uint32_t c2, uint32_t c1, uint32_t c0)
{
    writeSlot(REG_FPC3, c3);
    writeSlot(REG_FPC2, c2);
    writeSlot(REG_FPC1, c1);
    writeSlot(REG_FPC0, c0);
}

unsigned X86Interpreter::roundingControl()
{
    // The current mode is kept in REG_FPRM, and storeEnvironment puts it into bits 10 and 11 of
    // the control word it stores. 0 is nearest even, 1 down, 2 up and 3 toward zero.
    return readRegister(REG_FPRM) & 3;
}

unsigned X86Interpreter::precisionControl()
{
    return (readRegister(REG_FPCW) >> 8) & 3;
}

namespace {

struct CompareFlags {
    uint32_t zf, pf, cf;
};

} // namespace

void X86Interpreter::compareDoublesToEflags(double a, double b)
{
    // A NaN fails all three comparisons and so reaches the last case, unordered, with ZF, PF and
    // CF set. Zeros of opposite sign compare equal.
    CompareFlags f = a > b ? CompareFlags{0, 0, 0} : a < b ? CompareFlags{0, 0, 1}
                   : a == b ? CompareFlags{1, 0, 0} : CompareFlags{1, 1, 1};
    writeSlot(REG_SF, 0);
    writeSlot(REG_AF, 0);
    writeSlot(REG_OF, 0);
    writeSlot(REG_ZF, f.zf);
    writeSlot(REG_PF, f.pf);
    writeSlot(REG_CF, f.cf);
}

void X86Interpreter::compareExtendedToEflags(floatx80 a, floatx80 b)
{
    bool unordered = floatx80_is_nan(a) || floatx80_is_nan(b) || x87::isUnsupported(a) || x87::isUnsupported(b);
    // Unordered is decided first, so the comparisons below see only ordered values, and what is
    // neither less nor equal must be greater.
    CompareFlags f = unordered ? CompareFlags{1, 1, 1}
                   : floatx80_lt(a, b) ? CompareFlags{0, 0, 1}
                   : floatx80_eq(a, b) ? CompareFlags{1, 0, 0} : CompareFlags{0, 0, 0};
    // Ordered operands: a denormal one is the denormal-operand exception, as for FCOM.
    if (!unordered && (x87::isDenormalExtended(a) || x87::isDenormalExtended(b)))
        writeSlot(REG_FPDE, 1);
    writeSlot(REG_SF, 0);
    writeSlot(REG_AF, 0);
    writeSlot(REG_OF, 0);
    writeSlot(REG_ZF, f.zf);
    writeSlot(REG_PF, f.pf);
    writeSlot(REG_CF, f.cf);
}
