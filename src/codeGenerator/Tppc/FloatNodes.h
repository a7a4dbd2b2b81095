// Floating arithmetic on host floating registers: one PowerPC instruction per node, the single
// or double form chosen by the node's value type (3 single, 4 double).
#ifndef HELIART_CODEGENERATOR_TPPC_FLOATNODES_H
#define HELIART_CODEGENERATOR_TPPC_FLOATNODES_H

#include "codeGenerator/Tppc/NodeEmission.h"

HELIART_VALUE_NODE(FloatAddByPrecisionExpr, TwoOpKeptFloatExpr)
HELIART_VALUE_NODE(FloatSubByPrecisionExpr, TwoOpKeptFloatExpr)
HELIART_VALUE_NODE(FloatMulByPrecisionExpr, TwoOpKeptFloatExpr)
HELIART_VALUE_NODE(FloatDivByPrecisionExpr, TwoOpKeptFloatExpr)
HELIART_VALUE_NODE(FloatSqrtByPrecisionExpr, OneOpKeptFloatExpr)
HELIART_VALUE_NODE(FloatAbsExpr, OneOpFloatExpr)
HELIART_VALUE_NODE(FloatNegExpr, OneOpFloatExpr)
HELIART_VALUE_NODE(FloatRoundToSingleExpr, OneOpFloatExpr)
HELIART_VALUE_NODE(FloatMoveExpr, OneOpFloatExpr)
// The second half of a split floating load: the value from its operand's state slot. It keeps
// the load flag of the load it replaces but reads no subject memory: no alias address.
class StateSlotFloatExpr : public OneOpFloatExpr {
public:
    static void emit(ShapedExpression& node);
    void generate() override { emit(*this); }
    Expression* getAliasExpression() override { return nullptr; }
    int32_t getAliasOffset() override { return 0; }
};

#endif
