// What the code generator adds to every IR node: consuming one use of a node's result, and the
// target register that shaped value nodes compute into.
#ifndef HELIART_CODEGENERATOR_COMMON_ABSTRACTOPERATIONGENERATE_H
#define HELIART_CODEGENERATOR_COMMON_ABSTRACTOPERATIONGENERATE_H

#include "codeGenerator/common/RegisterIds.h"
#include "irConstructor/common/IRNode.h"
#include "irConstructor/common/IRNodeClasses.h"

// One use of the node's result is consumed; the last one releases a temporary result.
void consumeNodeResult(AbstractOperation* node);

// A value node whose registers are chosen by an expression shape.
class ShapedExpression : public Expression {
public:
    void consumeResult() override { consumeNodeResult(this); }
    // The IR's rule for the node's type keeps folding the same whichever class the node has.
    uint64_t getPossibleBitsMask() override { return possibleBitsByType(this); }
    // The target register of the node's result, written before its generate runs.
    TRegID ownTarget;

protected:
    ShapedExpression() {}
};

#endif
