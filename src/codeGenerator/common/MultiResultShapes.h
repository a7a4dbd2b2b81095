// Multi-result shapes: one target register per result part, written by one generate.
#ifndef HELIART_CODEGENERATOR_COMMON_MULTIRESULTSHAPES_H
#define HELIART_CODEGENERATOR_COMMON_MULTIRESULTSHAPES_H

#include "codeGenerator/common/AbstractOperationGenerate.h"

// One value of a multi-result node; its ARegID (aRegId) is written by the producing node.
class ResultPartExpr : public ShapedExpression {
public:
    ARegID generateLite() override;
    ARegID generateHeavy() override { return generateLite(); }
    void generate() override {}

protected:
    ResultPartExpr() {}
};

struct MultiResultForm {
    uint8_t operands;
    uint8_t results;
    bool primaryMayReuse;
};

// The shared algorithm; the parts are the node's getResult(0 .. results - 1).
ARegID generateMultiResult(ShapedExpression* node, const MultiResultForm& form, bool heavy);

#define HELIART_MULTI_RESULT_SHAPE(Name)                                   \
    class Name : public ShapedExpression {                                 \
    public:                                                                \
        static const MultiResultForm kForm;                                \
        ARegID generateLite() override { return generateMultiResult(this, kForm, false); } \
        ARegID generateHeavy() override { return generateMultiResult(this, kForm, true); } \
                                                                           \
    protected:                                                             \
        Name() {}                                                          \
    };

HELIART_MULTI_RESULT_SHAPE(ZeroOpTwoResultExpr)
HELIART_MULTI_RESULT_SHAPE(OneOpTwoResultExpr)
HELIART_MULTI_RESULT_SHAPE(TwoOpTwoResultExpr)
HELIART_MULTI_RESULT_SHAPE(TwoOpThreeResultExpr)
HELIART_MULTI_RESULT_SHAPE(ThreeOpTwoResultExpr)
HELIART_MULTI_RESULT_SHAPE(ThreeOpThreeResultExpr)
HELIART_MULTI_RESULT_SHAPE(ThreeOpFiveResultExpr)
HELIART_MULTI_RESULT_SHAPE(FourOpTwoResultExpr)
HELIART_MULTI_RESULT_SHAPE(FourOpThreeResultExpr)

#undef HELIART_MULTI_RESULT_SHAPE

#endif
