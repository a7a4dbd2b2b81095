// Quotient-fit tests of the x86 divides, on magnitudes: |q| = floor(|N| / |D|) fits in n signed
// bits when |N| < 2^(n-1) * |D| (same signs) or |N| < (2^(n-1) + 1) * |D| (signs differ).
#include "irConstructor/Sx86/X86DivideGuards.h"

#include "irConstructor/common/GenericExpressionInterface.h"

namespace {

GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }
Expression* C(uint32_t v) { return B().makeConstant(v); }

Expression* isNegative(Expression* x) { return B().makeLessThan(kSigned, x, C(0)); }

Expression* magnitude(Expression* x)
{
    // 0x80000000 negates to itself, which is the right magnitude, 2^31, only when read as
    // unsigned; comparisons on magnitudes must therefore be unsigned.
    return B().makeSelect(isNegative(x), B().makeNegate(kPlainBits, x), x);
}

Expression* signsDiffer(Expression* a, Expression* b) { return isNegative(B().makeXor(kPlainBits, a, b)); }

} // namespace

Expression* guardDivisor(Expression* fits, Expression* divisor)
{
    return B().makeSelect(fits, divisor, C(0));
}

Expression* unsignedQuotientFits(Expression* upperHalf, Expression* divisor)
{
    // With upper half at most D - 1, the dividend stays below D * 2^n, so the quotient fits in n
    // bits. A zero divisor never passes.
    return B().makeLessThan(kUnsigned, upperHalf, divisor);
}

// |D| < 2^(bits-1), so the limits stay below 2^31.
Expression* signedNarrowQuotientFits(Expression* dividend, Expression* divisor, unsigned bits)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* absDivisor = magnitude(divisor);
    // For bits 8 and divisor -2 the limit is 256, plus 2 for a positive dividend: 257 is below 258
    // and fits as -128. With divisor 2 the limit stays 256 and 257 fails, its quotient being 128.
    Expression* limit = b.makeShiftLeftImmediate(kPlainBits, absDivisor, bits - 1);
    limit = b.makeAdd(kPlainBits, limit, b.makeSelect(signsDiffer(dividend, divisor), absDivisor, C(0)));
    return b.makeLessThan(kUnsigned, magnitude(dividend), limit);
}

// The same test with the 64-bit magnitudes held as 32-bit pairs.
Expression* signedWideQuotientFits(Expression* edx, Expression* eax, Expression* divisor)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* negative = isNegative(edx);
    Expression* low = b.makeSelect(negative, b.makeNegate(kPlainBits, eax), eax);
    // Negating the pair inverts the high word and adds 1 only when the low word is zero:
    // FFFFFFFF:00000000 becomes 1:00000000.
    Expression* borrow = b.makeEqualImmediate(kPlainBits, eax, 0);
    Expression* high = b.makeSelect(negative, b.makeAdd(kPlainBits, b.makeNot(kPlainBits, edx), borrow), edx);
    Expression* absDivisor = magnitude(divisor);
    // 2^31 * |D|, plus |D| when the signs differ.
    Expression* limitHigh = b.makeShiftRightImmediate(kUnsigned, absDivisor, 1);
    // Only bit 0 of |D| survives in the low word, the rest being in limitHigh: |D| = 3 gives
    // 1:80000000.
    Expression* limitLow = b.makeShiftLeftImmediate(kPlainBits, absDivisor, 31);
    Expression* extra = b.makeSelect(signsDiffer(edx, divisor), absDivisor, C(0));
    Expression* sumLow = b.makeAdd(kPlainBits, limitLow, extra);
    // An unsigned sum below one of its addends has wrapped, and that carry belongs in the high
    // word.
    limitHigh = b.makeAdd(kPlainBits, limitHigh, b.makeLessThan(kUnsigned, sumLow, limitLow));
    Expression* highBelow = b.makeLessThan(kUnsigned, high, limitHigh);
    Expression* highEqual = b.makeEqual(kPlainBits, high, limitHigh);
    Expression* lowBelow = b.makeLessThan(kUnsigned, low, sumLow);
    // The high words decide unless equal. For -2^31 / 1 both are 0 and 0x80000000 is below
    // 0x80000001, so it fits; +2^31 / 1 has limit 0x80000000 and does not.
    return b.makeLogicalOr(kPlainBits, highBelow, b.makeLogicalAnd(kPlainBits, highEqual, lowBelow));
}

Expression* signedShortQuotientFits(Expression* eax, Expression* divisor)
{
    GenericExpressionInterfaceIRMkI& b = B();
    Expression* mostNegative = b.makeEqualImmediate(kPlainBits, eax, 0x80000000u);
    Expression* minusOne = b.makeEqualImmediate(kPlainBits, divisor, 0xFFFFFFFFu);
    // A zero divisor passes this test, but guardDivisor then returns that same zero, so the divide
    // error is still raised.
    return b.makeLogicalNot(kPlainBits, b.makeLogicalAnd(kPlainBits, mostNegative, minusOne));
}
