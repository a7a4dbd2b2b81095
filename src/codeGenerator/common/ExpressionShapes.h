// Single-result expression shapes: the register protocol between the IR bases and the node
// classes, which supply only `generate`.
#ifndef HELIART_CODEGENERATOR_COMMON_EXPRESSIONSHAPES_H
#define HELIART_CODEGENERATOR_COMMON_EXPRESSIONSHAPES_H

#include "codeGenerator/common/AbstractOperationGenerate.h"

// How a single-result shape treats its operands and result.
struct SingleResultForm {
    static constexpr uint8_t kAnyOperandCount = 0xFF;
    enum Reuse : uint8_t { kNoReuse, kReusedLast, kReusedInTurn };
    enum ResultClass : uint8_t { kInteger = 0, kFloating = 1, kClassOfNode = 2 };

    uint8_t operands;
    ResultClass resultClass;
    Reuse reuse;
    bool preferredRegister; // Heavy only
    bool dropsListUse;      // consumes the load/store list's extra use (flag bit 58)
};

// The shared algorithm; returns the result ARegID.
ARegID generateSingleResult(ShapedExpression* node, const SingleResultForm& form, bool heavy);

// An operand may become the result: last reader, a temporary, of the class the shape needs.
bool qualifiesForReuse(const AbstractOperation* operand, uint32_t requiredClass);

#define HELIART_SINGLE_RESULT_SHAPE(Name)                                   \
    class Name : public ShapedExpression {                                  \
    public:                                                                 \
        static const SingleResultForm kForm;                                \
        ARegID generateLite() override { return generateSingleResult(this, kForm, false); } \
        ARegID generateHeavy() override { return generateSingleResult(this, kForm, true); } \
                                                                            \
    protected:                                                              \
        Name() {}                                                           \
    };

HELIART_SINGLE_RESULT_SHAPE(ZeroOpIntegerExpr)
HELIART_SINGLE_RESULT_SHAPE(ZeroOpFloatExpr)
HELIART_SINGLE_RESULT_SHAPE(OneOpIntegerExpr)
// A one-operand node kept in the load/store list for its effect: its list use is dropped.
HELIART_SINGLE_RESULT_SHAPE(OneOpOrderedIntegerExpr)
HELIART_SINGLE_RESULT_SHAPE(OneOpFloatExpr)
HELIART_SINGLE_RESULT_SHAPE(TwoOpIntegerExpr)
HELIART_SINGLE_RESULT_SHAPE(TwoOpFloatExpr)
// Floating results whose code still reads the operands after writing the result (the x87
// double arithmetic's NaN test): no dying operand is taken as the result register.
HELIART_SINGLE_RESULT_SHAPE(OneOpKeptFloatExpr)
HELIART_SINGLE_RESULT_SHAPE(TwoOpKeptFloatExpr)
HELIART_SINGLE_RESULT_SHAPE(ThreeOpIntegerExpr)
HELIART_SINGLE_RESULT_SHAPE(FourOpIntegerExpr)
HELIART_SINGLE_RESULT_SHAPE(OneOpLoadExpr)

#undef HELIART_SINGLE_RESULT_SHAPE

#endif
