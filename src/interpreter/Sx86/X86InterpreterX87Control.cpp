// x87 control state: the rounding mode of the host, FNINIT, FNCLEX, FLDCW, FNSTCW, FLDENV, FNSTSW,
// FDECSTP, FINCSTP and FFREE, and the #MF that waiting x87 instructions raise.
#include "interpreter/Sx86/X86Interpreter.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "interpreter/Sx86/X86TrapCodes.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X87EnvironmentImage.h"
#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "platform/HostRounding.h"

namespace {

constexpr uint32_t kInitialControlWord = 0x37F;
constexpr uint8_t kStatusWordToMemory = 31;
constexpr uint8_t kStatusWordToAx = 3;
constexpr uint8_t kPop = 0x80;

} // namespace

// Host arithmetic of the double variants rounds as the subject asked. Set by one mtfsfi: a
// signal that steps this thread to its next precise point may land here.
void X86Interpreter::setFpuRM(unsigned rm)
{
    if (rm > 3) {
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\tError: Unknown rm %d\n",
                                         "void X86Interpreter::setFpuRM(FloatRoundType)", int(rm));
        return;
    }
    setHostRoundingFromX87(rm);
    writeSlot(REG_FPRM, rm);
}

void X86Interpreter::decode_fninit(uint8_t)
{
    writeSlot(REG_FPCW, kInitialControlWord);
    setX87ConditionCodes(0, 0, 0, 0);
    tag &= ~kTagStackFault;
    writeSlot(REG_FPIE, 0);
    writeSlot(REG_FPDE, 0);
    x87flags::clearHostFlags();
    setX87Top(0);
    static const RegisterID kPointers[] = {REG_FP_OPTR_OFFSET, REG_FP_OPTR_SEL,
                                           REG_FP_IPTR_OFFSET, REG_FP_IPTR_SEL,
                                           REG_FP_LASTOPCODE};
    for (RegisterID r : kPointers)
        writeSlot(r, 0);
    for (unsigned i = 0; i < 8; ++i) {
        setX87RegisterValid(i, false);
        leaveExtendedPrecisionIfStackEmpty();
    }
    tag &= ~(0xFFull << kTagShadowShift);
    writeSlot(REG_FPTAG, 0xFFFF);
    setFpuRM(0);
}

// The exception flags and the stack fault go; the condition codes and TOP stay.
void X86Interpreter::decode_fnclex(uint8_t)
{
    writeSlot(REG_FPIE, 0);
    writeSlot(REG_FPDE, 0);
    x87flags::clearHostFlags();
    tag &= ~kTagStackFault;
}

void X86Interpreter::decode_fldcw(uint8_t)
{
    uint32_t word = getOperand(1, 0) & 0xFFFF;
    setFpuRM((word >> 10) & 3);
    writeSlot(REG_FPCW, word);
}

// The stored control word carries the current rounding control in bits 10 and 11.
void X86Interpreter::decode_fnstcw(uint8_t)
{
    uint32_t word = (readRegister(REG_FPCW) & ~0xC00u) | (roundingControl() << 10);
    writeResult(word & 0xFFFF, 1, false);
}

void X86Interpreter::loadStatusWord(uint32_t word)
{
    const uint32_t kept = x87flags::loadFlags(word);
    writeSlot(REG_FPIE, kept & 1);
    writeSlot(REG_FPDE, (kept >> 1) & 1);
    setX87ConditionCodes((word >> 14) & 1, (word >> 10) & 1, (word >> 9) & 1, (word >> 8) & 1);
    setX87Top((word >> 11) & 7);
    tag = (word & 0x40) ? (tag | kTagStackFault) : (tag & ~kTagStackFault);
}

// Tag 3 is empty; every other tag marks the register valid. No precision switch happens here.
void X86Interpreter::loadTagWord(uint32_t word)
{
    for (unsigned p = 0; p < 8; ++p)
        setX87RegisterValid(p, ((word >> (2 * p)) & 3) != 3);
}

// The 16-bit layout has no opcode field.
void X86Interpreter::loadEnvironment(uint32_t address, bool setTagSlot)
{
    const x87sub::ImageLayout layout = x87ImageLayout();
    const bool narrow = layout.fieldBytes == 2;
    auto field = [&](unsigned k) {
        const uint32_t at = address + layout.fieldOffset(k);
        return narrow ? uint32_t(readSubjectU16(at)) : readSubjectU32(at);
    };
    uint32_t control = field(0) & 0xFFFF;
    writeSlot(REG_FPCW, control);
    setFpuRM((control >> 10) & 3);
    loadStatusWord(field(1));
    uint32_t tagWord = field(2) & 0xFFFF;
    if (setTagSlot)
        writeSlot(REG_FPTAG, tagWord);
    loadTagWord(tagWord);
    writeSlot(REG_FP_IPTR_OFFSET, field(3));
    writeSlot(REG_FP_IPTR_SEL, field(4) & 0xFFFF);
    writeSlot(REG_FP_LASTOPCODE, narrow ? 0 : field(4) >> 16);
    writeSlot(REG_FP_OPTR_OFFSET, field(5));
    writeSlot(REG_FP_OPTR_SEL, field(6) & 0xFFFF);
}

void X86Interpreter::decode_fldenv(uint8_t)
{
    loadEnvironment(applyOperandSegment(1), true);
}

void X86Interpreter::decode_fstsw_select(uint8_t subOperation)
{
    if (subOperation == kStatusWordToMemory)
        writeResult(x87StatusWord(), 1, false);
    else if (subOperation == kStatusWordToAx)
        writeRegister(REG_AX, x87StatusWord(), false);
    else
        ErrorReporterTamber::reportError(SEVERITY_FATAL, ERROR_TYPE_GENERAL,
                                         "%s\terrrm, unimplemented parameter case: %d\n",
                                         "void X86Interpreter::decode_fstsw_select(u8int)",
                                         int(subOperation));
}

// Both clear C1, as FFREE does, and as in generated code.
void X86Interpreter::decode_fdecstp(uint8_t)
{
    setX87Top(x87Top() - 1);
    writeSlot(REG_FPC1, 0);
}

void X86Interpreter::decode_fincstp(uint8_t)
{
    setX87Top(x87Top() + 1);
    writeSlot(REG_FPC1, 0);
}

void X86Interpreter::decodeFreeX87Register(uint8_t subOperation)
{
    unsigned physical = (x87Top() + stIndex[1]) & 7;
    setX87RegisterValid(physical, false);
    tag &= ~(1ull << (kTagShadowShift + physical));
    leaveExtendedPrecisionIfStackEmpty();
    if (subOperation & kPop) {
        if (x87Extended())
            popExtended(false);
        else
            popDouble(false);
    }
    writeSlot(REG_FPC1, 0);
}

// Every x87 instruction waits for the x87 but the no-wait control forms; so do FWAIT and the
// MMX instructions, which share its registers.
bool X86Interpreter::x87WaitingInstruction() const
{
    if (opcode == 0x9B)
        return true;
    if (opcode == 0x0F)
        return instructionId == X86I_EMMS || instructionId == X86I_MOVD ||
               instructionId == X86I_MOVQ ||
               (instructionId >= X86I_FIRST_MMX && instructionId <= X86I_LAST_MMX);
    if ((opcode & 0xF8) != 0xD8)
        return false;
    switch (instructionId) {
    case X86I_FNINIT:
    case X86I_FNCLEX:
    case X86I_FNSTCW:
    case X86I_FNSTSW:
    case X86I_FNSTENV:
    case X86I_FNSAVE:
        return false;
    default:
        return true;
    }
}

// x86 raises an exception that an earlier x87 instruction flagged and the control word leaves
// unmasked (#MF) before the next waiting instruction runs; the flags stay set. Linux reports
// it as SIGFPE at that instruction. With every exception masked an x87 instruction pays one
// slot read.
bool X86Interpreter::raisePendingX87Exception()
{
    if (!x87WaitingInstruction())
        return false;
    const uint32_t control = readRegister(REG_FPCW);
    if ((control & 0x3F) == 0x3F)
        return false;
    const uint32_t pending = x87StatusWord() & ~control & 0x3F;
    if (pending == 0)
        return false;
    raiseFault(SIGFPE, kTrapMathFault, x87flags::faultCode(pending), origPC);
    return true;
}
