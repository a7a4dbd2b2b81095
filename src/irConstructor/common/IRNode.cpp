// Default behaviour of the IR node bases: use counting, masks and the refused operations.
#include "irConstructor/common/IRNode.h"

#include "irConstructor/common/IRErrors.h"

// ---- AbstractOperation ----

AbstractOperation::~AbstractOperation() {}

// The refusing defaults that should yield a value have no return statement, so they rely on the
// report call not coming back. A class that supports such a query has to override its slot.
Expression* AbstractOperation::getAliasExpression()
{
    reportIRFatal("AbstractOperation::getAliasExpression:Operation not supported on this type");
}

int32_t AbstractOperation::getAliasOffset()
{
    reportIRFatal("AbstractOperation::getAliasOffset:Operation not supported on this type");
}

ARegID AbstractOperation::generateLite()
{
    reportIRInvalidCodePath(HELIART_REPORT_STATE());
}

ARegID AbstractOperation::generateHeavy()
{
    reportIRInvalidCodePath(HELIART_REPORT_STATE());
}

ARegID AbstractOperation::generateValue()
{
    // Dispatches virtually, so a class that overrides only generateHeavy also answers
    // generateValue. With neither overridden, the call ends in the invalid code path report.
    return generateHeavy();
}

void AbstractOperation::generate()
{
    reportIRFatal("AbstractOperation::generate() for ExpressionType %d called\n",
                  int(toU32(expressionType)));
}

void AbstractOperation::generateStatement()
{
    generate();
}

Expression* AbstractOperation::getResult(uint32_t)
{
    reportIRFatal("AbstractOperation::getResult:Operation not supported on this type");
}

bool AbstractOperation::isBranch() { return false; }
bool AbstractOperation::isConditionalBranch() { return false; }
bool AbstractOperation::isBlockExit() { return false; }
namespace {
// One hook shared by all nodes. While it is null, consumeResult does nothing and the node's use
// count stays as it was.
ResultConsumer resultConsumer = nullptr;
}

void setResultConsumer(ResultConsumer consumer)
{
    resultConsumer = consumer;
}

void AbstractOperation::consumeResult()
{
    if (resultConsumer)
        resultConsumer(this);
}

Expression* AbstractOperation::getComputed()
{
    reportIRFatal("AbstractOperation::getComputed:Operation not supported on this type");
}

Expression* AbstractOperation::getCondition()
{
    reportIRFatal("AbstractOperation::getCondition:Operation not supported on this type");
}

uint32_t AbstractOperation::getFalseDest()
{
    reportIRFatal("AbstractOperation::getFalseDest:Operation not supported on this type");
}

uint32_t AbstractOperation::getTrueDest()
{
    reportIRFatal("AbstractOperation::getTrueDest:Operation not supported on this type");
}

uint32_t AbstractOperation::getSuccessorType()
{
    reportIRFatal("AbstractOperation::getSuccessorType:Operation not supported on this type");
}

void AbstractOperation::releaseOperands()
{
    // Gives back one use per filled operand slot, so an operand held in two slots loses two uses,
    // matching what was taken. A removal that brings an operand to zero goes on into that
    // operand's own operands. The pointers stay in place, which lets Expression::addUse take the
    // uses again later.
    for (uint32_t i = 0; i < operandCount; ++i)
        if (operands[i])
            operands[i]->removeUse();
}

// ---- Expression ----

void Expression::addUse()
{
    // The first consumer makes this node live, and a live node uses its operands.
    if (useCount == 0)
        for (uint32_t i = 0; i < operandCount; ++i)
            if (operands[i])
                operands[i]->addUse();
    // Raised only after the test above, which must see the old count. From 0, each operand gains
    // one use and the count becomes 1; a second call only makes it 2.
    ++useCount;
}

void Expression::removeUse()
{
    // Only the step from 1 to 0 releases the operands, undoing what the first addUse took.
    // Removals must pair with additions, since the count is signed and would pass below zero
    // without releasing anything.
    if (--useCount == 0)
        releaseOperands();
}

uint32_t Expression::getRegID()
{
    reportIRFatal("Expression::getRegID:Operation not supported");
}

uint64_t defaultPossibleBitsMask(uint32_t destinationType, uint32_t sizeType)
{
    // Plain bits claim the full 64-bit mask whatever their size, so this test comes before the
    // size is looked at.
    if (destinationType == kPlainBits)
        return ~uint64_t(0);
    switch (sizeType) {
    case kSize8:
        return 0xFF;
    case kSize16:
        return 0xFFFF;
    case kSize32:
        // The literal is unsigned, so it widens with bits 32 to 63 clear.
        return 0xFFFFFFFF;
    default:
        return ~uint64_t(0);
    }
}

uint64_t Expression::getPossibleBitsMask()
{
    return defaultPossibleBitsMask(destinationType, sizeType);
}

uint32_t Expression::getDestinationType()
{
    reportIRFatal("Expression::getDestinationType:Operation not supported");
}

// ---- ResultDestination ----

void ResultDestination::addUse()
{
    // A statement took its operands' uses when it was made.
    ++useCount;
}

void ResultDestination::removeUse()
{
    // Unlike an Expression, a statement does not take its operands' uses again in addUse, so
    // reaching zero gives them up for good.
    if (--useCount == 0)
        releaseOperands();
}

void ResultDestination::setDefinitionExpr(Expression*)
{
    reportIRFatal("ResultDestination::setDefinitionExpr:Operation not supported");
}

Expression* ResultDestination::getDefinitionExpr()
{
    reportIRFatal("ResultDestination::getDefinitionExpr:Operation not supported");
}

uint32_t ResultDestination::getRegID()
{
    reportIRFatal("ResultDestination::getRegID:Operation not supported");
}

AbstractOperation* ResultDestination::releaseDefinitionResult()
{
    // Null marks a definition that was not kept; the two kept definition classes override this and
    // return themselves.
    return nullptr;
}

// ---- AbstractSuccessor ----

void AbstractSuccessor::setDefinitionExpr(Expression*)
{
    reportIRFatal("AbstractSuccessor::setDefinitionExpr:Operation not supported");
}

Expression* AbstractSuccessor::getDefinitionExpr()
{
    reportIRFatal("AbstractSuccessor::getDefinitionExpr:Operation not supported");
}

uint32_t AbstractSuccessor::getRegID()
{
    reportIRFatal("AbstractSuccessor::getRegID:Operation not supported");
}

// True for block exits as well as conditional branches, so callers tell them apart with
// isConditionalBranch or isBlockExit.
bool AbstractSuccessor::isBranch() { return true; }

void AbstractSuccessor::resolveSuccessor(SuccessorResolver* resolver, void* arg)
{
    // The answer is stored beside the original successor, which stays unchanged, so resolving
    // again starts from the same block.
    resolvedSuccessor = resolver->resolve(successor, zeroWord, arg);
    resolvedMatches = resolvedSuccessor == successor;
}

BasicBlock* AbstractSuccessor::getResolvedSuccessor() { return resolvedSuccessor; }

// ---- AbstractBranch ----

bool AbstractBranch::isConditionalBranch() { return true; }

Expression* AbstractBranch::getAliasExpression()
{
    reportIRFatal("AbstractBranch::getAliasExpression:Operation not supported");
}

uint32_t AbstractBranch::getSuccessorType()
{
    reportIRFatal("AbstractBranch::getSuccessorType:Operation not supported");
}

uint32_t AbstractBranch::getTrueDest() { return trueTarget; }
uint32_t AbstractBranch::getFalseDest() { return falseTarget; }

void AbstractBranch::resolveSuccessor(SuccessorResolver* resolver, void* arg)
{
    // Passes the true side's mode word where the base passes zeroWord. Only the true successor is
    // resolved here; falseSuccessor and the two target numbers are left alone.
    resolvedSuccessor = resolver->resolve(successor, trueModeWord, arg);
    resolvedMatches = resolvedSuccessor == successor;
}

void AbstractBranch::generateGroupBlockBranch(bool, Tlabel)
{
    reportIRInvalidCodePath(HELIART_REPORT_STATE());
}
