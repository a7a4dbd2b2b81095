// The whole-loop nodes of repeated x86 string instructions: LODS, STOS and MOVS through the
// back end's counted loops, SCAS and CMPS with loops of their own.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_X86STRINGNODES_H
#define HELIART_CODEGENERATOR_SX86_TPPC_X86STRINGNODES_H

#include "codeGenerator/common/MultiResultShapes.h"

// The parts of a multi-result node: 0 and 1 in link and link2, 2 to 4 in link3 to link5.
Expression* resultPartOf(AbstractOperation* node, uint32_t i);
inline TRegID resultTarget(AbstractOperation* node, uint32_t i)
{
    return static_cast<ShapedExpression*>(resultPartOf(node, i))->ownTarget;
}

// The value of a multi-result node's part (ExpressionType 91): the register the owner wrote.
class GeneratedResultPart : public ResultPartExpr {};

#define HELIART_X86_MULTI_RESULT_NODE(Name, Shape)                                \
    class Name : public Shape {                                                   \
    public:                                                                       \
        Expression* getResult(uint32_t i) override { return resultPartOf(this, i); } \
        void generate() override;                                                 \
    };

HELIART_X86_MULTI_RESULT_NODE(GeneratedStringLodsExpr, ThreeOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(GeneratedStringStoreExpr, ThreeOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(GeneratedStringMoveExpr, ThreeOpThreeResultExpr)

// SCAS (three results) and CMPS (five) share their type; the parts tell them apart.
class GeneratedStringScanExpr : public ShapedExpression {
public:
    Expression* getResult(uint32_t i) override { return resultPartOf(this, i); }
    ARegID generateLite() override;
    ARegID generateHeavy() override;
    void generate() override;
    bool isCompare() const { return link4 != nullptr; }
};

#endif
