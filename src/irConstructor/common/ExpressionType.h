// ExpressionType, SizeType and destination types of IR nodes.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_EXPRESSIONTYPE_H
#define HELIART_IRCONSTRUCTOR_COMMON_EXPRESSIONTYPE_H

#include <cstdint>

enum class ExpressionType : uint32_t {
#define EXPRESSION_TYPE(name, value) name = value,
#include "irConstructor/common/ExpressionTypes.def"
#undef EXPRESSION_TYPE
};

constexpr uint32_t kExpressionTypeCount = 283;

// The name of a created type, or null for a reserved one.
const char* expressionTypeName(ExpressionType type);

constexpr uint32_t toU32(ExpressionType type) { return static_cast<uint32_t>(type); }

// Result width of a node.
enum SizeType : uint32_t {
    kSize8 = 0,
    kSize16 = 1,
    kSize32 = 2,
    kSize64 = 3,
    kNotSized = 6,
};

// How a node's result is read.
enum DestinationType : uint32_t {
    kSigned = 0,
    kUnsigned = 1,
    kPlainBits = 2,
    kSingleFloat = 3,
    kDoubleFloat = 4,
    kExtendedFloat = 5,
    kThirdClass = 6,
};

// Register class (flag bits 61-63) of a result of the given destination type.
constexpr uint32_t registerClassOf(uint32_t destinationType)
{
    return destinationType >= 3 && destinationType <= 5 ? 1 : destinationType == 6 ? 2 : 0;
}

#endif
