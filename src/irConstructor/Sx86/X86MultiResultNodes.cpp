// The multi-result x86 nodes: allocated from the block's node pool with their result parts and
// appended to the block's memory operations.
#include "irConstructor/Sx86/X86MultiResultNodes.h"

#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "irConstructor/common/X86StringNodeFields.h"

#include <initializer_list>

namespace {

// Builds IR nodes that yield several values, plus a single-result address node. multiResultNode
// creates the node and one projection for each result; the string, descriptor and time-stamp
// constructors then add any immediates and append the node to the block's memory operations.
// makeDirectHostAddress skips both steps. All of them work on the current irContext of the global
// expressionBuilder, which must be set first.
IRContext& context() { return *expressionBuilder.irContext; }

// The node comes back without being appended, so the caller has to do that after filling in the
// rest. An empty operand list is allowed, as for the time-stamp node.
Expression* multiResultNode(ExpressionType type, uint32_t resultCount,
                            std::initializer_list<Expression*> operands)
{
    Expression* node = static_cast<Expression*>(context().createNode(type));
    node->destinationType = kPlainBits;
    node->operandCount = uint32_t(operands.size());
    uint32_t i = 0;
    for (Expression* operand : operands)
        node->operands[i++] = operand;
    node->setFlag(NodeFlag::MultiResult);
    node->resultCount = resultCount;
    // Each projection points back to the node through operand 0 and is registered under its part
    // number, which is how a user reaches one particular result.
    for (uint32_t part = 0; part < resultCount; ++part) {
        Expression* projection = static_cast<Expression*>(context().createNode(ExpressionType::ResultProjection));
        projection->operands[0] = node;
        projection->operandCount = 1;
        projection->resultCount = 1;
        projection->aRegId = kNoARegID;
        setResultPart(node, part, projection);
    }
    return node;
}

} // namespace

Expression* makeStringNode(const X86StringNodeShape& shape, Expression* first, Expression* second,
                           Expression* third)
{
    // Three operands are always recorded, whatever the shape's resultCount.
    Expression* node = multiResultNode(shape.type, shape.resultCount, {first, second, third});
    node->sizeType = shape.elementSizeCode;
    node->immediates[stringNodeFields::kDirection] = shape.directionDown ? 1 : 0;
    node->immediates[stringNodeFields::kRepeatWhileNotEqual] = shape.repeatWhileNotEqual ? 1 : 0;
    // The count must cover both immediate slots filled above.
    node->immediateCount = 2;
    node->setFlag(NodeFlag::HasImmediate);
    context().appendLoadStore(node);
    return node;
}

Expression* makeSegmentDescriptorLookup(Expression* globalTable, Expression* localTable,
                                        Expression* selector, uint32_t segmentRegister)
{
    Expression* node = multiResultNode(ExpressionType::X86ThreeResults, 3, {globalTable, localTable, selector});
    // The segment register is known at translation time, so it is an immediate and not an operand.
    node->immediates[0] = segmentRegister;
    node->immediateCount = 1;
    node->setFlag(NodeFlag::HasImmediate);
    context().appendLoadStore(node);
    return node;
}

Expression* makeTimeStampCounter()
{
    Expression* node = multiResultNode(ExpressionType::X86TimeStamp, 2, {});
    // Even without operands the node is appended, which gives the read a fixed place among the
    // block's memory operations.
    context().appendLoadStore(node);
    return node;
}

Expression* makeDirectHostAddress(Expression* subjectAddress)
{
    // This only computes an address, so it has no projections and is not appended as a memory
    // operation.
    Expression* node = static_cast<Expression*>(context().createNode(ExpressionType::HostAddress));
    node->sizeType = kSize64;
    node->operands[0] = subjectAddress;
    node->operandCount = 1;
    node->resultCount = 1;
    return node;
}
