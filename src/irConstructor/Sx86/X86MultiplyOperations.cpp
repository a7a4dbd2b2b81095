// MUL and the three forms of IMUL.
#include "irConstructor/Sx86/X86Operations.h"

#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// Turns x86 multiplies into IR expressions and installs the decoders in the operation table. Each
// decoder reads its two factors through getOperand, multiplies them with the expression builder,
// and writes the product back through the lazy register state or setResult.
constexpr unsigned kNoExtension = 0, kSignExtension = 1;

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// Operand 0 the r/m source, operand 1 the accumulator; sub-operation 1 MUL, 0 IMUL.
void decodeMultiplyAccumulator(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    GenericExpressionInterfaceIRMkI& b = B();
    X86LazyState& state = c.lazyState;
    unsigned extension = extensionForSignedness(in.subOperation);
    Expression* a = c.operandValues.getOperand(in, 1, extension);
    Expression* m = c.operandValues.getOperand(in, 0, extension);
    switch (in.operands[0].size) {
    case 8:
        state.storeRegister(REG_AX, b.makeMultiply(kPlainBits, a, m));
        break;
    case 16: {
        // One 32-bit product holds both halves of a 16-bit multiply, so the shift only has to
        // bring the upper half down: 0x1234 times 0x100 is 0x123400, which leaves 0x3400 for AX
        // and 0x12 for DX.
        Expression* product = b.makeMultiply(kPlainBits, a, m);
        state.storeRegister(REG_AX, product);
        state.storeRegister(REG_DX, b.makeShiftRightImmediate(kSigned, product, 16));
        break;
    }
    case 32: {
        uint32_t signedness = in.subOperation ? kUnsigned : kSigned;
        // The upper half needs its own node because a 32-bit product drops it, and only this half
        // depends on signedness: 0xFFFFFFFF times 2 has the high word 1 unsigned but 0xFFFFFFFF
        // signed, with 0xFFFFFFFE as the low word both times.
        Expression* high = b.makeMultiplyHigh(signedness, a, m);
        state.storeRegister(REG_EAX, b.makeMultiply(kPlainBits, a, m));
        state.storeRegister(REG_EDX, high);
        break;
    }
    default:
        break;
    }
}

void decodeMultiplyTwo(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    Expression* a = c.operandValues.getOperand(in, 0, kSignExtension);
    Expression* m = c.operandValues.getOperand(in, 1, kSignExtension);
    // Operand 0 is both factor and destination, so it is read before this write.
    c.operandValues.setResult(in, B().makeMultiply(kPlainBits, a, m), 0);
}

// Operand 0 the r/m, operand 1 the immediate (sign-extended for 6B), operand 2 the destination.
void decodeMultiplyThree(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    Expression* a = c.operandValues.getOperand(in, 0, kSignExtension);
    Expression* m = c.operandValues.getOperand(in, 1, in.subOperation ? kSignExtension : kNoExtension);
    c.operandValues.setResult(in, B().makeMultiply(kPlainBits, a, m), 2);
}

} // namespace

void addMultiplyOperations(X86OperationTable& table)
{
    table.slots[X86I_MUL_ONE] = decodeMultiplyAccumulator;
    table.slots[X86I_IMUL_TWO] = decodeMultiplyTwo;
    table.slots[X86I_IMUL_THREE] = decodeMultiplyThree;
}
