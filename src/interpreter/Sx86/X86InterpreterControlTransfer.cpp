// Execution handlers of the control transfers: conditional and unconditional jumps, JECXZ,
// near and far calls and returns, and IRET. Near transfers count the block they reach; far
// ones and IRET change CS and go on without counting.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86TrapCodes.h"
#include "irConstructor/Sx86/X86DescriptorImages.h"

#include <signal.h>

namespace {


} // namespace

RegisterID X86Interpreter::stackRegister() const
{
    return (tag & kTagStack16) ? REG_SP : REG_ESP;
}

uint32_t X86Interpreter::codeSegmentBase()
{
    return (tag & kTagCodeSegment) ? readRegister(REG_CS_BASE) : 0;
}

void X86Interpreter::pushOnStack(uint32_t value)
{
    uint32_t top = pushValue(value, readRegister(stackRegister()));
    if (status == INTERPRETER_CONTINUE)
        writeRegister(stackRegister(), top, false);
}

// x86 raises #GP for a null selector, one without a descriptor or one that is not code, #NP for
// a code segment not present, before the transfer has any effect.
bool X86Interpreter::checkCodeSelector(uint32_t selector)
{
    return checkSegmentLoad(REG_CS, selector);
}

// Linux shows #GP as SIGSEGV, #NP and #SS as SIGBUS, all with si_code SI_KERNEL and no address.
bool X86Interpreter::checkSegmentLoad(RegisterID sreg, uint32_t selector)
{
    const X86SegmentLoadFault fault = segmentLoadFault(owner, sreg, selector);
    if (fault == kSegmentLoadAllowed)
        return true;
    raiseFault(fault == kSegmentLoadGeneralProtection ? SIGSEGV : SIGBUS, fault, kSiKernel, 0);
    status = INTERPRETER_CANNOT_INTERPRET;
    return false;
}

bool X86Interpreter::checkCodeOffset(uint32_t selector, uint32_t offset)
{
    uint32_t limit = 0;
    if (!segmentLimitOfSelector(owner, selector, &limit) || offset <= limit)
        return true;
    raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
    status = INTERPRETER_CANNOT_INTERPRET;
    return false;
}

// Code of another size, or of a segment other than the flat one, begins a block of its own: the
// run loop goes on with the new state (interpreting a segment other than the flat one).
void X86Interpreter::enterCodeSegment(uint32_t selector, uint32_t offset)
{
    loadSegmentRegister(REG_CS, selector);
    writeSlot(REG_CS, selector);
    pc = codeSegmentBase() + offset;
    if (((tag ^ entryTag) & kTagCode16) != 0 || (tag & kTagCodeSegment) != 0)
        status = INTERPRETER_THRESHOLD_REACHED;
}

void X86Interpreter::decodeConditionalJump(uint8_t cc)
{
    if (cc > 15) {
        reportAlarm("Jump<cc%d>:\n\tThough condition is\n\trequested for me to jump\n\tI cannot "
                    "use it.\n",
                    cc, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    if (conditionHolds(cc))
        pc = getOperand(0, 0);
    countBlockEntry();
}

void X86Interpreter::decodeJump(uint8_t sub)
{
    uint32_t target = getOperand(0, 0);
    if (status != INTERPRETER_CONTINUE)
        return;
    if (sub == 2) // an indirect target is an offset in the code segment
        target += codeSegmentBase();
    pc = target;
    countBlockEntry();
}

// JECXZ, or JCXZ with a 16-bit address size.
void X86Interpreter::decodeJumpIfECXZero(uint8_t)
{
    if (readRegister(countRegister()) == 0)
        pc = getOperand(0, 0);
    countBlockEntry();
}

// LOOP (1), LOOPE (2), LOOPNE (3): the count (CX with a 16-bit address size) goes down by one,
// flags untouched; the jump is taken while it is not zero and the condition holds.
void X86Interpreter::decodeLoop(uint8_t sub)
{
    const bool narrow = addressSize == 16;
    const RegisterID counter = narrow ? REG_CX : REG_ECX;
    uint32_t count = (readRegister(counter) - 1) & (narrow ? 0xFFFFu : 0xFFFFFFFFu);
    writeRegister(counter, count, false);
    const bool zero = (readRegister(REG_ZF) & 1) != 0;
    const bool condition = sub == 1 || (sub == 2 && zero) || (sub == 3 && !zero);
    if (count != 0 && condition)
        pc = getOperand(0, 0);
    countBlockEntry();
}

// HLT, CLI, STI and the other instructions of the kernel's privilege: a general protection
// fault, SIGSEGV with SI_KERNEL, at the instruction, which has not run.
void X86Interpreter::decodePrivileged(uint8_t)
{
    raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
    status = INTERPRETER_CANNOT_INTERPRET;
}

void X86Interpreter::decodeCall(uint8_t sub)
{
    uint32_t ret = pc - codeSegmentBase();
    if (operandSize == 16)
        ret &= 0xFFFF;
    uint32_t target = getOperand(0, 0);
    if (status != INTERPRETER_CONTINUE)
        return;
    if (sub == 2)
        target += codeSegmentBase();
    pushOnStack(ret);
    if (status != INTERPRETER_CONTINUE)
        return;
    pc = target;
    countBlockEntry();
}

void X86Interpreter::decodeReturn(uint8_t)
{
    uint32_t top;
    uint32_t target = popValue(readRegister(stackRegister()), &top);
    if (status != INTERPRETER_CONTINUE)
        return;
    writeRegister(stackRegister(), top, false);
    pc = codeSegmentBase() + target;
    countBlockEntry();
}

// RET imm16: the release is added once the return address is popped (a word with a 16-bit
// operand size, zero-extended).
void X86Interpreter::decodeReturnImm(uint8_t)
{
    const uint32_t release = getOperand(0, 0) & 0xFFFF;
    uint32_t top;
    uint32_t target = popValue(readRegister(stackRegister()), &top);
    if (status != INTERPRETER_CONTINUE)
        return;
    top += release;
    if (tag & kTagStack16)
        top &= 0xFFFF;
    writeRegister(stackRegister(), top, false);
    pc = codeSegmentBase() + target;
    countBlockEntry();
}

void X86Interpreter::decodeFarCall(uint8_t)
{
    uint32_t offset, selector;
    if (operands[0].kind == OPERAND_IMMEDIATE) {
        offset = getOperand(0, 0);
        selector = getOperand(1, 0) & 0xFFFF;
    } else {
        uint32_t at = operands[0].value;
        offset = readFromAddress(0, operandSize, at, segment);
        selector = readFromAddress(0, 16, at + (operands[0].size == 16 ? 2 : 4), segment);
    }
    if (operandSize == 16)
        offset &= 0xFFFF;
    if (status != INTERPRETER_CONTINUE || !checkCodeSelector(selector) || !checkCodeOffset(selector, offset))
        return;
    pushOnStack(readRegister(REG_CS));
    pushOnStack(pc - codeSegmentBase());
    if (status != INTERPRETER_CONTINUE)
        return;
    enterCodeSegment(selector, offset);
}

void X86Interpreter::decodeFarReturn(uint8_t sub)
{
    uint32_t top;
    uint32_t offset = popValue(readRegister(stackRegister()), &top);
    uint32_t selector = popValue(top, &top) & 0xFFFF;
    if (status != INTERPRETER_CONTINUE || !checkCodeSelector(selector) || !checkCodeOffset(selector, offset))
        return;
    if (sub == 1)
        top += getOperand(0, 0) & 0xFFFF;
    writeRegister(stackRegister(), top, false);
    enterCodeSegment(selector, offset);
}

// A far JMP: as a far call that pushes nothing.
void X86Interpreter::decodeFarJump(uint8_t)
{
    uint32_t offset, selector;
    if (operands[0].kind == OPERAND_IMMEDIATE) {
        offset = getOperand(0, 0);
        selector = getOperand(1, 0) & 0xFFFF;
    } else if (operands[0].kind == OPERAND_ADDRESS) {
        uint32_t at = operands[0].value;
        offset = readFromAddress(0, operandSize, at, segment);
        selector = readFromAddress(0, 16, at + (operands[0].size == 16 ? 2 : 4), segment);
    } else {
        illegalInstruction(); // a register holds no far pointer
    }
    if (operandSize == 16)
        offset &= 0xFFFF;
    if (status != INTERPRETER_CONTINUE || !checkCodeSelector(selector) || !checkCodeOffset(selector, offset))
        return;
    enterCodeSegment(selector, offset);
}

void X86Interpreter::decodeInterruptReturn(uint8_t)
{
    // With NT set IRET is a task return, which user mode cannot make: #GP before any pop.
    if (readRegister(REG_NT) & 1) {
        raiseFault(SIGSEGV, kTrapGeneralProtection, kSiKernel, 0);
        status = INTERPRETER_CANNOT_INTERPRET;
        return;
    }
    uint32_t top;
    uint32_t offset = popValue(readRegister(stackRegister()), &top);
    uint32_t selector = popValue(top, &top) & 0xFFFF;
    uint32_t flags = popValue(top, &top);
    if (status != INTERPRETER_CONTINUE || !checkCodeSelector(selector) || !checkCodeOffset(selector, offset))
        return;
    // A 16-bit IRET loads FLAGS: the upper half of EFLAGS stays, as with POPF.
    if (operandSize == 16)
        flags = (packEflags() & 0xFFFF0000u) | (flags & 0xFFFF);
    enterCodeSegment(selector, offset);
    writeRegister(stackRegister(), top, false);
    unpackEflags(flags);
}
