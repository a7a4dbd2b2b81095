// Execution handlers for the direction flag, the time stamp, CPUID, segment register loads and
// the descriptor queries LAR, VERR and VERW.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86TrapCodes.h"
#include "irConstructor/Sx86/CpuidAnswers.h"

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

// x86 refuses CS as the target of MOV (#UD); a selector without a descriptor is #GP. Both are
// raised before the selector slot or the tag changes.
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
    if (!loadSegmentRegister(sreg, selector)) {
        raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    writeResult(selector, 0, false);
    // ES and DS keep their mark whatever the selector: blocks after the load are translated.
    if (sreg == REG_ES || sreg == REG_DS)
        tag |= 1ull << (kTagSegmentShift + sreg - REG_ES);
}

void X86Interpreter::decodeLoadAccessRights(uint8_t)
{
    uint32_t f = readDescriptorAccessWord(getOperand(1, 0) & 0xFFFF);
    if (f != 0) {
        uint32_t rights = ((f << 9) & 0xC00) | (((f ^ 8) << 6) & 0x200) |
                          (((f ^ 32) << 10) & 0x8000) | 0x7000;
        if (operandSize == 32)
            rights |= ((f << 22) & 0x400000) | ((f << 19) & 0x800000) | ((f << 14) & 0x100000);
        writeResult(rights, 0, false);
    }
    writeSlot(REG_ZF, f != 0 ? 1 : 0);
}

void X86Interpreter::decodeVerifyRead(uint8_t)
{
    uint32_t f = readDescriptorAccessWord(getOperand(0, 0) & 0xFFFF);
    bool executeOnly = (f & 4) && (f & 8);
    writeSlot(REG_ZF, f != 0 && !executeOnly ? 1 : 0);
}

void X86Interpreter::decodeVerifyWrite(uint8_t)
{
    uint32_t f = readDescriptorAccessWord(getOperand(0, 0) & 0xFFFF);
    writeSlot(REG_ZF, f != 0 && !(f & 4) && !(f & 8) ? 1 : 0);
}
