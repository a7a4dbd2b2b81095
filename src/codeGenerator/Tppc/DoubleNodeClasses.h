// The classes of the doubles that x87 nodes of a block compute, read off the block's nodes: an
// integer converted (FILD) is finite, a constant is what it is, arithmetic follows its rules, and
// a value from a slot, memory or a register carried in from before is anything.
#ifndef HELIART_CODEGENERATOR_TPPC_DOUBLENODECLASSES_H
#define HELIART_CODEGENERATOR_TPPC_DOUBLENODECLASSES_H

#include "codeGenerator/common/DoubleValueClass.h"

class AbstractOperation;

// The class of the double node n's value (any for a node of another kind, or too deep down).
DoubleValueClass classOfDoubleNode(const AbstractOperation* n);
// For a double arithmetic node: its result class and whether its operands can meet in an
// invalid case. Other nodes make no fresh NaN.
DoubleOutcome outcomeOfDoubleNode(const AbstractOperation& n);

#endif
