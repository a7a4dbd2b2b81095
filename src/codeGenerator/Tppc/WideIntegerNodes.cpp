// Generate operations of the 64-bit integer nodes.
#include "codeGenerator/Tppc/WideIntegerNodes.h"

#include "codeGenerator/Tppc/CompareNodes.h"

using namespace nodeEmission;

// Turns 64-bit integer nodes into single instructions on whole registers, preceded by a zero check
// for division and target preparation for inserts; subf takes the subtrahend first, giving A - B.
void Sub64Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::subf(D(n), B(n), A(n))); }
void Mul64Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::mulld(D(n), A(n), B(n))); }
void Shl64Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::sld(D(n), A(n), B(n))); }
void ShrUnsigned64Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::srd(D(n), A(n), B(n))); }
void ShrSigned64Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::srad(D(n), A(n), B(n))); }
// Counts stay separate per byte and are not summed: 0xFF03 gives 0x0802.
void PopCountBytesExpr::emit(ShapedExpression& n) { nodeEmission::emit(P::popcntb(D(n), A(n))); }

// The divisor is the x86 32-bit divisor widened by the IR: its low word alone is tested.
void DivUnsigned64Expr::emit(ShapedExpression& n)
{
    // divdu does not trap on zero but leaves its result undefined, so the check must come first.
    plantZeroDivisorCheck(B(n));
    nodeEmission::emit(P::divdu(D(n), A(n), B(n)));
}

void DivSigned64Expr::emit(ShapedExpression& n)
{
    plantZeroDivisorCheck(B(n));
    nodeEmission::emit(P::divd(D(n), A(n), B(n)));
}

void RotateAndMask64ImmExpr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::rldicl(D(n), A(n), n.immediates[0] & 63, n.immediates[1] & 63));
}

void InsertBits64Expr::emit(ShapedExpression& n)
{
    // rldimi keeps the target's bits outside its mask, so the target must be prepared before it.
    Gpr source = prepareInsertTarget(n);
    nodeEmission::emit(P::rldimi(D(n), source, n.immediates[0] & 63, n.immediates[1] & 63));
}
