// The x86 node constructors over the IR context: node pool, value-number table and the
// block's load/store list.
#include "irConstructor/Sx86/X86NodeBuilders.h"

#include "irConstructor/Sx86/X87ExtendedCallOuts.h"

#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/IRNodeClasses.h"
#include "softfloat/softfloat.h"

#include <cstring>
#include <initializer_list>

namespace {

using E = ExpressionType;

// Builds the IR nodes that x86 decoding needs, all inside the context of the one shared expression
// builder. Shareable requests first look in the value-number table; a miss creates the node, fills
// it and inserts it for later requests. Locked bit operations, control-word loads and the
// ordered-compare flag are made anew and appended to the load/store list, so the order of calls
// becomes their order in the block. Constants and the rounded-up queries are also made anew, but
// enter neither structure.
IRContext& context() { return *expressionBuilder.irContext; }

// The register class that a destination type implies: integers 0, floating values 1.
uint32_t registerClassOfType(uint32_t destinationType)
{
    // Types 0 to 2 give class 0, 3 to 5 give class 1, and anything above gives class 2.
    return destinationType <= 2 ? 0 : destinationType <= 5 ? 1 : 2;
}

// Fills in only the counts and operands. The caller still has to set types, register class and
// immediates, and to insert or append the node where its kind requires it.
Expression* fresh(E type, std::initializer_list<Expression*> operands)
{
    // The context hands back the more general AbstractOperation, so the cast is right only for
    // node types that are expressions. makeX87OrderedCompareFlag, which yields no value, therefore
    // creates its node without this helper.
    Expression* node = static_cast<Expression*>(context().createNode(type));
    node->resultCount = 1;
    node->operandCount = uint32_t(operands.size());
    uint32_t i = 0;
    for (Expression* operand : operands)
        node->operands[i++] = operand;
    return node;
}

// A shared class: an equal request answers the node made first. The key carries the class's
// destination type and size code, which the node then holds.
Expression* shared(E type, uint32_t destinationType, uint32_t sizeType,
                   std::initializer_list<Expression*> operands, uint32_t registerClass = 0)
{
    // The key borrows the caller's operand list, which lives until this call ends. The register
    // class is not part of the key: a found node keeps the class it was made with, so callers must
    // pass the same class for equal requests.
    ValueNumberKey key{type, destinationType, sizeType, uint32_t(operands.size()), operands.begin(), 0, nullptr};
    uint32_t keyHash = 0;
    if (Expression* found = context().valueNumbers.find(key, &keyHash))
        return found;
    Expression* node = fresh(type, operands);
    node->destinationType = destinationType;
    node->sizeType = sizeType;
    node->setRegisterClass(registerClass);
    // Inserted only once the keyed fields are filled in, and under the hash that the failed lookup
    // computed.
    context().valueNumbers.insert(node, keyHash);
    return node;
}

// Goes round value numbering on purpose of correctness: two identical locked operations must both
// happen, since the second sees the memory that the first changed.
Expression* atomicBit(E type, Expression* address, Expression* mask, uint32_t sizeType)
{
    Expression* cropped = expressionBuilder.makeCroppedAddress(address, 1);
    Expression* node = fresh(type, {cropped, mask});
    node->sizeType = sizeType;
    context().appendLoadStore(node);
    return node;
}

Expression* x87Constant(uint32_t index, uint16_t signAndExponent, uint64_t significand, uint32_t valueType)
{
    Expression* node = fresh(E::X87Op150, {});
    node->destinationType = valueType;
    // The sign and exponent take the upper half and the index the lower half. For an explicit 1.0
    // with index 8 the three words are 0x3FFF0008, 0x80000000 and 0.
    node->immediates[0] = (uint32_t(signAndExponent) << 16) | index;
    node->immediates[1] = uint32_t(significand >> 32);
    node->immediates[2] = uint32_t(significand);
    node->immediateCount = 3;
    node->setFlag(NodeFlag::HasImmediate);
    node->setRegisterClass(1);
    return node;
}

// Gate for makeFloatFormat: the first row of cases holds loads, the second stores. A type missing
// here gets null there, even if a branch for it exists.
bool isFloatFormat(E type)
{
    switch (type) {
    case E::X87Op56: case E::X87Op57: case E::X87Op60: case E::X87Op61: case E::FpLoadFormat261:
    case E::X87Op58: case E::X87Op59: case E::X87Op74: case E::X87Op75: case E::FpStoreFormat260:
        return true;
    default:
        return false;
    }
}

} // namespace

Expression* makeAtomicBitSet(Expression* address, Expression* mask, uint32_t sizeType)
{
    return atomicBit(E::AtomicBitTestSet, address, mask, sizeType);
}

Expression* makeAtomicBitReset(Expression* address, Expression* mask, uint32_t sizeType)
{
    return atomicBit(E::AtomicBitTestReset, address, mask, sizeType);
}

Expression* makeAtomicBitComplement(Expression* address, Expression* mask, uint32_t sizeType)
{
    return atomicBit(E::AtomicBitTestComplement, address, mask, sizeType);
}

Expression* makeX86Divide(Expression* edx, Expression* eax, Expression* divisor, uint32_t signedness)
{
    // Does by hand what shared does, because the two result parts must be attached before the node
    // can be found by others. Signedness is in the key, so signed and unsigned divisions of the
    // same values stay apart.
    ValueNumberKey key{E::X86Divide, signedness, kNotSized, 3, nullptr, 0, nullptr};
    Expression* operands[3] = {edx, eax, divisor};
    key.operands = operands;
    if (Expression* found = context().valueNumbers.find(key))
        return found;
    Expression* node = fresh(E::X86Divide, {edx, eax, divisor});
    node->destinationType = signedness;
    node->setRegisterClass(registerClassOfType(signedness));
    node->setFlag(NodeFlag::MultiResult);
    // Replaces the single result that fresh assumes.
    node->resultCount = 2;
    // The parts are made only on a miss, so every user of a shared divide gets the same pair. For
    // 17 divided by 5, part 0 stands for 3 and part 1 for 2.
    for (uint32_t i = 0; i < 2; ++i) {
        Expression* part = fresh(E::ResultProjection, {node});
        part->aRegId = kNoARegID;
        setResultPart(node, i, part);
    }
    context().valueNumbers.insert(node);
    return node;
}

Expression* makeX87Compare(Expression* a, Expression* b)
{
    return shared(E::X87Compare, kPlainBits, kNotSized, {a, b});
}

Expression* makeX87CompareExtended(Expression* a, Expression* b)
{
    // The node type is part of the key, so this never shares a node with makeX87Compare on the
    // same two values.
    return shared(E::X87Op82, kPlainBits, kNotSized, {a, b});
}

void makeX87OrderedCompareFlag(Expression* a, Expression* b)
{
    AbstractOperation* node = context().createNode(E::X87OrderedCompareFlag);
    node->operandCount = 2;
    node->operands[0] = a;
    node->operands[1] = b;
    // Nothing is returned to the caller, so the list entry is what ties this node to the block.
    context().appendLoadStore(node);
}

Expression* makeX87StatusWord(Expression* statusWord, Expression* second)
{
    return shared(E::X87StatusWord, kPlainBits, kNotSized, {statusWord, second});
}

// The node sets the host's rounding mode: each one is made, in program order among the loads
// and stores, even when a later control word of the same group replaces its value.
Expression* makeX87ControlWord(Expression* controlWord)
{
    Expression* node = fresh(E::X87ControlWord, {controlWord});
    node->destinationType = kPlainBits;
    node->sizeType = kNotSized;
    context().appendLoadStore(node);
    return node;
}

Expression* makeRoundToInteger(Expression* value, uint32_t valueType)
{
    // The value type is keyed, so rounding one value at two precisions gives two nodes.
    return shared(E::X87RoundToInteger, valueType, kNotSized, {value}, 1);
}

Expression* makeX87ConstantFromIndex(uint32_t index, uint32_t valueType)
{
    // The value words stay zero, since the index alone selects the constant.
    return x87Constant(index, 0, 0, valueType);
}

Expression* makeX87ConstantFromDouble(double value, uint32_t valueType)
{
    float64 bits;
    // Copies the bits, because reading the double through another type would break the aliasing
    // rules. The widening then turns 1.0, 0x3FF0000000000000, into exponent word 0x3FFF and
    // significand 0x8000000000000000.
    std::memcpy(&bits, &value, sizeof bits);
    floatx80 extended = float64_to_floatx80(bits);
    return x87Constant(X87ConstantExpr::kExplicitValue, extended.high, extended.low, valueType);
}

Expression* makeX87ConstantFromExtended(uint64_t significand, uint16_t signAndExponent, uint32_t valueType)
{
    return x87Constant(X87ConstantExpr::kExplicitValue, signAndExponent, significand, valueType);
}

Expression* makeGlobalDescriptorTable(Expression* word1, Expression* word2)
{
    return shared(E::GlobalDescriptorTable, kPlainBits, kNotSized, {word1, word2});
}

Expression* makeLocalDescriptorTable(Expression* word1, Expression* word2)
{
    return shared(E::LocalDescriptorTable, kPlainBits, kNotSized, {word1, word2});
}

Expression* makeInt64ToFloat(Expression* value)
{
    return shared(E::Int64ToFloat, kDoubleFloat, kSize64, {value}, 1);
}

Expression* makeX87RoundedUp(Expression* operation)
{
    Expression* node = fresh(E::X87RoundedUp, {operation});
    node->destinationType = kPlainBits;
    node->sizeType = kSize32;
    return node;
}

Expression* makeX87StoreRoundedUp(Expression* value, uint32_t sizeType)
{
    Expression* node = fresh(E::X87StoreRoundedUp, {value});
    node->destinationType = kPlainBits;
    node->sizeType = kSize32;
    // The stored format travels as an immediate, because the node's own size describes its 0 or 1
    // answer: a double store puts 52 here while sizeType stays kSize32.
    node->immediates[0] = sizeType;
    return node;
}

Expression* makeArithmeticOperandFormat(ExpressionType type, Expression* value)
{
    if (type != E::X87Op60 && type != E::X87Op61)
        return nullptr;
    // Its own key (size code 1), apart from the load's widening.
    Expression* node = shared(type, kPlainBits, 1, {value});
    // Written on a found node too, which is harmless because this key is used only here. The
    // immediate is not keyed itself, so the separate size code is what keeps a plain load's node
    // from picking it up.
    node->immediates[0] = kArithmeticOperandWidening;
    return node;
}

Expression* makeFloatFormat(ExpressionType type, Expression* value)
{
    if (!isFloatFormat(type))
        return nullptr;
    // These two formats carry a real size: 261 yields a double in the floating register class, 260
    // a 32-bit pattern in the integer class. The others are left unsized.
    if (type == E::FpLoadFormat261)
        return shared(type, kDoubleFloat, kSize64, {value}, 1);
    if (type == E::FpStoreFormat260)
        return shared(type, kPlainBits, kSize32, {value});
    return shared(type, kPlainBits, kNotSized, {value});
}
