// The x86 nodes without a generic counterpart that carry one value: x87 compares, status and
// control words, rounding, constants, descriptor tables and the floating value formats.
#ifndef HELIART_IRCONSTRUCTOR_COMMON_X86NODECLASSES_H
#define HELIART_IRCONSTRUCTOR_COMMON_X86NODECLASSES_H

#include "irConstructor/common/IRNode.h"

class X87CompareExpr : public Expression {};
class X87CompareExtendedExpr : public Expression {};
// No value: an ordered compare of doubles made for its invalid flag alone.
class X87OrderedCompareFlagExpr : public Expression {};
class X87StatusWordExpr : public Expression {};
class X87ControlWordExpr : public Expression {};
class X87RoundToIntegerExpr : public Expression {};

// Index 0-7 a row of the x87 constant table; index 8 an explicit 80-bit value. The index and the
// sign-and-exponent share the first immediate (index in the low half), the significand fills
// the other two, high word first.
class X87ConstantExpr : public Expression {
public:
    static constexpr uint32_t kExplicitValue = 8;
    uint32_t constantIndex() const { return immediates[0] & 0xFFFF; }
    uint16_t signAndExponent() const { return uint16_t(immediates[0] >> 16); }
    uint64_t significand() const { return (uint64_t(immediates[1]) << 32) | immediates[2]; }
};

// Join the two state words of gdtr or ldtr into the host address of the emulated table.
class GlobalDescriptorTableExpr : public Expression {};
class LocalDescriptorTableExpr : public Expression {};

class Int64ToFloatExpr : public Expression {};
class FpLoadFormat56Expr : public Expression {};
class FpLoadFormat57Expr : public Expression {};
class FpLoadFormat60Expr : public Expression {};
class FpLoadFormat61Expr : public Expression {};
class FpLoadFormat261Expr : public Expression {};
class FpStoreFormat58Expr : public Expression {};
class FpStoreFormat59Expr : public Expression {};
class FpStoreFormat74Expr : public Expression {};
class FpStoreFormat75Expr : public Expression {};
class FpStoreFormat260Expr : public Expression {};

#endif
