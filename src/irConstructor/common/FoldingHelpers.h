// Small predicates and 32-bit arithmetic shared by the folding rules.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_FOLDINGHELPERS_H
#define HELIART_IRCONSTRUCTOR_COMMON_FOLDINGHELPERS_H

#include "irConstructor/common/IRNode.h"

#include <cstdint>

namespace folding {

inline bool fits16(uint32_t v)
{
    return int32_t(v) >= -32768 && int32_t(v) <= 32767;
}
inline bool fitsU16(uint32_t v)
{
    return v <= 65535;
}
// fits16 and fitsU16 of v + 1 without letting the sum wrap: 0x7fffffff + 1 and
// 0xffffffff + 1 are not small numbers.
inline bool fits16Next(uint32_t v)
{
    return int64_t(int32_t(v)) + 1 >= -32768 && int64_t(int32_t(v)) + 1 <= 32767;
}
inline bool fitsU16Next(uint32_t v)
{
    return uint64_t(v) + 1 <= 65535;
}
inline bool bothHalves(uint32_t v)
{
    return (v & 0xFFFF) != 0 && (v >> 16) != 0;
}
inline uint32_t nlz(uint32_t v)
{
    return v ? uint32_t(__builtin_clz(v)) : 32;
}
// PowerPC word shifts take six count bits: a count whose low six bits are 32 or more gives 0.
inline uint32_t shiftLeft32(uint32_t v, uint32_t n)
{
    n &= 63;
    return n >= 32 ? 0 : v << n;
}
inline uint32_t shiftRight32(uint32_t v, uint32_t n)
{
    n &= 63;
    return n >= 32 ? 0 : v >> n;
}
inline uint32_t shiftRightArithmetic32(uint32_t v, uint32_t n)
{
    n &= 63;
    return uint32_t(int32_t(v) >> (n >= 32 ? 31 : n));
}
inline uint32_t rotateLeft32(uint32_t v, uint32_t n)
{
    n &= 31;
    return n ? (v << n) | (v >> (32 - n)) : v;
}

inline bool isType(const Expression* node, ExpressionType type)
{
    return node && node->expressionType == type;
}
inline bool isConstant(const Expression* node)
{
    return node && node->expressionType == ExpressionType::Constant;
}
inline Expression* op0(const Expression* node)
{
    return node->operands[0];
}
inline Expression* op1(const Expression* node)
{
    return node->operands[1];
}
// The constant operand of a two-operand node, or null; other receives the other operand.
inline Expression* constantOperand(const Expression* node, Expression** other)
{
    if (node->operandCount < 2)
        return nullptr;
    if (isConstant(node->operands[1])) {
        *other = node->operands[0];
        return node->operands[1];
    }
    if (isConstant(node->operands[0])) {
        *other = node->operands[1];
        return node->operands[0];
    }
    return nullptr;
}

} // namespace folding

#endif
