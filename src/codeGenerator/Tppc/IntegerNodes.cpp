// Generate operations of the 32-bit integer nodes: one to four words into the result register.
#include "codeGenerator/Tppc/IntegerNodes.h"

using namespace nodeEmission;

void Add32Expr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::add(D(n), A(n), B(n)));
    emitter().noteAddressableAdd(n.ownTarget, n.targetRegisters[0], n.targetRegisters[1]);
}
void Sub32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::subf(D(n), B(n), A(n))); }
void Mul32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::mullw(D(n), A(n), B(n))); }
void And32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::and_(D(n), A(n), B(n))); }
void LogicalAnd32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::and_(D(n), A(n), B(n))); }
void Or32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::or_(D(n), A(n), B(n))); }
void LogicalOr32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::or_(D(n), A(n), B(n))); }
void Xor32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::xor_(D(n), A(n), B(n))); }
void Not32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::nor(D(n), A(n), A(n))); }
// The builder makes it only of truth values 0 and 1.
void LogicalNot32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::xori(D(n), A(n), 1)); }
void Neg32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::neg(D(n), A(n))); }
void Shl32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::slw(D(n), A(n), B(n))); }
void ShrUnsigned32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::srw(D(n), A(n), B(n))); }
void ShrSigned32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::sraw(D(n), A(n), B(n))); }
void RotateLeft32Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::rlwnm(D(n), A(n), B(n), 0, 31)); }
void SignExtend32To64Expr::emit(ShapedExpression& n) { nodeEmission::emit(P::extsw(D(n), A(n))); }
// Keeps the low word and clears the upper one.
void CroppedAddressExpr::emit(ShapedExpression& n) { nodeEmission::emit(P::rlwinm(D(n), A(n), 0, 0, 31)); }

// Immediate shift counts are taken modulo 32.
void Shl32ImmExpr::emit(ShapedExpression& n)
{
    const uint32_t s = n.immediates[0] & 31;
    // A mask just applied to the operand (a scaled index of a byte, say) goes into the rotate:
    // ((x & m) << s) is x rotated by s under the mask m << s, still one run of ones.
    TRegID source;
    uint32_t mask;
    if (operandDiesHere(n, 0) && emitter().maskedValueOf(n.targetRegisters[0], &source, &mask) &&
        (mask << s) != 0) {
        const uint32_t shifted = mask << s;
        emitter().dropFoldedWord();
        nodeEmission::emit(P::rlwinm(D(n), Gpr(source), s, uint32_t(__builtin_clz(shifted)),
                                     31 - uint32_t(__builtin_ctz(shifted))));
        return;
    }
    nodeEmission::emit(P::rlwinm(D(n), A(n), s, 0, 31 - s));
}

void ShrUnsigned32ImmExpr::emit(ShapedExpression& n)
{
    const uint32_t s = n.immediates[0] & 31;
    nodeEmission::emit(P::rlwinm(D(n), A(n), (32 - s) & 31, s, 31));
}

void ShrSigned32ImmExpr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::srawi(D(n), A(n), n.immediates[0] & 31));
}

void RotateLeft32ImmExpr::emit(ShapedExpression& n)
{
    nodeEmission::emit(P::rlwinm(D(n), A(n), n.immediates[0] & 31, 0, 31));
}

void Add32ImmExpr::emit(ShapedExpression& n)
{
    const int32_t v = int32_t(n.immediates[0]);
    if (v >= -32768 && v <= 32767) {
        nodeEmission::emit(P::addi(D(n), A(n), v));
        emitter().noteAddressableAddImmediate(n.ownTarget, n.targetRegisters[0], v);
        return;
    }
    // addi sign-extends its half, so a negative low half borrows one from the high half.
    const int32_t lo = int16_t(lowHalf(uint32_t(v)));
    const int32_t hi = int16_t((v >> 16) + (lo < 0 ? 1 : 0));
    const bool lowEmitted = !(lo == 0 && n.ownTarget == n.targetRegisters[0]);
    if (lowEmitted)
        nodeEmission::emit(P::addi(D(n), A(n), lo));
    nodeEmission::emit(P::addis(D(n), lowEmitted ? D(n) : A(n), hi));
}

namespace {
// ori/oris and xori/xoris: the low half, the high half, or both.
void emitLogicalImmediate(ShapedExpression& n, uint32_t (*low)(Gpr, Gpr, uint32_t),
                          uint32_t (*high)(Gpr, Gpr, uint32_t))
{
    const uint32_t v = n.immediates[0];
    if (int64_t(int32_t(v)) >= 0 && int64_t(int32_t(v)) <= 65535) {
        emit(low(D(n), A(n), v));
    } else if (lowHalf(v) != 0) {
        emit(low(D(n), A(n), lowHalf(v)));
        emit(high(D(n), D(n), highHalf(v)));
    } else {
        emit(high(D(n), A(n), highHalf(v)));
    }
}

uint32_t ori(Gpr a, Gpr s, uint32_t u) { return P::ori(a, s, u); }
uint32_t oris(Gpr a, Gpr s, uint32_t u) { return P::oris(a, s, u); }
uint32_t xori(Gpr a, Gpr s, uint32_t u) { return P::xori(a, s, u); }
uint32_t xoris(Gpr a, Gpr s, uint32_t u) { return P::xoris(a, s, u); }

uint32_t trailingZeros(uint32_t m) { return m ? uint32_t(__builtin_ctz(m)) : 32; }
} // namespace

void Or32ImmExpr::emit(ShapedExpression& n) { emitLogicalImmediate(n, ori, oris); }
void Xor32ImmExpr::emit(ShapedExpression& n) { emitLogicalImmediate(n, xori, xoris); }

void And32ImmExpr::emit(ShapedExpression& n)
{
    const uint32_t m = n.immediates[0];
    const uint32_t k = trailingZeros(m);
    if (k == 32 || m == 0xFFFFFFFFu << k) {
        // Ones from bit k up: clears the low k bits, the upper word kept.
        nodeEmission::emit(P::rldicr(D(n), A(n), 0, 63 - k));
        if (k != 32)
            emitter().noteMaskedValue(n.ownTarget, n.targetRegisters[0], m);
    } else if ((m & (m + 1)) == 0) {
        // 2^j - 1 with 1 <= j <= 31.
        const uint32_t j = 32 - uint32_t(__builtin_clz(m));
        nodeEmission::emit(P::rldicl(D(n), A(n), 0, 64 - j));
        emitter().noteMaskedValue(n.ownTarget, n.targetRegisters[0], m);
    } else if (m < 0x10000) {
        nodeEmission::emit(P::andiDot(D(n), A(n), m));
    } else if (lowHalf(m) != 0) {
        loadWordPair(r0, m);
        nodeEmission::emit(P::and_(D(n), A(n), r0));
    } else {
        nodeEmission::emit(P::andisDot(D(n), A(n), highHalf(m)));
    }
}

void Mul32ImmExpr::emit(ShapedExpression& n)
{
    const uint32_t v = n.immediates[0];
    if (fitsSigned16(v)) {
        nodeEmission::emit(P::mulli(D(n), A(n), int32_t(v)));
        return;
    }
    loadWordPair(r0, v);
    nodeEmission::emit(P::mullw(D(n), A(n), r0));
}

void InsertBits32Expr::emit(ShapedExpression& n)
{
    Gpr source = prepareInsertTarget(n);
    nodeEmission::emit(P::rlwimi(D(n), source, n.immediates[0] & 31, n.immediates[1] & 31, n.immediates[2] & 31));
}

void Constant32Expr::emit(ShapedExpression& n)
{
    emitter().plantLoadImmediate(n.ownTarget, uint64_t(n.immediates[0]));
}
