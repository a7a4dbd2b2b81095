// Shapes of nodes without a value: statements, stores and conditional branches.
#ifndef HELIART_CODEGENERATOR_COMMON_STATEMENTSHAPES_H
#define HELIART_CODEGENERATOR_COMMON_STATEMENTSHAPES_H

#include "codeGenerator/common/AbstractOperationGenerate.h"

// Barriers and other statements built as expressions.
class StatementExpr : public ShapedExpression {
public:
    ARegID generateLite() override { return generateStatement(false); }
    ARegID generateHeavy() override { return generateStatement(true); }

protected:
    StatementExpr() {}

private:
    ARegID generateStatement(bool heavy);
};

// Stores: every operand read, then the node's generate.
class TwoOpStoreExpr : public ResultDestination {
public:
    ARegID generateLite() override { return generateStore(false); }
    ARegID generateHeavy() override { return generateStore(true); }
    void consumeResult() override { consumeNodeResult(this); }
    // The address is operand 0 in every store form (a null alias would match any other null).
    Expression* getAliasExpression() override { return operands[0]; }
    int32_t getAliasOffset() override { return 0; }

protected:
    TwoOpStoreExpr() {}

private:
    ARegID generateStore(bool heavy);
};

// Conditional branches. In basic blocks the Lite operation generates them; in group blocks the
// register-map code calls generateGroupBlockBranchHeavy (the Heavy slot keeps its default).
class ShapedBranch : public AbstractBranch {
public:
    ARegID generateLite() override;
    void generateGroupBlockBranchHeavy(bool taken, Tlabel label);
    void consumeResult() override { consumeNodeResult(this); }
    Expression* getCondition() override { return operandCount ? operands[0] : nullptr; }

protected:
    ShapedBranch() {}
};

// Reads every operand (fill, no write) and writes the operand target registers.
void readAllOperands(AbstractOperation* node, bool heavy);
// Consumes one use of every operand, in operand order.
void consumeAllOperands(AbstractOperation* node);

#endif
