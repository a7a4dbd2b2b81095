// The expression builder's node making, constants and simple operations.
#include "irConstructor/common/GenericExpressionInterface.h"

#include "irConstructor/common/IRErrors.h"

// Makes expression nodes and hands back an existing one when an equal request was made before. The
// floating operations choose a stored type, a size and a register class, then go through makeNode,
// which searches the context's value-number table before it creates anything. Constants have a
// table of their own and go through makeConstant, whatever integer form they arrive in. The tables
// belong to the IRContext, not to the builder. As a returned node may already be in use elsewhere,
// a caller that changed it would change it for the other users too.
GlobalExpressionBuilder expressionBuilder;

// irContext must point to a live context before the first node is made, as makeNode and
// makeConstant both start here.
IRContext& GenericExpressionInterfaceIRMkI::context()
{
    return *irContext;
}

// Looks the request up under lookupDt but gives a new node storedDt. On a hit the found node comes
// back as it is: storedDt, registerClass and commutative are not in the key and are not applied to
// it. With enter false a new node stays out of the table, though an existing one may still be
// returned. The operands gain no use here.
Expression* GenericExpressionInterfaceIRMkI::makeNode(ExpressionType type, uint32_t lookupDt,
                                                      uint32_t storedDt, uint32_t sizeType,
                                                      std::initializer_list<Expression*> operands,
                                                      std::initializer_list<uint32_t> immediates,
                                                      bool commutative, uint32_t registerClass,
                                                      bool enter)
{
    IRContext& ctx = context();
    // The key points into the two initializer lists, whose storage ends with the caller's
    // expression, so it serves this lookup only and must not be stored.
    ValueNumberKey key{type,
                       lookupDt,
                       sizeType,
                       uint32_t(operands.size()),
                       operands.begin(),
                       uint32_t(immediates.size()),
                       immediates.begin()};
    uint32_t keyHash = 0;
    if (Expression* found = ctx.valueNumbers.find(key, &keyHash))
        return found;
    Expression* node = static_cast<Expression*>(ctx.createNode(type));
    node->sizeType = sizeType;
    node->destinationType = storedDt;
    node->resultCount = 1;
    node->operandCount = uint32_t(operands.size());
    uint32_t i = 0;
    for (Expression* operand : operands)
        node->operands[i++] = operand;
    node->immediateCount = uint32_t(immediates.size());
    i = 0;
    for (uint32_t immediate : immediates)
        node->immediates[i++] = immediate;
    node->setRegisterClass(registerClass);
    // Commutativity is only recorded as a flag; the operands stay in the order given, in the key
    // as in the node.
    if (commutative)
        node->setFlag(NodeFlag::Commutative);
    if (immediates.size())
        node->setFlag(NodeFlag::HasImmediate);
    // Entered under its stored destination type: the lookup's hash holds only when they agree.
    if (enter && lookupDt == storedDt)
        ctx.valueNumbers.insert(node, keyHash);
    else if (enter)
        ctx.valueNumbers.insert(node);
    return node;
}

// ---- constants ----

Expression* GenericExpressionInterfaceIRMkI::makeConstant(uint64_t value)
{
    IRContext& ctx = context();
    // The table is asked with the full value, while the node's immediate keeps the low 32 bits. So
    // -1 from makeConstantFromInt asks for 0xFFFFFFFFFFFFFFFF and 0xFFFFFFFF from
    // makeConstantFromUnsigned asks for 0x00000000FFFFFFFF, yet either node holds the immediate
    // 0xFFFFFFFF.
    if (Expression* found = ctx.constants.find(value))
        return found;
    Expression* node = static_cast<Expression*>(ctx.createNode(ExpressionType::Constant));
    node->sizeType = kSize32;
    node->destinationType = kPlainBits;
    node->resultCount = 1;
    node->immediateCount = 1;
    node->immediates[0] = uint32_t(value);
    node->setFlag(NodeFlag::Constant);
    node->setFlag(NodeFlag::HasImmediate);
    node->setRegisterClass(0);
    ctx.constants.add(value, node);
    return node;
}

// Drops the upper 32 bits and refills them from bit 31, so values with the same low word ask for
// one constant: 0x80000000 and 0xFFFFFFFF80000000 both become 0xFFFFFFFF80000000.
Expression* GenericExpressionInterfaceIRMkI::makeSignedConstant(uint64_t value)
{
    return makeConstant(uint64_t(int64_t(int32_t(uint32_t(value)))));
}

Expression* GenericExpressionInterfaceIRMkI::makeConstantFromInt(int value)
{
    return makeConstant(uint64_t(int64_t(value)));
}

Expression* GenericExpressionInterfaceIRMkI::makeConstantFromUnsigned(unsigned value)
{
    return makeConstant(uint64_t(value));
}

Expression* GenericExpressionInterfaceIRMkI::makeSignedConstantFromInt(int value)
{
    return makeSignedConstant(uint64_t(int64_t(value)));
}

Expression* GenericExpressionInterfaceIRMkI::makeSignedConstantFromUnsigned(unsigned value)
{
    return makeSignedConstant(uint64_t(value));
}

Expression* GenericExpressionInterfaceIRMkI::unsupportedOperation()
{
    return nullptr;
}

// The 0 is an answer that planAccessForm acts on: in memory-consistency mode 3 it can select the
// access-identifier form.
int GenericExpressionInterfaceIRMkI::unsupportedQuery()
{
    return 0;
}

// ---- floating operations ----

Expression* GenericExpressionInterfaceIRMkI::makeFloatNegate(uint32_t dt, Expression* a)
{
    // A type other than extended or double is stored as single. The lookup still uses dt as
    // passed, so for such a type makeNode takes the insertion without keyHash.
    uint32_t stored = dt == kExtendedFloat ? kExtendedFloat : dt == kDoubleFloat ? kDoubleFloat
                                                                                 : kSingleFloat;
    return makeNode(ExpressionType::FloatNegate, dt, stored, kNotSized, {a}, {}, false, 1);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatSquareRoot(uint32_t dt, Expression* a)
{
    uint32_t stored = dt == kExtendedFloat ? kExtendedFloat : dt == kDoubleFloat ? kDoubleFloat
                                                                                 : kSingleFloat;
    return makeNode(ExpressionType::FloatSquareRoot, dt, stored, kNotSized, {a}, {}, false, 1);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatAbsolute(uint32_t dt, Expression* a)
{
    uint32_t stored = dt == kExtendedFloat ? kExtendedFloat : dt == kDoubleFloat ? kDoubleFloat
                                                                                 : kSingleFloat;
    return makeNode(ExpressionType::FloatAbsolute, dt, stored, kNotSized, {a}, {}, false, 1);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatToSingle(Expression* a)
{
    return makeNode(ExpressionType::FloatToSingle, kSingleFloat, kSingleFloat, kSize32, {a}, {},
                    false, 1);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatToDouble(Expression* a)
{
    return makeNode(ExpressionType::FloatToDouble, kDoubleFloat, kDoubleFloat, kSize64, {a}, {},
                    false, 1);
}

// Normalises dt before the lookup, so lookup and stored type agree and makeNode can insert with
// the hash it already has.
Expression* GenericExpressionInterfaceIRMkI::makeFloatOperation(ExpressionType type, uint32_t dt,
                                                                Expression* a, Expression* b,
                                                                bool commutative)
{
    // Extended precision keeps sizeType 6 and is lowered by the IR modifier.
    uint32_t stored = dt == kExtendedFloat || dt == kDoubleFloat ? dt : kSingleFloat;
    uint32_t size = stored == kExtendedFloat ? kNotSized : stored == kDoubleFloat ? kSize64 : kSize32;
    return makeNode(type, stored, stored, size, {a, b}, {}, commutative, 1);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatAdd(uint32_t dt, Expression* a, Expression* b)
{
    return makeFloatOperation(ExpressionType::FloatAdd, dt, a, b, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatSubtract(uint32_t dt, Expression* a,
                                                               Expression* b)
{
    return makeFloatOperation(ExpressionType::FloatSubtract, dt, a, b, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatMultiply(uint32_t dt, Expression* a,
                                                               Expression* b)
{
    return makeFloatOperation(ExpressionType::FloatMultiply, dt, a, b, true);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatDivide(uint32_t dt, Expression* a,
                                                             Expression* b)
{
    return makeFloatOperation(ExpressionType::FloatDivide, dt, a, b, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatCompare(ExpressionType type, Expression* a,
                                                              Expression* b, bool commutative)
{
    // The type is fixed and not taken from the operands, and the result goes to register class 0,
    // where the arithmetic above passes 1.
    return makeNode(type, kDoubleFloat, kDoubleFloat, kNotSized, {a, b}, {}, commutative, 0);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatLessOrEqual(Expression* a, Expression* b)
{
    return makeFloatCompare(ExpressionType::FloatLessOrEqual, a, b, false);
}

Expression* GenericExpressionInterfaceIRMkI::makeFloatLessThan(Expression* a, Expression* b)
{
    return makeFloatCompare(ExpressionType::FloatLessThan, a, b, false);
}

// Swapping the operands leaves this relation unchanged, hence the commutative flag; a swapped a <
// b or a <= b would be a different test.
Expression* GenericExpressionInterfaceIRMkI::makeFloatLessOrGreater(Expression* a, Expression* b)
{
    return makeFloatCompare(ExpressionType::FloatLessOrGreater, a, b, true);
}
