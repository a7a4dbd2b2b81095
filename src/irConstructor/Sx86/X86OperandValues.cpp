// Operand expressions of the decoded instruction and operand reads and writes by kind.
#include "irConstructor/Sx86/X86OperandValues.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86LazyState.h"
#include "irConstructor/Sx86/X87Constants.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// Turns the decoded operands of one x86 instruction into IR expressions, then moves values between
// those operands and registers or memory. reset has to run before each instruction;
// buildOperandExpressions then prepares addresses, constants and branch targets in expressions_,
// and the getters and setters pick a path by operand kind. Building an address also settles
// currentSegment, which the later memory accesses use. Integer and floating reads share the
// values_ cache, while the MMX accessors work without it.
GenericExpressionInterfaceIRMkI& builder() { return expressionBuilder; }

} // namespace

void X86OperandValues::reset()
{
    // A leftover value would be returned for the next instruction, because getOperand checks
    // values_ before it looks at the operand.
    for (int i = 0; i < 3; ++i)
        expressions_[i] = values_[i] = nullptr;
    floatingRead = 0;
    floatingRegister = 0;
    currentSegment = REG_DS;
}

Expression* X86OperandValues::buildSibAddress(const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // Index 4 means no index, since ESP cannot be one. The scale is a shift count, so 2 multiplies
    // the index by four.
    Expression* index = in.index == 4
        ? b.makeConstant(0)
        : b.makeShiftLeft(kPlainBits, state_->loadRegister(in.index, 0), b.makeConstant(in.scale));
    // Base 5 with mod 0 means a 32-bit displacement and no base register, so the segment is not
    // switched to SS.
    if (in.base == 5 && in.mod == 0)
        return b.makeAdd(kPlainBits, b.makeConstant(in.displacement), index);
    // ESP and EBP address the stack segment by default. Base 5 really is EBP here, as the mod 0
    // case has returned.
    if ((in.base == 4 || in.base == 5) && !in.segmentOverride)
        currentSegment = REG_SS;
    return b.makeAdd(kPlainBits, state_->loadRegister(in.base, 0), index);
}

Expression* X86OperandValues::buildEffectiveAddress(const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    if (in.addressSize == 16)
        return build16BitEffectiveAddress(in);
    // This encoding is an absolute address, not [EBP]; [EBP] is encoded as mod 1 with displacement
    // 0.
    if (in.mod == 0 && in.rm == 5)
        return b.makeConstant(in.displacement);
    Expression* base;
    if (in.rm == 4) {
        base = buildSibAddress(in);
    } else {
        base = state_->loadRegister(in.rm, 0);
        if (in.rm == 5 && !in.segmentOverride)
            currentSegment = REG_SS;
    }
    // Adds the displacement for SIB addresses too. The SIB form that has a displacement under mod
    // 0 has already added it, so it is not counted twice. The segment base is left out of the
    // result and applied at the access.
    if (in.mod == 1 || in.mod == 2)
        return b.makeAdd(kPlainBits, base, b.makeConstant(in.displacement));
    return base;
}

// x86 wraps a 16-bit effective address within 64 KiB.
Expression* X86OperandValues::build16BitEffectiveAddress(const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // Mod 0 with rm 6 is a bare 16-bit offset, not [BP].
    if (in.mod == 0 && in.rm == 6)
        return b.makeConstant(in.displacement & 0xFFFF);
    // Both tables are indexed by rm: 0 is BX+SI, 3 is BP+DI. The zeros in the second are fillers,
    // as it is read only for rm below 4.
    static const uint8_t first[8] = {REG_BX, REG_BX, REG_BP, REG_BP, REG_SI, REG_DI, REG_BP, REG_BX};
    static const uint8_t second[8] = {REG_SI, REG_DI, REG_SI, REG_DI, 0, 0, 0, 0};
    Expression* sum = state_->loadRegister(first[in.rm], 2);
    if (in.rm < 4)
        sum = b.makeAdd(kPlainBits, sum, state_->loadRegister(second[in.rm], 2));
    if ((in.rm == 2 || in.rm == 3 || in.rm == 6) && !in.segmentOverride)
        currentSegment = REG_SS;
    if (in.mod == 1 || in.mod == 2)
        sum = b.makeAdd(kPlainBits, sum, b.makeConstant(in.displacement));
    // Masking comes after all the additions, so carries are dropped once: BX 0xFFF0 plus SI 0x20
    // gives 0x10010 and wraps to 0x0010.
    return b.makeAndImmediate(kPlainBits, sum, 0xFFFF);
}

bool X86OperandValues::isRelativeJump(const X86Instruction& in) const
{
    switch (in.instructionId) {
    case X86I_CALL:
    case X86I_JCC:
    case X86I_JMP:
    case X86I_LOOP:
    case X86I_JECXZ:
        // The id alone does not decide: with a register or memory operand the same id is not a
        // relative jump.
        return in.operands[0].kind == X86O_IMMEDIATE;
    default:
        return false;
    }
}

// A 16-bit target wraps within the code segment, whose base may be nonzero.
Expression* X86OperandValues::relativeTarget(const X86Instruction& in)
{
    GenericExpressionInterfaceIRMkI& b = builder();
    // Without a 16-bit operand size and a code segment base, the decoded value is already the
    // target.
    if (in.operandSize != 16 || !(state_->word & kWordCsBase))
        return b.makeConstant(in.operands[0].value);
    Expression* csBase = b.readRegister32(REG_CS_BASE, kPlainBits);
    // The wrap applies to the offset within the segment, so the base comes off first and goes back
    // on last. With base 0x10000, address 0x1FFF0, length 3 and displacement 0x20, the offset
    // 0x10013 wraps to 0x13 and the target is 0x10013.
    Expression* offset = b.makeSubtract(kPlainBits, b.makeConstant(in.address), csBase);
    offset = b.makeAdd(kPlainBits, offset, b.makeConstant(in.length + in.displacement));
    return b.makeAdd(kPlainBits, b.makeAndImmediate(kPlainBits, offset, 0xFFFF), csBase);
}

void X86OperandValues::buildOperandExpressions(const X86Instruction& in)
{
    // The address builders only hold back their SS default when an override exists; they do not
    // apply the override, so it must be set here.
    if (in.segmentOverride)
        currentSegment = in.overrideSegment;
    for (int i = 0; i < 3; ++i) {
        const X86Operand& op = in.operands[i];
        if (op.kind == X86O_MEMORY) {
            expressions_[i] = in.modrmFetched ? buildEffectiveAddress(in)
                                              : builder().makeConstant(op.value); // direct offset
        } else if (op.kind == X86O_IMMEDIATE && op.size == 52) {
            // FTST compares with a floating zero of the precision in force.
            expressions_[i] = makeX87Constant(kX87ZeroKind, (state_->word & kWordX87Extended) ? 5 : 4);
        } else if (op.kind == X86O_IMMEDIATE) {
            expressions_[i] = i == 0 && isRelativeJump(in) ? relativeTarget(in)
                                                           : builder().makeConstant(op.value);
        }
    }
}

Expression* X86OperandValues::stringAddress(const X86Instruction& in, bool destination)
{
    uint32_t reg = destination ? REG_EDI : REG_ESI;
    // Adding 16 to a 32-bit register code gives its 16-bit register, so ESI becomes SI.
    if (in.addressSize == 16)
        return state_->loadRegister(reg + 16, 2);
    return state_->loadRegister(reg, 0);
}

Expression* X86OperandValues::getOperand(const X86Instruction& in, int i, unsigned extension)
{
    // The first read wins: a later call with a different extension gets the earlier expression,
    // and setResult does not refresh it, so the old value remains available after a write.
    if (values_[i])
        return values_[i];
    const X86Operand& op = in.operands[i];
    Expression* v = nullptr;
    switch (op.kind) {
    case X86O_REGISTER:
        v = state_->loadRegister(op.reg, extension);
        break;
    case X86O_MEMORY:
        v = state_->load(expressions_[i], currentSegment, op.size, extension);
        break;
    case X86O_IMMEDIATE:
        // The extension is not applied to immediates; their expression is used as it was built.
        v = expressions_[i];
        break;
    case X86O_STRING_DESTINATION:
        // x86 fixes the destination of string instructions to ES, whereas the source below follows
        // an override through currentSegment.
        v = state_->load(stringAddress(in, true), REG_ES, op.size, 1);
        break;
    case X86O_STRING_SOURCE:
        v = state_->load(stringAddress(in, false), currentSegment, op.size, 1);
        break;
    case X86O_LAZY:
        v = state_->readLazyOperand(REG_LAZY0 + i);
        break;
    default:
        return nullptr;
    }
    values_[i] = v;
    return v;
}

void X86OperandValues::setResult(const X86Instruction& in, Expression* value, int i)
{
    const X86Operand& op = in.operands[i];
    switch (op.kind) {
    case X86O_REGISTER:
        state_->storeRegister(op.reg, value);
        break;
    case X86O_MEMORY:
        // Uses the address built before the instruction ran, so a read-modify-write hits the same
        // location even if a register in the address has changed since.
        state_->store(expressions_[i], currentSegment, value, op.size);
        break;
    case X86O_STRING_DESTINATION:
        // String addresses are computed from the registers at each call, so the write must come
        // before the pointer is advanced.
        state_->store(stringAddress(in, true), REG_ES, value, op.size);
        break;
    case X86O_STRING_SOURCE:
        state_->store(stringAddress(in, false), currentSegment, value, op.size);
        break;
    case X86O_LAZY:
        // Nothing is written for a lazy operand; the value is left in lazyResult for the caller to
        // collect.
        lazyResult = value;
        break;
    default:
        break;
    }
}

Expression* X86OperandValues::operandAddress(const X86Instruction&, int i)
{
    // Meant for memory operands, whose entry in expressions_ is an offset without the segment
    // base.
    return state_->addSegmentBase(expressions_[i], currentSegment);
}

Expression* X86OperandValues::getOperandFloatValue(const X86Instruction& in, int i)
{
    if (values_[i])
        return values_[i];
    const X86Operand& op = in.operands[i];
    Expression* v = nullptr;
    if (op.kind == X86O_REGISTER) {
        bool underflow = false;
        v = state_->readFloatRegister(op.reg, &underflow);
        if (underflow) {
            floatingRead = 1;
            // Floating register codes are four apart, so REG_FP0 + 12 is register 3. Only one
            // register is remembered; a second underflowing read replaces the first.
            floatingRegister = uint8_t(((op.reg - REG_FP0) >> 2) & 7);
        }
    } else if (op.kind == X86O_MEMORY) {
        v = state_->loadFP(expressions_[i], currentSegment, op.size);
    } else if (op.kind == X86O_IMMEDIATE) {
        v = expressions_[i];
    }
    values_[i] = v;
    return v;
}

Expression* X86OperandValues::getArithmeticOperandValue(const X86Instruction& in, int i)
{
    const X86Operand& op = in.operands[i];
    if (values_[i] || op.kind != X86O_MEMORY)
        return getOperandFloatValue(in, i);
    // The extra argument is the only difference from the memory read in getOperandFloatValue. Both
    // fill the same cache, so whichever runs first decides the form that later reads get.
    values_[i] = state_->loadFP(expressions_[i], currentSegment, op.size, true);
    return values_[i];
}

void X86OperandValues::setResultFloat(const X86Instruction& in, int i, Expression* value)
{
    const X86Operand& op = in.operands[i];
    if (op.kind == X86O_MEMORY) {
        state_->storeFP(expressions_[i], currentSegment, value, op.size);
    } else if (op.kind == X86O_REGISTER) {
        state_->writeFloatRegister(op.reg, value, false, false);
        // Writing the register whose read underflowed cancels the pending mark; a write to another
        // register leaves it set.
        if (floatingRead && floatingRegister == (((op.reg - REG_FP0) >> 2) & 7))
            floatingRead = 0;
    }
}

Expression* X86OperandValues::getOperandMMX64(const X86Instruction& in, int i)
{
    const X86Operand& op = in.operands[i];
    if (op.size != 64)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "getOperandMMX64: Operand %d has non-64bit size %d (instr %p)\n",
                                         i, op.size, reinterpret_cast<void*>(uintptr_t(in.address)));
    // MMX registers are read through the builder, past the lazy state, and the result is not
    // cached, so each call makes a new request.
    if (op.kind == X86O_REGISTER)
        return builder().readRegister(op.reg, kPlainBits, kSize64);
    if (op.kind == X86O_MEMORY)
        return state_->load(expressions_[i], currentSegment, 64, 0);
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "getOperandMMX64: Unknown operand type %d for operand %d (inst at %p)!",
                                     int(op.kind), i, reinterpret_cast<void*>(uintptr_t(in.address)));
    return nullptr;
}

void X86OperandValues::setResultMMX64(const X86Instruction& in, int i, Expression* value)
{
    const X86Operand& op = in.operands[i];
    if (op.size != 64)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "setResultMMX64: Operand %d has non-64bit size %d (instr %p)\n",
                                         i, op.size, reinterpret_cast<void*>(uintptr_t(in.address)));
    if (op.kind == X86O_REGISTER)
        builder().assignRegister(op.reg, value);
    else if (op.kind == X86O_MEMORY)
        state_->store(expressions_[i], currentSegment, value, 64);
}
