// Constructors of the x86 node classes: each fills the record, shares through value numbering
// where the class allows it, and puts memory nodes on the block's load/store list.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86NODEBUILDERS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86NODEBUILDERS_H

#include "irConstructor/common/ExpressionType.h"

#include <cstdint>

class Expression;

// Locked bit operations: the mask (not a bit number) is set, cleared or complemented in one
// atomic read-modify-write; the node's value is the old operand. sizeType: 1 or 2.
Expression* makeAtomicBitSet(Expression* address, Expression* mask, uint32_t sizeType);
Expression* makeAtomicBitReset(Expression* address, Expression* mask, uint32_t sizeType);
Expression* makeAtomicBitComplement(Expression* address, Expression* mask, uint32_t sizeType);

// EDX:EAX divided by the divisor; signedness kSigned or kUnsigned. Result part 0 is the quotient,
// part 1 the remainder.
Expression* makeX86Divide(Expression* edx, Expression* eax, Expression* divisor, uint32_t signedness);

Expression* makeX87Compare(Expression* a, Expression* b);
Expression* makeX87CompareExtended(Expression* a, Expression* b);
// The invalid flag of an ordered compare of doubles (a NaN operand), raised in the host's sticky
// flags in program order whether or not anything reads the compare.
void makeX87OrderedCompareFlag(Expression* a, Expression* b);
// The second value only keys the sharing.
Expression* makeX87StatusWord(Expression* statusWord, Expression* second);
Expression* makeX87ControlWord(Expression* controlWord);
Expression* makeRoundToInteger(Expression* value, uint32_t valueType);

// x87 constants are never shared. Index 0-7: a row of the constant table; 8: an explicit value.
Expression* makeX87ConstantFromIndex(uint32_t index, uint32_t valueType);
Expression* makeX87ConstantFromDouble(double value, uint32_t valueType);
Expression* makeX87ConstantFromExtended(uint64_t significand, uint16_t signAndExponent,
                                        uint32_t valueType);

// The two state words of gdtr (or ldtr) as the host address of the emulated table.
Expression* makeGlobalDescriptorTable(Expression* word1, Expression* word2);
Expression* makeLocalDescriptorTable(Expression* word1, Expression* word2);

Expression* makeInt64ToFloat(Expression* value);
// The value-format nodes of the floating loads (56, 57, 60, 61, 261) and stores (58, 59, 74,
// 75, 260); any other type is refused (null).
Expression* makeFloatFormat(ExpressionType type, Expression* value);
// The widening (60 single, 61 double) of an arithmetic instruction's memory operand: a
// signalling NaN stays signalling and a denormal raises nothing, but marks its value (bit 0 of
// the sign and exponent word) for the arithmetic routine, which raises the denormal-operand
// flag only where the x87 does.
Expression* makeArithmeticOperandFormat(ExpressionType type, Expression* value);
// The x87's C1 after the 80-bit add, subtract, multiply or divide `operation`: 1 when its
// result rounded up (the routine's third result once lowered).
Expression* makeX87RoundedUp(Expression* operation);
// C1 after storing the 80-bit `value` in the single (23), double (52) or 32-bit integer (32)
// format: 1 when the stored value rounded up.
Expression* makeX87StoreRoundedUp(Expression* value, uint32_t sizeType);

#endif
