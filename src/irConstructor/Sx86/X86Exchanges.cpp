// XCHG, XADD, CMPXCHG and CMPXCHG8B: the exchanges with memory are single atomic nodes.
#include "irConstructor/Sx86/X86Operations.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86DecodeIds.h"
#include "irConstructor/Sx86/X86IRConstructor.h"
#include "irConstructor/Sx86/X86SubstituteFunctions.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

// An XCHG with memory is atomic with or without LOCK.
void decodeExchangeRMwithR(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    // Both operands are read into expressions before either result is set; setting one first could
    // make the second read see the swapped value.
    X86OperandValues& values = c.operandValues;
    in.lockUsed = 1;
    if (in.operandIsRegister(0) && in.operandIsRegister(1)) {
        Expression* first = values.getOperand(in, 0, 0);
        Expression* second = values.getOperand(in, 1, 0);
        values.setResult(in, second, 0);
        values.setResult(in, first, 1);
        return;
    }
    // With operands 0 and 1, `1 - memory` names the other one. When neither is memory, memory is
    // -1 and reg is 2, so the `memory < 0` test must stand first to keep operand 2 from being
    // queried.
    int memory = in.operandIsMemory(1) ? 1 : in.operandIsMemory(0) ? 0 : -1;
    int reg = 1 - memory;
    if (memory < 0 || !in.operandIsRegister(reg)) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "decodeExchangeRMwithR: Unknown Types");
        return;
    }
    c.lazyState.noteMemoryAccess();
    uint32_t sizeType = ConvertX86SizeType(in.operands[reg].size);
    // The node stores the register's value and yields what memory held, so the register alone
    // needs a setResult.
    Expression* old = B().makeAtomicExchange(kPlainBits, values.operandAddress(in, memory),
                                             values.getOperand(in, reg, 0), sizeType);
    values.setResult(in, old, reg);
}

// A locked add to memory becomes one atomic node, which does the store itself; the other forms are
// built as a separate read, add and write. Either way operand 1 ends up with the old destination
// value.
void decodeExchangeAdd(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& values = c.operandValues;
    in.lockUsed = 1;
    if (in.lockPrefix && in.operandIsMemory(0)) {
        c.lazyState.noteMemoryAccess();
        uint32_t sizeType = ConvertX86SizeType(in.operands[0].size);
        Expression* old = B().makeAtomicAdd(kPlainBits, values.operandAddress(in, 0),
                                            values.getOperand(in, 1, 0), sizeType);
        values.setResult(in, old, 1);
        values.setOperandValue(0, old); // the add flags are those of old + source
        return;
    }
    Expression* old = values.getOperand(in, 0, 0);
    Expression* sum = B().makeAdd(kPlainBits, old, values.getOperand(in, 1, 0));
    // The memory result is set before the source register gives up its value.
    if (in.operandIsMemory(0)) {
        values.setResult(in, sum, 0);
        values.setResult(in, old, 1);
    } else {
        // XADD r, r with one register twice leaves the sum.
        values.setResult(in, old, 1);
        values.setResult(in, sum, 0);
    }
}

// Sizes are in bits. From 32 up the value passes through unchanged, 16 keeps the low word, and any
// other smaller size is treated as a byte: 0x1234 at size 8 becomes 0x34.
Expression* maskToSize(Expression* value, unsigned size)
{
    if (size >= 32)
        return value;
    return B().makeAndImmediate(kPlainBits, value, size == 16 ? 0xFFFFu : 0xFFu);
}

// Operand 0 is the accumulator, 1 the destination, 2 the source.
void decodeCompareExchange(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    X86OperandValues& values = c.operandValues;
    unsigned size = in.operands[0].size;
    in.lockUsed = 1;
    if (in.lockPrefix && in.operandIsMemory(1)) {
        c.lazyState.noteMemoryAccess();
        // Bits above the operand size are cleared from both values, so stale upper register bits
        // cannot make a byte or word comparison fail.
        Expression* expected = maskToSize(values.getOperand(in, 0, 0), size);
        Expression* replacement = maskToSize(values.getOperand(in, 2, 0), size);
        Expression* old = B().makeAtomicCompareExchange(kPlainBits, values.operandAddress(in, 1), replacement,
                                                        expected, ConvertX86SizeType(size));
        // The accumulator can take the old value without a test: on a match the two are equal
        // already. Accumulator 5 with memory 5 stays 5; with memory 7 it becomes 7.
        values.setResult(in, old, 0);
        values.setOperandValue(1, old); // the sub flags are those of accumulator - old
        return;
    }
    Expression* accumulator = values.getOperand(in, 0, 0);
    Expression* destination = values.getOperand(in, 1, 0);
    Expression* source = values.getOperand(in, 2, 0);
    // One comparison drives both selects. With accumulator 5, destination 7 and source 9 it fails,
    // giving accumulator 7 and destination 7; with destination 5 it holds, giving accumulator 5
    // and destination 9.
    Expression* equal = B().makeEqual(kPlainBits, maskToSize(accumulator, size), maskToSize(destination, size));
    Expression* newAccumulator = B().makeSelect(equal, accumulator, destination);
    Expression* newDestination = B().makeSelect(equal, source, destination);
    if (in.operandIsMemory(1)) {
        values.setResult(in, newDestination, 1); // written back even when unequal, as x86 does
        values.setResult(in, newAccumulator, 0);
    } else {
        // The destination is set last because it may be the accumulator itself. CMPXCHG EAX, ECX
        // then compares equal and must leave ECX's value in EAX; the opposite order would put the
        // old EAX back.
        values.setResult(in, newAccumulator, 0);
        values.setResult(in, newDestination, 1);
    }
}

void decodeCompareExchange8Bytes(X86IRConstructor& c, X86Instruction& in, X86FlagManagement*)
{
    in.lockUsed = 1;
    // The substitute gets its memory address through temp1, so the store has to precede the call.
    c.lazyState.storeRegister(REG_TEMP1, c.operandValues.operandAddress(in, 0));
    in.restartAtInstruction = 1;
    c.lazyState.callSubstitute(subst_CMPXCHG8B, in);
}

} // namespace

// Handlers are found by operation id: the decode row of group 9 member 1, for example, carries
// X86I_CMPXCHG8B.
void addExchangeOperations(X86OperationTable& table)
{
    table.slots[X86I_XCHG] = decodeExchangeRMwithR;
    table.slots[X86I_XADD] = decodeExchangeAdd;
    table.slots[X86I_CMPXCHG] = decodeCompareExchange;
    table.slots[X86I_CMPXCHG8B] = decodeCompareExchange8Bytes;
}
