// Constructors of the x86 nodes with several results that do their own memory work: the
// whole-loop string nodes, the segment descriptor lookup and the time-stamp read. Each is a
// memory operation of the block, in program order, and never shared.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86MULTIRESULTNODES_H
#define HELIART_IRCONSTRUCTOR_SX86_X86MULTIRESULTNODES_H

#include "irConstructor/common/ExpressionType.h"

#include <cstdint>

class Expression;

// What a string node repeats and how.
struct X86StringNodeShape {
    ExpressionType type;        // StringMove, StringStore, StringLods or StringScan
    uint32_t resultCount;       // 3, 2, 3; 3 for the scan, 5 for the compare
    uint32_t elementSizeCode;   // 0 byte, 1 word, 2 doubleword
    bool directionDown;         // DF
    bool repeatWhileNotEqual;   // REPNE (compare and scan)
};

// The operands enter as they are given (the caller crops them); results through getResult.
Expression* makeStringNode(const X86StringNodeShape& shape, Expression* first, Expression* second,
                           Expression* third);

// Result 0 the segment base, 1 the limit, 2 the 32-bit flag. The immediate names the segment
// register loaded: the node refuses (#GP, #NP, #SS) what that register cannot take.
Expression* makeSegmentDescriptorLookup(Expression* globalTable, Expression* localTable,
                                        Expression* selector, uint32_t segmentRegister);

// A subject address as the host address it is reached at when subject memory is mapped
// directly (no page windows); a string node dereferences it as it is.
Expression* makeDirectHostAddress(Expression* subjectAddress);

// Result 0 the high word of the time base, 1 the low word.
Expression* makeTimeStampCounter();

#endif
