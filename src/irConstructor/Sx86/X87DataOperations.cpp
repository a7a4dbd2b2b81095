// x87 loads, stores, constants and the register-stack operations.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86NodeBuilders.h"
#include "irConstructor/Sx86/X86OperationTables.h"
#include "irConstructor/Sx86/X87Constants.h"
#include "irConstructor/Sx86/X87StackModel.h"
#include "irConstructor/Sx86/X87SubstituteTables.h"
#include "irConstructor/common/ExpressionType.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"
#include "subjectMachineStateManager/common/SubjectMachineStateManagerConfig.h"

namespace {

constexpr uint8_t kPop = 0x80;
// Sub-operation bits of the stores that need the 80-bit or 16-bit integer formats.
constexpr uint8_t kStoreNeedsSubstitute = 0x12;
// Function numbers of FLD m80 and of FISTP m64 (which always pops).
constexpr uint8_t kLoadExtended = 8, kStoreInteger64Pop = 26 | kPop;
// The float multiply of the wide operation table.
constexpr unsigned kMultiplyRow = 2;

bool extended(const X86IRConstructor& c) { return (c.lazyState.word & kWordX87Extended) != 0; }

// FLD m80 needs 80-bit registers: a double block of the hybrid setting switches first.
void decodeLoad(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (in.operands[1].kind == X86O_MEMORY && in.operands[1].size == X86S_EXTENDED) {
        if (!switchToExtendedPrecision(c, in)) {
            // C1 is 0 after a load, 1 after its overflow (which the stack-fault answer sets).
            x87::setC1(flags, c.lazyState, 0);
            plantX87Substitute(c, in, kLoadExtended);
        }
        return;
    }
    // A push onto a full stack reads nothing: the overflow's indefinite goes in, with no flag of
    // the operand (a denormal's).
    const unsigned next = (c.lazyState.x87StackTop() - 1) & 7;
    if (extended(c) && ((c.lazyState.word >> (24 + next)) & 1)) {
        x87::push(c, flags, makeX87Constant(kX87IndefiniteKind, x87::valueType(c.lazyState)), nullptr);
        return;
    }
    Expression* value = c.operandValues.getOperandFloatValue(in, 1);
    // The x87 loads a signalling single or double quiet, with invalid flagged, where a double
    // register would keep it signalling: a product with one makes it quiet and raises invalid
    // among the host's flags, and leaves every other value as it is.
    const X86Operand& source = in.operands[1];
    if (!extended(c) && source.kind == X86O_MEMORY && (source.size == X86S_SINGLE || source.size == X86S_DOUBLE)) {
        const uint32_t type = x87::valueType(c.lazyState);
        value = buildFromTable(wideOperationTable[kMultiplyRow], value, makeX87Constant(kX87OneKind, type), type);
    }
    x87::push(c, flags, value, nullptr);
}

// In double blocks the exact integer stays beside the double, so that FISTP m64 can give it
// back unchanged; 80-bit values hold every 64-bit integer themselves.
void decodeLoadInteger64(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (!extended(c) && X87_FILD_MODE == 1 && switchToExtendedPrecision(c, in))
        return;
    if (extended(c)) {
        x87::push(c, flags, c.operandValues.getOperandFloatValue(in, 1), nullptr);
        return;
    }
    Expression* integer = c.lazyState.load(c.operandValues.getOperandExpression(1), c.operandValues.currentSegment, 64, 0);
    x87::push(c, flags, makeInt64ToFloat(integer), integer);
}

// At 80 bits C1 tells whether the stored value rounded up (0 after a stack underflow).
void decodeStoreMemory(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    if (in.subOperation & kStoreNeedsSubstitute) {
        plantX87Substitute(c, in, in.subOperation);
        return;
    }
    Expression* value = c.operandValues.getOperandFloatValue(in, 0);
    c.operandValues.setResultFloat(in, 1, value);
    if (extended(c)) {
        x87::setC1(flags, c.lazyState, 0);
        if (!c.operandValues.floatingRead) {
            Expression* c1 = makeX87StoreRoundedUp(value, in.operands[1].size);
            if (flags)
                flags->setX87C1(c1);
            else
                c.lazyState.storeRegister(REG_FPC1, c1);
        }
    }
    if (in.subOperation & kPop)
        x87::pop(c.lazyState);
}

// A double register that FILD m64 loaded and nothing has written since stores its exact
// integer, also above 2^53; any other value is converted by the routine.
void decodeStoreInteger64(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    const unsigned top = c.lazyState.x87StackTop();
    if (extended(c) || !(c.lazyState.word & (1ull << (8 + top)))) {
        plantX87Substitute(c, in, kStoreInteger64Pop);
        return;
    }
    Expression* integer = expressionBuilder.readRegister(REG_FP_INT_0_L + 2 * top, kPlainBits, kSize64);
    c.lazyState.store(c.operandValues.getOperandExpression(1), c.operandValues.currentSegment, integer, 64);
    x87::pop(c.lazyState);
}

// FST ST(i): operand 0 is ST(i), operand 1 ST(0). A register copy rounds nothing: C1 is 0.
void decodeStoreRegister(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    c.operandValues.setResultFloat(in, 0, c.operandValues.getOperandFloatValue(in, 1));
    x87::setC1(flags, c.lazyState, 0);
    if (in.subOperation & kPop)
        x87::pop(c.lazyState);
}

// C1 is 0 after FXCH, also after its stack underflow.
void decodeExchange(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    Expression* a = c.operandValues.getOperandFloatValue(in, 0);
    Expression* b = c.operandValues.getOperandFloatValue(in, 1);
    c.operandValues.setResultFloat(in, 0, b);
    c.operandValues.setResultFloat(in, 1, a);
    x87::setC1(flags, c.lazyState, 0);
}

// The x87 clears C1 in FFREE and FFREEP, as in FINCSTP and FDECSTP.
void decodeFree(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    x87::freeRegister(c.lazyState, c.lazyState.x87StackTop() + in.x87Index[1]);
    if (in.subOperation & kPop)
        x87::pop(c.lazyState);
    x87::setC1(flags, c.lazyState, 0);
}

void decodeIncrementTop(X86IRConstructor& c, X86Instruction&, X86FlagManagement* flags)
{
    x87::moveTop(c.lazyState, 1);
    x87::setC1(flags, c.lazyState, 0);
}

void decodeDecrementTop(X86IRConstructor& c, X86Instruction&, X86FlagManagement* flags)
{
    x87::moveTop(c.lazyState, -1);
    x87::setC1(flags, c.lazyState, 0);
}

// FLD1, FLDZ, FLDL2T, FLDL2E, FLDPI, FLDLN2, FLDLG2: the sub-operation is the table row. The
// last five depend on the rounding control: their substitute reads it when it runs. They are
// 64-bit significands that libm's exp, log and pow chain into further x87 arithmetic, so a
// double block of the hybrid setting switches to 80 bits first, as for FLD m80.
void decodeConstant(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    const unsigned row = in.subOperation & 7;
    if (row >= 2 && row <= 6) {
        if (switchToExtendedPrecision(c, in))
            return;
        plantX87Substitute(c, in, uint8_t(kX87ConstantRow));
        return;
    }
    x87::push(c, flags, makeX87ConstantFromIndex(row, x87::valueType(c.lazyState)), nullptr);
}

} // namespace

void addX87DataOperations(X86OperationTable& table)
{
    table.slots[X86I_FLD] = decodeLoad;
    table.slots[X86I_FILD64] = decodeLoadInteger64;
    table.slots[X86I_FST_MEMORY] = decodeStoreMemory;
    table.slots[X86I_FST_REGISTER] = decodeStoreRegister;
    table.slots[X86I_FXCH] = decodeExchange;
    table.slots[X86I_FFREE] = decodeFree;
    table.slots[X86I_FINCSTP] = decodeIncrementTop;
    table.slots[X86I_FDECSTP] = decodeDecrementTop;
    table.slots[X86I_X87_CONSTANT] = decodeConstant;
    table.slots[X86I_FISTP64] = decodeStoreInteger64;
}
