// The builder operations that ALU-type handlers pick by sub-operation.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86OPERATIONTABLES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86OPERATIONTABLES_H

#include <cstdint>

class Expression;

// An entry of the plain tables: builds op(a, b) with the entry's destination type (b unused
// by the one-operand entries). kCallersType: the caller gives the destination type.
struct X86BuilderEntry {
    Expression* (*build)(uint32_t dt, Expression* a, Expression* b);
    uint32_t dt;
};
constexpr uint32_t kCallersType = 0xFFFFFFFFu;

// Atomic read-modify-writes: (address, value, size code) -> the old memory value.
using X86AtomicBuilder = Expression* (*)(Expression* address, Expression* value, uint32_t sizeType);

// ADD, SUB, AND, OR, XOR, then the increment and decrement (add, subtract), by sub-operation.
extern const X86BuilderEntry aluOperationTable[7];
// Their locked forms, by the same sub-operation.
extern const X86AtomicBuilder atomicAluOperationTable[7];
// 0-3 x87 add, subtract, multiply, divide; 4, 5 not, negate; 6, 7 stand in the plain table for
// the atomic not and negate of atomicUnaryOperationTable; 8, 9 high multiply signed, unsigned;
// 10, 11 divide; 12, 13 remainder.
extern const X86BuilderEntry wideOperationTable[14];
extern const X86AtomicBuilder atomicUnaryOperationTable[2];

Expression* buildFromTable(const X86BuilderEntry& entry, Expression* a, Expression* b,
                           uint32_t callersType = 2);

#endif
