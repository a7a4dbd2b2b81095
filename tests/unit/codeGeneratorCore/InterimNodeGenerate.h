// TEMPORARY: stand-ins for the node classes of IR node code generation (their `generate`
// operations), enough for small graphs of integer nodes, register reads and definitions.
#ifndef HELIART_TESTS_UNIT_CODEGENERATORCORE_INTERIMNODEGENERATE_H
#define HELIART_TESTS_UNIT_CODEGENERATORCORE_INTERIMNODEGENERATE_H

#include "codeGenerator/common/ExpressionShapes.h"
#include "codeGenerator/common/MultiResultShapes.h"
#include "codeGenerator/common/StatementShapes.h"

#include "irConstructor/common/IRContext.h"

#include <vector>

// Gives every node of the block the generated class of its ExpressionType, in place.
void interimPlaceGeneratedClasses(IRContext& context);
AbstractOperation* interimPlaceGeneratedClass(AbstractOperation* node);

// A branch on a 0/1 value that records the register of its operand.
class InterimBranchOnValue : public ShapedBranch {
public:
    void generate() override;
    void generateGroupBlockBranch(bool invert, Tlabel label) override;
};

// The operand registers each interim branch saw, in generation order.
extern std::vector<std::vector<TRegID>> interimBranchOperandRegisters;

#endif
