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

protected:
    ShapedBranch() {}
};

// Reads every operand (fill, no write) and writes the operand target registers.
void readAllOperands(AbstractOperation* node, bool heavy);
// Consumes one use of every operand, in operand order.
void consumeAllOperands(AbstractOperation* node);

#endif
