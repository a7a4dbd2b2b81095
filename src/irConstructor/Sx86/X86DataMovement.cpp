// MOV and its extending forms, the accumulator conversions, XLAT, BSWAP, LAHF and SALC.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// Builds the IR for plain moves, accumulator conversions and flag copies. Each routine reads its
// sources through the operand values or the lazy state, combines them with the expression builder
// and stores the result the same way. addDataMovementOperations enters the routines in the
// operation table by instruction id; within a routine the sub-operation, operand size or address
// size picks the variant. The flags argument is read by the two routines that copy flags into AH
// or AL, and no routine here sets a flag.
GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// Sub-operation: 0 MOV, 1 MOVSX, 2 MOVZX (the extension of the source read).
void decodeMove(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    c.operandValues.setResult(in, c.operandValues.getOperand(in, 1, in.subOperation), 0);
}

void decodeWidenAccumulator(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // At 16 bits AL is sign-extended into AX (CBW), otherwise AX into EAX (CWDE): AL = 0x80 gives
    // AX = 0xFF80.
    if (in.operandSize == 16)
        c.lazyState.storeRegister(REG_AX, c.lazyState.loadRegister(REG_AL, 1));
    else
        c.lazyState.storeRegister(REG_EAX, c.lazyState.loadRegister(REG_AX, 1));
}

void decodeSpreadAccumulatorSign(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    bool narrow = in.operandSize == 16;
    // The sign-extending read copies bit 15 of AX up to bit 31, so one signed shift by 31 serves
    // both sizes: AX = 0x8000 reads as 0xFFFF8000 and leaves DX = 0xFFFF.
    Expression* value = c.lazyState.loadRegister(narrow ? REG_AX : REG_EAX, 1);
    c.lazyState.storeRegister(narrow ? REG_DX : REG_EDX, B().makeShiftRightImmediate(kSigned, value, 31));
}

void decodeTableLookup(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86LazyState& state = c.lazyState;
    Expression* base = in.addressSize == 16 ? state.loadRegister(REG_BX, 2) : state.loadRegister(REG_EBX, 0);
    // AL is zero-extended, so an index byte of 0xFF adds 255 instead of subtracting 1.
    Expression* address = B().makeAdd(kPlainBits, base, state.loadRegister(REG_AL, 2));
    state.storeRegister(REG_AL, state.load(address, c.operandValues.currentSegment, 8, 0));
}

void decodeByteSwap(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* v = c.operandValues.getOperand(in, 0, 0);
    // For 0x11223344 the four terms are 0x11, 0x2200, 0x330000 and 0x44000000, which join to
    // 0x44332211.
    Expression* r = b.makeOr(kPlainBits, b.makeShiftRightImmediate(kUnsigned, v, 24),
                             b.makeShiftRightImmediate(kUnsigned, b.makeAndImmediate(kPlainBits, v, 0xFF0000), 8));
    r = b.makeOr(kPlainBits, r, b.makeAndImmediate(kPlainBits, b.makeShiftLeftImmediate(kPlainBits, v, 8), 0xFF0000));
    r = b.makeOr(kPlainBits, r, b.makeShiftLeftImmediate(kPlainBits, v, 24));
    c.operandValues.setResult(in, r, 0);
}

// AH := SF ZF 0 AF 0 PF 1 CF.
void decodeFlagsToAh(X86IRConstructor& c, X86Instruction&, X86FlagManagement* flags)
{
    static const struct {
        unsigned flag;
        unsigned position;
    } kBits[] = {{X86_FLAG_SF, 7}, {X86_FLAG_ZF, 6}, {X86_FLAG_AF, 4}, {X86_FLAG_PF, 2}, {X86_FLAG_CF, 0}};
    GenericExpressionInterfaceIRMkI& b = B();
    // Starts from bit 1, which is set in every flags image. With ZF and PF set the loop adds 0x40
    // and 4, giving 0x46.
    Expression* ah = b.makeConstant(2);
    for (const auto& bit : kBits)
        ah = b.makeOr(kPlainBits, ah, b.makeShiftLeftImmediate(kPlainBits, flags->getFlag(bit.flag), bit.position));
    c.lazyState.storeRegister(REG_AH, ah);
}

void decodeCarryToAl(X86IRConstructor& c, X86Instruction&, X86FlagManagement* flags)
{
    // A carry of 0 or 1 times 255 gives 0x00 or 0xFF without a branch.
    c.lazyState.storeRegister(REG_AL, B().makeMultiplyImmediate(kPlainBits, flags->getFlag(X86_FLAG_CF), 255));
}

} // namespace

void addDataMovementOperations(X86OperationTable& table)
{
    addExchangeOperations(table);
    table.slots[X86I_MOV] = decodeMove;
    // The string operation moves its elements through these.
    table.slots[X86I_MOVS_ELEMENT] = decodeMove;
    table.slots[X86I_STOS_ELEMENT] = decodeMove;
    table.slots[X86I_LODS_ELEMENT] = decodeMove;
    table.slots[X86I_CWDE] = decodeWidenAccumulator;
    table.slots[X86I_CDQ] = decodeSpreadAccumulatorSign;
    table.slots[X86I_XLAT] = decodeTableLookup;
    table.slots[X86I_BSWAP] = decodeByteSwap;
    table.slots[X86I_LAHF] = decodeFlagsToAh;
    table.slots[X86I_SALC] = decodeCarryToAl;
}
