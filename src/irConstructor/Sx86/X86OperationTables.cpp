// The ALU operation tables: each entry forwards to one operation of the expression builder.
#include "irConstructor/Sx86/X86OperationTables.h"

#include "irConstructor/common/GenericExpressionInterface.h"

namespace {

// Adapts the expression builder's member functions to two plain function pointer shapes, so that a
// handler can choose an operation by array index instead of a switch. Plain wrappers take a
// destination type and two values; atomic ones take an address, a value and a size code. Plain
// entries are run through buildFromTable, which settles the destination type, while atomic entries
// are bare pointers to call directly.
GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }

Expression* add(uint32_t dt, Expression* a, Expression* b) { return B().makeAdd(dt, a, b); }
Expression* subtract(uint32_t dt, Expression* a, Expression* b) { return B().makeSubtract(dt, a, b); }
Expression* bitAnd(uint32_t dt, Expression* a, Expression* b) { return B().makeAnd(dt, a, b); }
Expression* bitOr(uint32_t dt, Expression* a, Expression* b) { return B().makeOr(dt, a, b); }
Expression* bitXor(uint32_t dt, Expression* a, Expression* b) { return B().makeXor(dt, a, b); }
Expression* floatAdd(uint32_t dt, Expression* a, Expression* b) { return B().makeFloatAdd(dt, a, b); }
Expression* floatSubtract(uint32_t dt, Expression* a, Expression* b) { return B().makeFloatSubtract(dt, a, b); }
Expression* floatMultiply(uint32_t dt, Expression* a, Expression* b) { return B().makeFloatMultiply(dt, a, b); }
Expression* floatDivide(uint32_t dt, Expression* a, Expression* b) { return B().makeFloatDivide(dt, a, b); }
// The unnamed second operand is ignored; it is there so that one-operand operations fit the same
// pointer type.
Expression* bitNot(uint32_t dt, Expression* a, Expression*) { return B().makeNot(dt, a); }
Expression* negate(uint32_t dt, Expression* a, Expression*) { return B().makeNegate(dt, a); }
Expression* multiplyHigh(uint32_t dt, Expression* a, Expression* b) { return B().makeMultiplyHigh(dt, a, b); }
Expression* divide(uint32_t dt, Expression* a, Expression* b) { return B().makeDivide(dt, a, b); }
Expression* remainder(uint32_t dt, Expression* a, Expression* b) { return B().makeRemainder(dt, a, b); }

// The destination type is fixed at 2 here, so the atomic tables need no type beside each pointer;
// the width of the memory operand travels separately in st.
Expression* atomicAdd(Expression* at, Expression* v, uint32_t st) { return B().makeAtomicAdd(2, at, v, st); }
Expression* atomicSubtract(Expression* at, Expression* v, uint32_t st) { return B().makeAtomicSubtract(2, at, v, st); }
Expression* atomicAnd(Expression* at, Expression* v, uint32_t st) { return B().makeAtomicAnd(2, at, v, st); }
Expression* atomicOr(Expression* at, Expression* v, uint32_t st) { return B().makeAtomicOr(2, at, v, st); }
Expression* atomicXor(Expression* at, Expression* v, uint32_t st) { return B().makeAtomicXor(2, at, v, st); }
Expression* atomicNot(Expression* at, Expression*, uint32_t st) { return B().makeAtomicNot(2, at, st); }
Expression* atomicNegate(Expression* at, Expression*, uint32_t st) { return B().makeAtomicNegate(2, at, st); }

} // namespace

// Entries 5 and 6 supply no constant one: the caller must pass the amount as b.
const X86BuilderEntry aluOperationTable[7] = {
    {add, 2}, {subtract, 2}, {bitAnd, 2}, {bitOr, 2}, {bitXor, 2}, {add, 2}, {subtract, 2},
};

// Keep this order in step with aluOperationTable, since one sub-operation indexes both.
const X86AtomicBuilder atomicAluOperationTable[7] = {
    atomicAdd, atomicSubtract, atomicAnd, atomicOr, atomicXor, atomicAdd, atomicSubtract,
};

// Signed and unsigned rows share a function and differ only in the type, 0 or 1.
const X86BuilderEntry wideOperationTable[14] = {
    {floatAdd, kCallersType}, {floatSubtract, kCallersType}, {floatMultiply, kCallersType},
    {floatDivide, kCallersType}, {bitNot, 2}, {negate, 2}, {bitNot, 2}, {negate, 2},
    {multiplyHigh, 0}, {multiplyHigh, 1}, {divide, 0}, {divide, 1}, {remainder, 0}, {remainder, 1},
};

const X86AtomicBuilder atomicUnaryOperationTable[2] = {atomicNot, atomicNegate};

Expression* buildFromTable(const X86BuilderEntry& entry, Expression* a, Expression* b,
                           uint32_t callersType)
{
    // A fixed type wins over the argument: entry 11 always divides with type 1, while entry 3
    // divides with whatever callersType holds, which is 2 if the caller omits it.
    return entry.build(entry.dt == kCallersType ? callersType : entry.dt, a, b);
}
