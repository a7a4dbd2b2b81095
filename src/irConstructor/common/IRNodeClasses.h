// The concrete IR node classes and the choice of class for each ExpressionType.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_IRNODECLASSES_H
#define HELIART_IRCONSTRUCTOR_COMMON_IRNODECLASSES_H

#include "irConstructor/common/IRNode.h"

// Any value operation without a mask rule of its own.
class OperationExpr : public Expression {};

class ConstantExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override { return immediates[0]; }
};

class AndExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

class OrExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

class AndImmExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

class OrImmExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

class ShiftLeftImmExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

class ShiftRightImmExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

class MulImmExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
};

// Compares whose result is a truth value.
class CompareExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override { return 1; }
};

// Subject-memory loads: the address is operand 0.
class LoadExpr : public Expression {
public:
    uint64_t getPossibleBitsMask() override;
    Expression* getAliasExpression() override { return operands[0]; }
    int32_t getAliasOffset() override { return 0; }
};

class RegisterReadExpr : public Expression {
public:
    uint32_t getRegID() override { return registerId; }
};

class ResultProjectionExpr : public Expression {};

// Nodes with several results, reached through their projections: parts 0 and 1 in link and
// link2, parts 2 to 4 in link3 to link5.
constexpr uint32_t kMaxResultParts = 5;
class MultiResultExpr : public Expression {
public:
    Expression* getResult(uint32_t i) override;
};

// Stores part i of a multi-result node (i below kMaxResultParts).
void setResultPart(AbstractOperation* node, uint32_t i, Expression* part);

class X86DivideExpr : public MultiResultExpr {};
class StringMoveExpr : public MultiResultExpr {};
class StringStoreExpr : public MultiResultExpr {};
class StringLodsExpr : public MultiResultExpr {};
class StringScanExpr : public MultiResultExpr {};
// The string compare shares the scan's node type.
using StringCompareExpr = StringScanExpr;
class SegmentDescriptorLookupExpr : public MultiResultExpr {};
class TimeStampCounterExpr : public MultiResultExpr {};
class X87CallOutExpr : public MultiResultExpr {};

// Locked read-modify-write operations and barriers: memory operations in the block's order.
class AtomicExpr : public Expression {
public:
    Expression* getAliasExpression() override { return operands[0]; }
    int32_t getAliasOffset() override { return 0; }
};
class AtomicBTCExpr : public AtomicExpr {};
class AtomicBTRExpr : public AtomicExpr {};
class AtomicBTSExpr : public AtomicExpr {};
class BarrierExpr : public Expression {};

#include "irConstructor/common/X86NodeClasses.h"

class RegisterDefinition : public ResultDestination {
public:
    void setDefinitionExpr(Expression* value) override;
    Expression* getDefinitionExpr() override { return operands[0]; }
    uint32_t getRegID() override { return registerId; }
};

class RegDefinitionImm : public ResultDestination {
public:
    void setDefinitionExpr(Expression* value) override;
    Expression* getDefinitionExpr() override { return heldConstant; }
    uint32_t getRegID() override { return registerId; }
};

// A pinned definition that a later one superseded (types 120 and 121).
class KeptRegisterDefinition : public RegisterDefinition {
public:
    AbstractOperation* releaseDefinitionResult() override { return this; }
};
class KeptRegDefinitionImm : public RegDefinitionImm {
public:
    AbstractOperation* releaseDefinitionResult() override { return this; }
};

// Keeps the superseded definitions of a retired register definition alive (type 123).
class RetiredDefinitionHolder : public ResultDestination {
public:
    uint32_t getRegID() override { return registerId; }
};

// Subject-memory stores: operand 0 the address, operand 1 the value (more for some forms).
class StoreOperation : public ResultDestination {
public:
    Expression* getAliasExpression() override { return operands[0]; }
    int32_t getAliasOffset() override { return 0; }
};

class BlockExit : public AbstractSuccessor {
public:
    bool isBlockExit() override { return true; }
    uint32_t getSuccessorType() override { return successorType; }
    Expression* getComputed() override { return successorType == 0 ? operands[0] : nullptr; }
};

class ConditionalBranch : public AbstractBranch {
public:
    Expression* getCondition() override { return operandCount ? operands[0] : nullptr; }
};

class BranchAndBitExpr : public ConditionalBranch {
public:
    void generateGroupBlockBranch(bool invert, Tlabel label) override;
};

// Constructs the class of the given type in a node slot; the record is left as it was.
AbstractOperation* placeNodeClass(void* slot, ExpressionType type);

// Constructs one class in a node slot.
using NodePlacer = AbstractOperation* (*)(void* slot);
// The placer of a type's class, found through the code generator's hook and the IR's own
// classes (placeNodeClass keeps these answers in a table by type, filled as types are met).
NodePlacer nodePlacerFor(ExpressionType type);

// The code generator's classes (which also emit code) are placed through this hook, since the
// IR sits below the code generator. The hook answers null for a type it has no class of; the
// IR's own class is placed then.
using GeneratedClassPlacer = NodePlacer (*)(ExpressionType type);
void setGeneratedClassPlacer(GeneratedClassPlacer placer);

// The bits a node's value may have set, by the rule of its type: the IR's classes and the
// generated ones answer alike.
uint64_t possibleBitsByType(AbstractOperation* node);

// Gives a node the class of another type in place: its record (and so its users' links) stays.
AbstractOperation* reclassNode(AbstractOperation* node, ExpressionType type);

#endif
