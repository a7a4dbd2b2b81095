// Loads of segment registers and far transfers: MOV Sreg, POP Sreg, LDS/LES/LSS/LFS/LGS, far
// JMP, CALL and RET, IRET, and the selector instructions ARPL, LAR, LSL, VERR and VERW. A
// loaded selector's base and limit come from a descriptor lookup at run time; whether its
// segment adds a base is known here for a constant selector and otherwise settled at the exit.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86DecodeRecord.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86MultiResultNodes.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X86SegmentSubstitutes.h"
#include "irConstructor/Sx86/X86StackAccess.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "translationDataManager/common/SubjectStateWord.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

constexpr uint32_t kFlatCodeSelector = 0x23;
constexpr uint32_t kFlatDataSelector = 0x2B;
constexpr uint32_t kGlobalTableEntries = 32;
constexpr uint64_t kRefreshSegment = 3ull << kWordDfLocationShift;

uint64_t markOf(uint32_t segment) { return 1ull << (kWordSegmentBaseShift + (segment - REG_ES)); }
bool hasMark(uint32_t segment) { return segment >= REG_ES && segment <= REG_DS; }

// The exit re-derives the successor's word from temp1 and temp2 and the selector slot.
void settleModeAtExit(X86IRConstructor& c)
{
    c.lazyState.modeChanged = true;
    c.lazyState.word = (c.lazyState.word & ~kRefreshSegment) | kRefreshSegment;
}

// A constant selector naming a global-table entry the table does not have: #GP, as x86 raises
// for a selector beyond the table's limit, before any slot changes.
bool refusedConstantSelector(X86IRConstructor& c, X86Instruction& in, Expression* selector)
{
    if (!selector->isConstant())
        return false;
    uint32_t value = selector->constantValue() & 0xFFFF;
    if ((value & 4) || (value >> 3) < kGlobalTableEntries)
        return false;
    raiseAtInstruction(c, in, subst_CPLViolation);
    return true;
}

// Base and limit of the segment from the descriptor tables; temp1 names the register and
// temp2 holds the 32-bit flag of CS and SS (1 for the others). The lookup raises the fault of a
// selector the register cannot take, at the instruction, before anything it loads is written.
void loadDescriptor(X86IRConstructor& c, uint32_t segment, Expression* selector)
{
    GenericExpressionInterfaceIRMkI& b = B();
    // The lookup may raise the load's fault: its state is the instruction's precise point,
    // which the callers reach before they write anything of the instruction.
    c.lazyState.noteMemoryAccess();
    Expression* global = makeGlobalDescriptorTable(b.readRegister32(REG_GDTR, kPlainBits),
                                                   b.readRegister32(REG_GDTR_ERROR, kPlainBits));
    Expression* local = makeLocalDescriptorTable(b.readRegister32(REG_LDTR, kPlainBits),
                                                 b.readRegister32(REG_LDTR_ERROR, kPlainBits));
    Expression* node = makeSegmentDescriptorLookup(global, local, selector, segment);
    X86LazyState& state = c.lazyState;
    state.storeRegister(REG_ES_BASE + (segment - REG_ES), node->getResult(0));
    state.storeRegister(REG_ES_LIMIT + (segment - REG_ES), node->getResult(1));
    state.storeRegister(REG_TEMP1, b.makeConstant(segment));
    bool sized = segment == REG_CS || segment == REG_SS;
    state.storeRegister(REG_TEMP2, sized ? node->getResult(2) : b.makeConstant(1));
}

// ES, SS and DS: a constant selector decides the mark now (the flat data selector clears it, and
// makes the stack 32-bit); another value leaves it to the exit.
void settleDataSegmentMark(X86IRConstructor& c, uint32_t segment, Expression* selector)
{
    uint64_t& word = c.lazyState.word;
    if (!selector->isConstant()) {
        settleModeAtExit(c);
        return;
    }
    if ((selector->constantValue() & 0xFFFF) == kFlatDataSelector) {
        word &= ~markOf(segment);
        if (segment == REG_SS)
            word &= ~kWordStack16;
    } else {
        word |= markOf(segment);
    }
}

// ES, SS, DS, FS and GS: the exit settles the register's check bit, and a segment whose
// accesses x86 may refuse sends the thread on in the interpreter, which checks them.
void settleSegmentChecks(X86IRConstructor& c, X86Instruction& in, uint32_t segment)
{
    if (stateword::segmentCheckBit(segment) == 0)
        return;
    settleModeAtExit(c);
    c.lazyState.callSubstitute(subst_SegmentChecksLoaded, in);
}

void decodeMoveToSegment(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    uint32_t segment = in.operands[0].reg;
    // x86 has no MOV to CS: #UD, with nothing written.
    if (segment == REG_CS) {
        raiseAtInstruction(c, in, subst_IllegalInst);
        return;
    }
    Expression* selector = c.operandValues.getOperand(in, 1, 2);
    if (refusedConstantSelector(c, in, selector))
        return;
    // The lookup first: its fault's precise point lies before the selector is written.
    loadDescriptor(c, segment, selector);
    c.operandValues.setResult(in, selector, 0);
    if (hasMark(segment))
        settleDataSegmentMark(c, segment, selector);
    settleSegmentChecks(c, in, segment);
    c.context->stop = 1;
}

void decodePopSegment(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    uint32_t segment = in.operands[0].reg;
    X86StackAccess stack(c.lazyState);
    Expression* selector = B().makeAndImmediate(kPlainBits, stack.pop(in.operandSize), 0xFFFF);
    loadDescriptor(c, segment, selector);
    stack.writeBack();
    if (hasMark(segment)) {
        settleModeAtExit(c);
        c.context->stop = 1;
    }
    settleSegmentChecks(c, in, segment);
    c.lazyState.storeRegister(segment, selector);
}

// The offset at the far pointer's address and the selector after it.
struct FarPointer {
    Expression* offset;
    Expression* selector;
};

FarPointer farPointerAt(X86IRConstructor& c, X86Instruction& in, int operand)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* address = c.operandValues.getOperandExpression(operand);
    uint32_t segment = c.operandValues.currentSegment;
    unsigned size = in.operandSize;
    Expression* offset = c.lazyState.load(address, segment, size, 0);
    Expression* selectorAt = b.makeAdd(kPlainBits, address, b.makeConstant(size / 8));
    return {offset, c.lazyState.load(selectorAt, segment, 16, 0)};
}

void decodeLoadFarPointer(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    uint32_t segment = in.subOperation;
    FarPointer far = farPointerAt(c, in, 1);
    settleModeAtExit(c);
    loadDescriptor(c, segment, far.selector);
    c.operandValues.setResult(in, far.offset, 0);
    c.context->stop = 1;
    settleSegmentChecks(c, in, segment);
    c.lazyState.storeRegister(segment, far.selector);
}

// The direct forms carry both parts; the memory forms read them. A register operand has no
// far pointer: #UD.
bool fetchFarPointer(X86IRConstructor& c, X86Instruction& in, FarPointer* far)
{
    if (in.operands[0].kind == X86O_IMMEDIATE) {
        *far = {c.operandValues.getOperand(in, 0, 0), c.operandValues.getOperand(in, 1, 0)};
        return true;
    }
    if (!in.operandIsMemory(0)) {
        raiseAtInstruction(c, in, subst_IllegalInst);
        return false;
    }
    *far = farPointerAt(c, in, 0);
    return true;
}

Expression* codeOffset(const X86Instruction& in, Expression* offset)
{
    return in.operandSize == 16 ? B().makeAndImmediate(kPlainBits, offset, 0xFFFF) : offset;
}

Expression* plusCodeBase(X86IRConstructor& c, Expression* offset)
{
    return B().makeAdd(kPlainBits, offset, c.lazyState.loadRegister(REG_CS_BASE, 0));
}

// The null selector and a selector beyond the global table are refused; otherwise the flat
// code selector clears the code-segment mark and any other sets it.
bool refusedCodeSelector(X86IRConstructor& c, X86Instruction& in, Expression* selector)
{
    if (!selector->isConstant())
        return false;
    uint32_t value = selector->constantValue() & 0xFFFF;
    if (value == 0) {
        raiseAtInstruction(c, in, subst_CPLViolation);
        return true;
    }
    if (refusedConstantSelector(c, in, selector))
        return true;
    if (value == kFlatCodeSelector)
        c.lazyState.word &= ~kWordCsBase;
    else
        c.lazyState.word |= kWordCsBase;
    return false;
}

// The transfer to a new code segment: its descriptor, the selector, and a jump that the exit
// settles the mode of.
void enterCodeSegment(X86IRConstructor& c, X86Instruction& in, Expression* selector, Expression* offset)
{
    c.lazyState.noExtension = true;
    settleModeAtExit(c);
    loadDescriptor(c, REG_CS, selector);
    c.lazyState.storeRegister(REG_CS, selector);
    c.lazyState.jump(in, plusCodeBase(c, codeOffset(in, offset)));
}

void decodeFarCall(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    FarPointer far;
    if (!fetchFarPointer(c, in, &far))
        return;
    Expression* oldSelector = c.lazyState.loadRegister(REG_CS, 0);
    Expression* back = b.makeConstant(in.address + in.length);
    c.lazyState.maskWord &= ~kWordCsBase;
    if (c.lazyState.word & kWordCsBase) {
        back = b.makeSubtract(kPlainBits, back, c.lazyState.loadRegister(REG_CS_BASE, 0));
    }
    if (refusedCodeSelector(c, in, far.selector))
        return;
    // The selector is checked before anything is pushed: a refused one leaves ESP and the
    // stack as they were, as x86 does.
    c.lazyState.noExtension = true;
    settleModeAtExit(c);
    loadDescriptor(c, REG_CS, far.selector);
    X86StackAccess stack(c.lazyState);
    stack.push(oldSelector, in.operandSize);
    stack.push(codeOffset(in, back), in.operandSize);
    stack.writeBack();
    c.lazyState.storeRegister(REG_CS, far.selector);
    c.lazyState.jump(in, plusCodeBase(c, codeOffset(in, far.offset)));
}

void decodeFarJump(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    FarPointer far;
    if (!fetchFarPointer(c, in, &far))
        return;
    if (refusedCodeSelector(c, in, far.selector))
        return;
    if (far.selector->isConstant() && (far.selector->constantValue() & 0xFFFF) == kFlatCodeSelector) {
        // The flat code segment: no descriptor to read.
        c.lazyState.word &= ~kWordSize16;
        c.lazyState.storeRegister(REG_CS, far.selector);
        c.lazyState.storeRegister(REG_CS_BASE, B().makeConstant(0));
        c.lazyState.jump(in, codeOffset(in, far.offset));
        return;
    }
    enterCodeSegment(c, in, far.selector, far.offset);
}

void decodeFarReturn(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86StackAccess stack(c.lazyState);
    Expression* offset = codeOffset(in, stack.pop(in.operandSize));
    Expression* selector = B().makeAndImmediate(kPlainBits, stack.pop(in.operandSize), 0xFFFF);
    if (in.subOperation == 1)
        stack.release(c.operandValues.getOperand(in, 0, 0));
    stack.writeBack();
    enterCodeSegment(c, in, selector, offset);
}

// IRET begins a block: the flags it loads change what follows.
void decodeInterruptReturn(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (c.instructionCount != 0) {
        c.endBeforeInstruction();
        return;
    }
    // With NT set IRET is a task return, which user mode cannot make: #GP before any pop.
    c.lazyState.storeRegister(REG_TEMP1, c.lazyState.loadRegister(REG_NT, 0));
    c.lazyState.storeRegister(REG_TEMP2, B().makeConstant(in.address));
    c.lazyState.callSubstitute(subst_NestedTaskReturn, in);
    X86StackAccess stack(c.lazyState);
    Expression* eip = codeOffset(in, stack.pop(in.operandSize));
    Expression* selector = B().makeAndImmediate(kPlainBits, stack.pop(in.operandSize), 0xFFFF);
    Expression* image = codeOffset(in, stack.pop(in.operandSize));
    flags->setFlagsFromImage(image, in.operandSize);
    stack.writeBack();
    // The substitute runs at the block's end, after the new code base is loaded.
    leaveIfTrapFlagLoaded(c, in, image, B().makeConstant(0));
    enterCodeSegment(c, in, selector, eip);
    c.lazyState.storeRegister(REG_TEMP3, plusCodeBase(c, codeOffset(in, eip)));
    // The successor's direction comes from the loaded image, as after POPF.
    c.lazyState.storeRegister(REG_TEMP1, B().makeConstant(REG_CS | stateword::kRefreshDirectionToo));
}

// ARPL raises the destination's requested privilege level to the source's.
void decodeAdjustPrivilege(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* d = c.operandValues.getOperand(in, 0, 2);
    Expression* s = c.operandValues.getOperand(in, 1, 2);
    Expression* dLevel = b.makeAndImmediate(kPlainBits, d, 3);
    Expression* sLevel = b.makeAndImmediate(kPlainBits, s, 3);
    Expression* raise = b.makeLessThan(kUnsigned, dLevel, sLevel);
    Expression* raised = b.makeOr(kPlainBits, b.makeAndImmediate(kPlainBits, d, 0xFFFC), sLevel);
    c.operandValues.setResult(in, b.makeSelect(raise, raised, d), 0);
}

// LAR and LSL: the substitute writes the destination register itself, when the selector passes.
void loadFromDescriptor(X86IRConstructor& c, X86Instruction& in, void (*substitute)(ThreadContext*, BasicBlock*))
{
    c.lazyState.storeRegister(REG_TEMP1, B().makeConstant(in.operands[0].reg));
    c.lazyState.storeRegister(REG_TEMP2, c.operandValues.getOperand(in, 1, 2));
    c.lazyState.callSubstitute(substitute, in);
}

void decodeAccessRights(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { loadFromDescriptor(c, in, subst_LAR); }
void decodeSegmentLimit(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { loadFromDescriptor(c, in, subst_LSL); }

void verify(X86IRConstructor& c, X86Instruction& in, void (*substitute)(ThreadContext*, BasicBlock*))
{
    c.lazyState.storeRegister(REG_TEMP1, c.operandValues.getOperand(in, 0, 2));
    c.lazyState.callSubstitute(substitute, in);
}

void decodeVerifyRead(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { verify(c, in, subst_VERR); }
void decodeVerifyWrite(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*) { verify(c, in, subst_VERW); }

} // namespace

void addSegmentOperations(X86OperationTable& table)
{
    table.slots[X86I_MOV_TO_SEGMENT] = decodeMoveToSegment;
    table.slots[X86I_POP_SEGMENT] = decodePopSegment;
    table.slots[X86I_LOAD_FAR_POINTER] = decodeLoadFarPointer;
    table.slots[X86I_FAR_CALL] = decodeFarCall;
    table.slots[X86I_FAR_JMP] = decodeFarJump;
    table.slots[X86I_FAR_RET] = decodeFarReturn;
    table.slots[X86I_IRET] = decodeInterruptReturn;
    table.slots[X86I_ARPL] = decodeAdjustPrivilege;
    table.slots[X86I_LAR] = decodeAccessRights;
    table.slots[X86I_LSL] = decodeSegmentLimit;
    table.slots[X86I_VERR] = decodeVerifyRead;
    table.slots[X86I_VERW] = decodeVerifyWrite;
}
