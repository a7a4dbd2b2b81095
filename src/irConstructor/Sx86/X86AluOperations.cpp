// Two-operand ALU operations (ADD, OR, AND, SUB, XOR, INC, DEC), ADC and SBB, NOT and NEG,
// LEA, and their locked forms on memory.
#include "irConstructor/Sx86/X86Operations.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86OperationTables.h"
#include "irConstructor/common/GenericExpressionInterface.h"

// Builds IR for the two-operand and one-operand integer operations, LEA and the LOCK forms whose
// destination is memory. addAluOperations puts the handlers into the operation table; each takes
// its operands from c.operandValues and gives back its result there. A plain operation reads
// operands, builds a node and calls setResult; a locked one builds one atomic node that does the
// memory update itself and leaves the old value in operand 0.
uint32_t ConvertX86SizeType(unsigned size)
{
    switch (size) {
    case 8: return kSize8;
    case 16: return kSize16;
    case 32: return kSize32;
    default:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "ConvertX86SizeType : erronus size %d", int(size));
        return 6;
    }
}

// Gives the extension code for an operand: 1 (signed) for subOperation 0, 2 (unsigned) for
// anything above.
unsigned extensionForSignedness(unsigned subOperation) { return subOperation > 0 ? 2 : 1; }

namespace {

// Fills the slots of ids that need no nodes of their own, so a call through the table still finds
// a function there.
void emptyOperation(X86IRConstructor&, X86Instruction&, X86FlagManagement*) {}

// ADD .. DEC, and ADC/SBB with the carry added to the second operand first.
void aluOperation(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags, bool withCarry)
{
    X86OperandValues& values = c.operandValues;
    unsigned sub = in.subOperation % 7;
    auto secondOperand = [&]() {
        // Folding CF into the second operand lets ADC and SBB share the ADD and SUB nodes: for
        // SBB, 10 - 3 with CF set becomes 10 - 4 = 6.
        Expression* b = values.getOperand(in, 1, 0);
        if (withCarry)
            b = expressionBuilder.makeAdd(kPlainBits, b, flags->getFlag(X86_FLAG_CF));
        return b;
    };
    if (in.lockPrefix && in.operandIsMemory(0)) {
        // This path takes the operand's address instead of loading it, so the precise point is
        // noted here, before the atomic node that may fault.
        c.lazyState.noteMemoryAccess();
        uint32_t sizeType = ConvertX86SizeType(in.operands[0].size);
        Expression* address = values.operandAddress(in, 0);
        Expression* b = secondOperand();
        // The atomic node writes memory; its value (the old one) feeds the flags.
        values.setOperandValue(0, atomicAluOperationTable[sub](address, b, sizeType));
        in.lockUsed = 1;
        return;
    }
    if (in.lockPrefix && in.operandIsMemory(1)) {
        // x86 allows LOCK only on a memory destination, so with a memory source nothing is built
        // and lockUsed stays 0.
        in.lockUsed = 0;
        return;
    }
    Expression* a = values.getOperand(in, 0, 0);
    Expression* b = secondOperand();
    values.setResult(in, buildFromTable(aluOperationTable[sub], a, b), 0);
    in.lockUsed = 1;
}

void decodeAlu(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    aluOperation(c, in, flags, false);
}

void decodeAddWithCarry(X86IRConstructor& c, X86Instruction& in, X86FlagManagement* flags)
{
    aluOperation(c, in, flags, true);
}

void decodeNotNegate(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& values = c.operandValues;
    unsigned sub = in.subOperation & 1;
    if (in.lockPrefix && in.operandIsMemory(0)) {
        c.lazyState.noteMemoryAccess();
        uint32_t sizeType = ConvertX86SizeType(in.operands[0].size);
        Expression* address = values.operandAddress(in, 0);
        values.setOperandValue(0, atomicUnaryOperationTable[sub](address, nullptr, sizeType));
        in.lockUsed = 1;
        return;
    }
    Expression* a = values.getOperand(in, 0, 0);
    // Entries 4 and 5 of the table are the one-operand forms, hence the null second operand.
    values.setResult(in, buildFromTable(wideOperationTable[4 + sub], a, nullptr), 0);
    in.lockUsed = 1;
}

// The effective address without the segment base.
void decodeLoadEffectiveAddress(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // Takes the operand's address expression, not its value, so no memory is read.
    c.operandValues.setResult(in, c.operandValues.getOperandExpression(1), 0);
}

} // namespace

void addAluOperations(X86OperationTable& table)
{
    static const uint8_t kEmptyIds[] = {X86I_EMPTY, X86I_FLAG_ONLY, 5, 66, 68, 96, 162,
                                        X86I_CMPS_ELEMENT, X86I_SCAS_ELEMENT};
    for (uint8_t id : kEmptyIds)
        table.slots[id] = emptyOperation;
    table.slots[X86I_ALU] = decodeAlu;
    table.slots[X86I_ADC_SBB] = decodeAddWithCarry;
    table.slots[X86I_NOT_NEG] = decodeNotNegate;
    table.slots[X86I_LEA] = decodeLoadEffectiveAddress;
}
