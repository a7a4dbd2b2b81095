// 80-bit x87 values in generated code, a significand register and a sign/exponent register
// (the 16-bit field in the top bits): the nodes that call out to software arithmetic, with the
// frame saved around each call, and the ones done inline.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_X87EXTENDEDNODES_H
#define HELIART_CODEGENERATOR_SX86_TPPC_X87EXTENDEDNODES_H

#include "codeGenerator/Sx86-Tppc/X86StringNodes.h"
#include "codeGenerator/common/ExpressionShapes.h"

#include <stdint.h>

// Call-outs: A + B, A - B, A * B, A / B, A being operands 0 and 1, B operands 2 and 3; the
// square root of A and A rounded to an integer.
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedAddExpr, FourOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedSubExpr, FourOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedMulExpr, FourOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedDivExpr, FourOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedSqrtExpr, TwoOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedRoundExpr, TwoOpThreeResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86Int64ToExtendedExpr, OneOpTwoResultExpr)

#define HELIART_X87_EXTENDED_VALUE_NODE(Name, Shape) \
    class Name : public Shape {                       \
    public:                                           \
        void generate() override;                     \
    };

// Conversions of A to an integer or an IEEE value in the node's own register.
HELIART_X87_EXTENDED_VALUE_NODE(X86ExtendedToInt64Expr, TwoOpIntegerExpr)
HELIART_X87_EXTENDED_VALUE_NODE(X86ExtendedToInt32Expr, TwoOpIntegerExpr)
// The single and double conversions share their node type; the lowering leaves the
// front end's type in the first immediate, which tells them apart.
HELIART_X87_EXTENDED_VALUE_NODE(X86ExtendedToFloatExpr, TwoOpIntegerExpr)
HELIART_X87_EXTENDED_VALUE_NODE(X86ExtendedToDoubleExpr, TwoOpIntegerExpr)
// C1 of a store of A: whether the single, double or 32-bit integer rounded up (the first
// immediate is the store's size code).
HELIART_X87_EXTENDED_VALUE_NODE(X86ExtendedStoreRoundedUpExpr, TwoOpIntegerExpr)

// Inline: absolute value, negation, constants, widening conversions and the compare.
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedAbsExpr, TwoOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedNegExpr, TwoOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86ExtendedConstExpr, ZeroOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86Int32ToExtendedExpr, OneOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86FloatToExtendedExpr, OneOpTwoResultExpr)
HELIART_X86_MULTI_RESULT_NODE(X86DoubleToExtendedExpr, OneOpTwoResultExpr)
// C3 C2 C0 of A compared with B: 0 greater, 1 less, 4 equal, 7 unordered.
HELIART_X87_EXTENDED_VALUE_NODE(X86ExtendedCompareExpr, FourOpIntegerExpr)

#undef HELIART_X87_EXTENDED_VALUE_NODE

// The frame around a call-out: the values of r3-r13 the block holds (r4 and r12 always) and
// LR; from little-endian code also the switch to big-endian and back. Registers of `unread`
// (bit n: rn) hold nothing read after the call-out and are left out.
void plantCalloutSave(uint32_t unread = 0);
void plantCalloutRestore(uint32_t unread = 0);

// Byte offsets of the call-out words from the register block (r12).
constexpr int32_t kCalloutInputA = 672, kCalloutInputB = 688, kCalloutOutput = 704;

// The 80-bit value of a constant index: 1, +0, log2(10), log2(e), pi, ln 2, log10(2), the
// indefinite, +inf, -inf.
struct ExtendedConstantBits {
    uint64_t significand;
    uint16_t signAndExponent;
};
ExtendedConstantBits extendedConstantRow(uint32_t index);

#endif
