// Execution handlers for the direction flag, the time stamp, CPUID, segment register loads,
// the descriptor queries LAR, LSL, VERR and VERW, and the system-register stores.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86TrapCodes.h"
#include "irConstructor/Sx86/CpuidAnswers.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"

#include <signal.h>

void X86Interpreter::decodeSetDirectionFlag(uint8_t sub)
{
    if (sub != 0)
        tag |= kTagDirection;
    else
        tag &= ~kTagDirection;
}

void X86Interpreter::decodeReadTimeStamp(uint8_t)
{
    uint32_t low, high;
    readTimeBase(&low, &high);
    writeRegister(REG_EAX, low, false);
    writeRegister(REG_EDX, high, false);
}

void X86Interpreter::decodeCpuid(uint8_t)
{
    CpuidAnswer answer = cpuidAnswerFor(readRegister(REG_EAX));
    writeRegister(REG_EAX, answer.eax, false);
    writeRegister(REG_EBX, answer.ebx, false);
    writeRegister(REG_ECX, answer.ecx, false);
    writeRegister(REG_EDX, answer.edx, false);
    __sync_synchronize();
}

// x86 refuses CS as the target of MOV (#UD); a selector the segment cannot take is #GP, a
// segment not present #NP (#SS for SS). They are raised before the selector slot or the tag
// changes.
void X86Interpreter::decodeMovToSReg(uint8_t)
{
    RegisterID sreg = RegisterID(operands[0].value);
    uint32_t selector = getOperand(1, 0) & 0xFFFF;
    if (status != INTERPRETER_CONTINUE)
        return;
    if (sreg == REG_CS) {
        raiseFault(SIGILL, kTrapInvalidOpcode, ILL_ILLOPN, origPC);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    if (!loadCheckedSegment(sreg, selector))
        return;
    writeResult(selector, 0, false);
}

// The selector is checked and loaded; false after raising the fault that refused it. ES and DS
// keep their mark whatever the selector: blocks after the load are translated.
bool X86Interpreter::loadCheckedSegment(RegisterID sreg, uint32_t selector)
{
    if (!checkSegmentLoad(sreg, selector))
        return false;
    if (!loadSegmentRegister(sreg, selector)) {
        raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return false;
    }
    if (sreg == REG_ES || sreg == REG_DS)
        tag |= 1ull << (kTagSegmentShift + sreg - REG_ES);
    return true;
}

// POP Sreg: the selector is checked and loaded before the stack pointer moves, so a refused one
// leaves it as it was, as on x86.
void X86Interpreter::decodePopSegment(uint8_t)
{
    RegisterID sreg = RegisterID(operands[0].value);
    uint32_t top;
    uint32_t selector = popValue(readRegister(stackRegister()), &top) & 0xFFFF;
    if (status != INTERPRETER_CONTINUE || !loadCheckedSegment(sreg, selector))
        return;
    writeSlot(sreg, selector);
    writeRegister(stackRegister(), top, false);
}

// LDS, LES, LSS, LFS, LGS: the offset and then the selector from memory; the selector is checked
// and loaded before the register is written. A register operand has no far pointer: #UD.
void X86Interpreter::decodeLoadFarPointer(uint8_t sub)
{
    if (operands[1].kind != OPERAND_ADDRESS) {
        raiseFault(SIGILL, kTrapInvalidOpcode, ILL_ILLOPN, origPC);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    const RegisterID sreg = RegisterID(sub);
    const uint32_t at = operands[1].value;
    const uint32_t offset = readFromAddress(0, operandSize, at, segment);
    const uint32_t selector = readFromAddress(0, 16, at + operandSize / 8, segment) & 0xFFFF;
    if (status != INTERPRETER_CONTINUE || !loadCheckedSegment(sreg, selector))
        return;
    writeSlot(sreg, selector);
    writeResult(offset, 0, false);
}

// LAR and LSL load the destination (its low half for a 16-bit operand) only when ZF is set.
void X86Interpreter::decodeLoadAccessRights(uint8_t)
{
    uint32_t rights = 0;
    const bool found = accessRightsOfSelector(owner, getOperand(1, 0) & 0xFFFF, &rights);
    if (found)
        writeResult(rights, 0, false);
    writeSlot(REG_ZF, found ? 1 : 0);
}

void X86Interpreter::decodeLoadSegmentLimit(uint8_t)
{
    uint32_t limit = 0;
    const bool found = segmentLimitOfSelector(owner, getOperand(1, 0) & 0xFFFF, &limit);
    if (found)
        writeResult(limit, 0, false);
    writeSlot(REG_ZF, found ? 1 : 0);
}

void X86Interpreter::decodeVerifyRead(uint8_t)
{
    writeSlot(REG_ZF, selectorVerifiesForRead(owner, getOperand(0, 0) & 0xFFFF) ? 1 : 0);
}

void X86Interpreter::decodeVerifyWrite(uint8_t)
{
    writeSlot(REG_ZF, selectorVerifiesForWrite(owner, getOperand(0, 0) & 0xFFFF) ? 1 : 0);
}

// SGDT and SIDT: the limit and base x86 Linux shows user mode.
void X86Interpreter::decodeStoreTableRegister(uint8_t table)
{
    if (operands[0].kind != OPERAND_ADDRESS)
        illegalInstruction();
    const ShownTableRegister shown = shownTableRegister(table);
    storeResult(operands[0].value, shown.limit, 16, segment);
    if (status == INTERPRETER_CONTINUE)
        storeResult(operands[0].value + 2, shown.base, 32, segment);
}

// SMSW, STR and SLDT: the whole operand size into a register, the low 16 bits into memory.
void X86Interpreter::decodeStoreSystemWord(uint8_t which)
{
    const uint32_t value = shownSystemWord(owner, which);
    if (operands[0].kind == OPERAND_ADDRESS)
        storeResult(operands[0].value, value & 0xFFFF, 16, segment);
    else
        writeResult(value, 0, false);
}
