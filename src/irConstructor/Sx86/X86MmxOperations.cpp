// MMX instructions: moves and the four bitwise operations as IR on 64-bit values, EMMS on the
// translation-time x87 state, and every other packed operation through its substitute, which
// ends the block. The MMX registers are slots of their own, apart from the x87 registers.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86MmxSubstitutes.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// The x87 in-use mask (word bits 24-31) and exact-integer mask (bits 8-15).
constexpr uint64_t kX87RegisterMasks = (0xFFull << 24) | (0xFFull << 8);
constexpr uint32_t kAllTagsEmpty = 0xFFFF;
constexpr uint8_t kShiftByImmediate = 1;
constexpr uint8_t kMoveFromMmx = 1;

// EMMS: every x87 register empty; TOP stays where it is.
void decodeEmptyMmxState(X86IRConstructor& c, X86Instruction&, X86FlagManagement*)
{
    c.lazyState.word &= ~kX87RegisterMasks;
    c.lazyState.storeRegister(REG_FPTAG, B().makeConstant(kAllTagsEmpty));
}

void decodeMoveQuadword(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& v = c.operandValues;
    v.setResultMMX64(in, 0, v.getOperandMMX64(in, 1));
}

// MOVD into an MMX register clears its upper doubleword; out of one it takes the lower. A
// 32-bit value may carry an unclean upper half in its host register (a sum, a divide's
// remainder): it is cropped unless its node leaves that half clear (a general register, a
// zero-extending load).
void decodeMoveDoubleword(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& v = c.operandValues;
    Expression* low = v.getOperand(in, 1, 0);
    if (in.subOperation == kMoveFromMmx)
        v.setResult(in, low, 0);
    else
        v.setResultMMX64(in, 0, B().makeZeroExtendedWord(low));
}

template <Expression* (*Combine)(Expression*, Expression*)>
void decodeBitwise(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& v = c.operandValues;
    Expression* a = v.getOperandMMX64(in, 0);
    Expression* b = v.getOperandMMX64(in, 1);
    v.setResultMMX64(in, 0, Combine(a, b));
}

Expression* bitwiseAnd(Expression* a, Expression* b) { return B().makeAnd(kPlainBits, a, b); }
Expression* bitwiseAndNot(Expression* a, Expression* b) { return B().makeAnd(kPlainBits, B().makeNot(kPlainBits, a), b); }
Expression* bitwiseOr(Expression* a, Expression* b) { return B().makeOr(kPlainBits, a, b); }
Expression* bitwiseXor(Expression* a, Expression* b) { return B().makeXor(kPlainBits, a, b); }

using Substitute = void (*)(ThreadContext*, BasicBlock*);

struct MmxSubstituteRow {
    uint8_t id;
    Substitute substitute;
};

// Instruction id and substitute of every packed operation that is not a move or bitwise.
const MmxSubstituteRow kMmxSubstitutes[] = {
    {155, subst_PUNPCKLBW}, {157, subst_PUNPCKLWD}, {156, subst_PUNPCKLDQ},
    {152, subst_PUNPCKHBW}, {154, subst_PUNPCKHWD}, {153, subst_PUNPCKHDQ},
    {116, subst_PACKSSWB},  {115, subst_PACKSSDW},  {117, subst_PACKUSWB},
    {130, subst_PCMPGTB},   {132, subst_PCMPGTW},   {131, subst_PCMPGTD},
    {127, subst_PCMPEQB},   {129, subst_PCMPEQW},   {128, subst_PCMPEQD},
    {118, subst_PADDB},     {124, subst_PADDW},     {119, subst_PADDD},
    {120, subst_PADDSB},    {121, subst_PADDSW},    {122, subst_PADDUSB},
    {123, subst_PADDUSW},   {145, subst_PSUBB},     {151, subst_PSUBW},
    {146, subst_PSUBD},     {147, subst_PSUBSB},    {148, subst_PSUBSW},
    {149, subst_PSUBUSB},   {150, subst_PSUBUSW},   {135, subst_PMULLW},
    {134, subst_PMULHW},    {133, subst_PMADDWD},   {144, subst_PSRLW},
    {142, subst_PSRLD},     {143, subst_PSRLQ},     {141, subst_PSRAW},
    {140, subst_PSRAD},     {139, subst_PSLLW},     {137, subst_PSLLD},
    {138, subst_PSLLQ},
};

Substitute substituteOf(unsigned id)
{
    for (const MmxSubstituteRow& row : kMmxSubstitutes)
        if (row.id == id)
            return row.substitute;
    return nullptr;
}

// The destination's old value, the source (or the immediate count) and the destination's
// register go to the substitute's slots; the call ends the block after the instruction.
void decodePackedOperation(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    X86OperandValues& v = c.operandValues;
    b.assignRegister(REG_MMXTEMP1, v.getOperandMMX64(in, 0));
    Expression* source = in.subOperation == kShiftByImmediate ? v.getOperand(in, 1, 0) : v.getOperandMMX64(in, 1);
    b.assignRegister(REG_MMXTEMP2, source);
    c.lazyState.storeRegister(REG_TEMP5, b.makeConstant(in.operands[0].reg));
    c.lazyState.callSubstitute(substituteOf(in.instructionId), in);
}

} // namespace

void addMmxOperations(X86OperationTable& table)
{
    table.slots[X86I_EMMS] = decodeEmptyMmxState;
    table.slots[X86I_MOVQ] = decodeMoveQuadword;
    table.slots[X86I_MOVD] = decodeMoveDoubleword;
    table.slots[125] = decodeBitwise<bitwiseAnd>;    // PAND
    table.slots[126] = decodeBitwise<bitwiseAndNot>; // PANDN
    table.slots[136] = decodeBitwise<bitwiseOr>;     // POR
    table.slots[158] = decodeBitwise<bitwiseXor>;    // PXOR
    for (const MmxSubstituteRow& row : kMmxSubstitutes)
        table.slots[row.id] = decodePackedOperation;
}
