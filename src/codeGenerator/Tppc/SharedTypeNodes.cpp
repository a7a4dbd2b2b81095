// The generate of a shared type chooses the class of the node's width (size code 3: the
// 64-bit class) and signedness (value type 0: the signed class).
#include "codeGenerator/Tppc/SharedTypeNodes.h"

#include "codeGenerator/Tppc/CompareNodes.h"
#include "codeGenerator/Tppc/IntegerNodes.h"
#include "codeGenerator/Tppc/WideIntegerNodes.h"

namespace {
// Any size code other than kSize64 takes the 32-bit class, the 8- and 16-bit codes included.
bool wide(const ShapedExpression& n) { return n.sizeType == kSize64; }
bool isSigned(const ShapedExpression& n) { return n.destinationType == kSigned; }
} // namespace

// Only the width matters here, as for the product and left shift below: the low bits of the result
// are the same for signed and unsigned operands.
void SubtractBySizeExpr::emit(ShapedExpression& n)
{
    wide(n) ? Sub64Expr::emit(n) : Sub32Expr::emit(n);
}

void MultiplyBySizeExpr::emit(ShapedExpression& n)
{
    wide(n) ? Mul64Expr::emit(n) : Mul32Expr::emit(n);
}

void ShiftLeftBySizeExpr::emit(ShapedExpression& n)
{
    wide(n) ? Shl64Expr::emit(n) : Shl32Expr::emit(n);
}

// Signedness decides what fills the top: 0x80000000 shifted right by 4 gives 0xF8000000 signed but
// 0x08000000 unsigned.
void ShiftRightBySizeAndSignExpr::emit(ShapedExpression& n)
{
    if (wide(n))
        isSigned(n) ? ShrSigned64Expr::emit(n) : ShrUnsigned64Expr::emit(n);
    else
        isSigned(n) ? ShrSigned32Expr::emit(n) : ShrUnsigned32Expr::emit(n);
}

// The quotient depends on both choices: 0xFFFFFFFE / 2 is -1 signed and 0x7FFFFFFF unsigned.
void DivideBySizeAndSignExpr::emit(ShapedExpression& n)
{
    if (wide(n))
        isSigned(n) ? DivSigned64Expr::emit(n) : DivUnsigned64Expr::emit(n);
    else
        isSigned(n) ? DivSigned32Expr::emit(n) : DivUnsigned32Expr::emit(n);
}

// From here on the node's width is not looked at: even a kSize64 node would get the 32-bit class.
void ShiftRightImmBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? ShrSigned32ImmExpr::emit(n) : ShrUnsigned32ImmExpr::emit(n);
}

void RemainderBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? ModSigned32Expr::emit(n) : ModUnsigned32Expr::emit(n);
}

// Unlike the low word, the high word depends on the sign: 0xFFFFFFFF times itself has high word 0
// signed, 0xFFFFFFFE unsigned.
void MulHighBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? MulHighSigned32Expr::emit(n) : MulHighUnsigned32Expr::emit(n);
}

void LessThanBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? LtSigned32Expr::emit(n) : LtUnsigned32Expr::emit(n);
}

void LessThanImmBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? LtSigned32ImmExpr::emit(n) : LtUnsigned32ImmExpr::emit(n);
}

void LessOrEqualBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? LeSigned32Expr::emit(n) : LeUnsigned32Expr::emit(n);
}

void LessOrEqualImmBySignExpr::emit(ShapedExpression& n)
{
    isSigned(n) ? LeSigned32ImmExpr::emit(n) : LeUnsigned32ImmExpr::emit(n);
}
