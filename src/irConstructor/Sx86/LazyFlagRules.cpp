// The flag rules of the lazily recorded kinds. Operands may carry garbage above their size:
// every rule either shifts them up by k = 32 - size first or looks only at low bits.
#include "irConstructor/Sx86/LazyFlagRules.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "irConstructor/Sx86/X86FlagManagement.h"
#include "irConstructor/Sx86/X86LazyState.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "subjectMachineStateManager/common/RegisterID.h"

namespace {

// Turns a flag rule into an expression for the flag's value, using the recorded operands, their
// size and, for some rules, the operation's result. build answers the simple rules itself and
// passes carries with an incoming CF and multiplies to carryOut, shifts to shiftRule, rotates to
// rotateCarry and decimal adjusts to adjustRule. Several rules also read the stored flags through
// slot, so they must be built while those registers still hold the values from before the
// operation.
GenericExpressionInterfaceIRMkI& B() { return expressionBuilder; }
Expression* C(uint32_t v) { return B().makeConstant(v); }
Expression* shl(Expression* x, uint32_t n) { return B().makeShiftLeftImmediate(kPlainBits, x, n); }
Expression* shr(Expression* x, uint32_t n) { return B().makeShiftRightImmediate(kUnsigned, x, n); }
Expression* sar(Expression* x, uint32_t n) { return B().makeShiftRightImmediate(kSigned, x, n); }
Expression* andK(Expression* x, uint32_t m) { return B().makeAndImmediate(kPlainBits, x, m); }
Expression* bit0(Expression* x) { return andK(x, 1); }
Expression* add(Expression* x, Expression* y) { return B().makeAdd(kPlainBits, x, y); }
Expression* sub(Expression* x, Expression* y) { return B().makeSubtract(kPlainBits, x, y); }
Expression* orE(Expression* x, Expression* y) { return B().makeOr(kPlainBits, x, y); }
Expression* xorE(Expression* x, Expression* y) { return B().makeXor(kPlainBits, x, y); }
Expression* both(Expression* x, Expression* y) { return B().makeLogicalAnd(kPlainBits, x, y); }
Expression* isZero(Expression* x) { return B().makeEqualImmediate(kPlainBits, x, 0); }
Expression* equalK(Expression* x, uint32_t k) { return B().makeEqualImmediate(kPlainBits, x, k); }
Expression* ltu(Expression* x, Expression* y) { return B().makeLessThan(kUnsigned, x, y); }
Expression* lts(Expression* x, Expression* y) { return B().makeLessThan(kSigned, x, y); }
Expression* gtu(Expression* x, uint32_t k) { return ltu(C(k), x); }
Expression* select(Expression* c, Expression* a, Expression* b) { return B().makeSelect(c, a, b); }

// The bit position of each flag in AH as SAHF loads it (OF is not loaded).
constexpr uint32_t kSahfBit[6] = {0, 7, 6, 4, 2, 0};

} // namespace

// Relies on the flag registers following REG_OF in the order of the flag numbers.
Expression* LazyFlagRules::slot(unsigned flag) { return state_.loadRegister(REG_OF + flag, 0); }

Expression* LazyFlagRules::msb(Expression* x, unsigned size)
{
    Expression* top = shr(x, size - 1);
    // At 32 bits the shift by 31 leaves a single bit; at smaller sizes whatever lay above the
    // operand must still be masked off.
    return size == 32 ? top : bit0(top);
}

Expression* LazyFlagRules::shifted(Expression* x, unsigned k) { return shl(x, k); }

// True for exactly the rules that read o.r, so a caller can skip rebuilding the result for the
// others. A new rule that uses o.r has to be added here.
bool LazyFlagRules::needsResult(FlagRule rule)
{
    switch (rule) {
    case FlagRule::S: case FlagRule::Z: case FlagRule::P: case FlagRule::AddO:
    case FlagRule::AddC: case FlagRule::SubO: case FlagRule::AdcC: case FlagRule::SbbO:
    case FlagRule::ShS: case FlagRule::ShZ: case FlagRule::ShP: case FlagRule::NegO:
    case FlagRule::Z8: case FlagRule::B7:
        return true;
    default:
        return false;
    }
}

Expression* LazyFlagRules::build(FlagRule rule, unsigned flag, const LazyRuleOperands& o)
{
    const unsigned s = o.size;
    const unsigned k = 32 - s;
    Expression* a = o.a;
    Expression* b = o.b;
    Expression* r = o.r;
    switch (rule) {
    case FlagRule::Keep: return slot(flag);
    case FlagRule::Zero: return C(0);
    case FlagRule::One: return C(1);
    case FlagRule::S: return msb(r, s);
    // Shifting first drops a carry out of the operand: an 8-bit result of 0x100 becomes 0 and sets
    // ZF.
    case FlagRule::Z: return isZero(shifted(r, k));
    case FlagRule::P: return B().makeParity(r);
    // Overflow means that both operands differ in sign from the result: for 0x7F + 1 = 0x80 at 8
    // bits, 0xFF & 0x81 has its top bit set.
    case FlagRule::AddO: return msb(B().makeAnd(kPlainBits, xorE(a, r), xorE(b, r)), s);
    case FlagRule::AddA: return shr(add(andK(a, 15), andK(b, 15)), 4);
    // A sum that wrapped is below its first operand: 0xFF + 1 at 8 bits compares 0 with 0xFF000000
    // and gives 1.
    case FlagRule::AddC: return ltu(shifted(r, k), shifted(a, k));
    // The signed compare gives the true sign of a - b, and overflow is where the result's sign
    // disagrees. 0x80 - 1 = 0x7F at 8 bits: -128 < 1 holds but the result is positive, so OF is 1.
    case FlagRule::SubO: return xorE(lts(shifted(a, k), shifted(b, k)), msb(r, s));
    // A borrow wraps the difference, as in 0 - 1 = 0xFFFFFFFF, which sets bit 4; without one it is
    // at most 15.
    case FlagRule::SubA: return bit0(shr(sub(andK(a, 15), andK(b, 15)), 4));
    case FlagRule::SubC: return ltu(shifted(a, k), shifted(b, k));
    case FlagRule::NegO: return xorE(lts(C(0), shifted(a, k)), msb(r, s));
    case FlagRule::NegA: return bit0(shr(sub(C(0), andK(a, 15)), 4));
    case FlagRule::NegC: return ltu(C(0), shifted(a, k));
    case FlagRule::AdcA: case FlagRule::AdcC: case FlagRule::SbbO: case FlagRule::SbbA:
    case FlagRule::SbbC: case FlagRule::MulC: case FlagRule::ImulC:
        return carryOut(o, rule);
    case FlagRule::ShS: case FlagRule::ShZ: case FlagRule::ShA: case FlagRule::ShP:
    case FlagRule::ShlO: case FlagRule::ShrO: case FlagRule::SarO: case FlagRule::ShrdO:
    case FlagRule::RorO: case FlagRule::RcrO: case FlagRule::ShlC: case FlagRule::ShrC:
    case FlagRule::SarC:
        return shiftRule(rule, flag, o);
    case FlagRule::RolC: case FlagRule::RorC: case FlagRule::RclC: case FlagRule::RcrC:
        return rotateCarry(rule, o);
    case FlagRule::BtC:
        return bit0(B().makeShiftRight(kUnsigned, a, andK(b, s - 1)));
    case FlagRule::BsZ: return isZero(b);
    case FlagRule::Sahf: return bit0(sar(a, kSahfBit[flag]));
    // Z8 and B7 look at the low byte of the result whatever the recorded size is.
    case FlagRule::Z8: return isZero(shl(r, 24));
    case FlagRule::B7: return bit0(sar(r, 7));
    case FlagRule::AdjustA: case FlagRule::DaaC: case FlagRule::DasC:
        return adjustRule(rule, o);
    case FlagRule::Cmc: return isZero(slot(X86_FLAG_CF));
    // The three Fc rules use the bit layout of x87CompareCode, where the unordered code 7 sets ZF,
    // PF and CF together.
    case FlagRule::FcZ: return bit0(shr(a, 2));
    case FlagRule::FcP: return bit0(shr(a, 1));
    case FlagRule::FcC: return bit0(a);
    case FlagRule::ArplZ: return lts(andK(a, 3), andK(b, 3));
    case FlagRule::Error:
    default:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "BrenmorFlagManagement  readFlagError:  Unset flag read %d\n",
                                         int(flag));
        return C(0);
    }
}

// Carries that take the incoming CF (ADC, SBB) and the multiply overflows.
Expression* LazyFlagRules::carryOut(const LazyRuleOperands& o, FlagRule rule)
{
    const unsigned s = o.size;
    const unsigned k = 32 - s;
    Expression* a = o.a;
    Expression* b = o.b;
    Expression* cf = slot(X86_FLAG_CF);
    switch (rule) {
    case FlagRule::AdcA: {
        Expression* t = add(b, cf);
        // The second term catches b + CF wrapping its low nibble to 0: with a = 0, b = 15 and CF =
        // 1 the nibble sum is 0, yet there is a carry.
        return orE(sar(add(andK(a, 15), andK(t, 15)), 4), both(isZero(andK(t, 15)), cf));
    }
    case FlagRule::AdcC:
        // When b + CF wraps to 0, the result equals a and the compare misses the carry, as with 5
        // + 0xFF + 1 at 8 bits. Requiring CF keeps a plain b = 0 out.
        return orE(ltu(shifted(o.r, k), shifted(a, k)), both(isZero(shifted(add(b, cf), k)), cf));
    case FlagRule::SbbO: {
        Expression* x = shifted(a, k);
        Expression* y = shifted(b, k);
        // CF joins through the equal case because adding it to b could overflow. For 0x7F - 0x7F -
        // 1 at 8 bits, equal with CF gives 1, the sign of 0xFF gives 1, and OF is 0.
        return xorE(orE(lts(x, y), both(B().makeEqual(kPlainBits, x, y), cf)), msb(o.r, s));
    }
    case FlagRule::SbbA: {
        Expression* carryNibble = shr(add(andK(cf, 15), andK(b, 15)), 4);
        Expression* borrow = bit0(shr(sub(andK(a, 15), andK(add(b, cf), 15)), 4));
        // The first term covers b's nibble 15 with CF set, where b + CF has nibble 0 and the
        // subtraction shows no borrow.
        return orE(carryNibble, borrow);
    }
    case FlagRule::SbbC: {
        // Below 32 bits CF lands under the shifted operand and only breaks ties: 5 - 5 - 1 at 8
        // bits compares 0x05000000 with 0x05000001. At 32 bits t can wrap to 0, which the second
        // term catches.
        Expression* t = add(shifted(b, k), cf);
        return orE(ltu(shifted(a, k), t), both(isZero(t), cf));
    }
    case FlagRule::MulC:
        // Shifting b up by k moves the upper half of the product into the high word: 0x10 * 0x10
        // at 8 bits gives a high word of 1.
        return B().makeNotEqualImmediate(kPlainBits, B().makeMultiplyHigh(kUnsigned, a, shifted(b, k)), 0);
    case FlagRule::ImulC:
    default: {
        Expression* t = shifted(b, k);
        Expression* high = B().makeMultiplyHigh(kSigned, a, t);
        Expression* lowSign = shr(B().makeMultiply(kPlainBits, a, t), 31);
        // The product fits when the high word only repeats the low word's sign, so 0 + 0 or -1 + 1
        // gives 0. 0x7F * 2 at 8 bits has low word 0xFE000000 and high word 0, and the sum 1
        // reports overflow.
        return B().makeNotEqualImmediate(kPlainBits, add(high, lowSign), 0);
    }
    }
}

// Shifts leave every flag alone when the count (masked to five bits) is 0.
Expression* LazyFlagRules::shiftRule(FlagRule rule, unsigned flag, const LazyRuleOperands& o)
{
    const unsigned s = o.size;
    const unsigned k = 32 - s;
    Expression* a = o.a;
    Expression* n = andK(o.b, 31);
    Expression* counted = B().makeNotEqualImmediate(kPlainBits, n, 0);
    // ShA and the overflow rules other than RorO change the flag only for a masked count of
    // exactly 1; other counts keep the stored value.
    Expression* one = equalK(n, 1);
    Expression* old = slot(flag);
    switch (rule) {
    case FlagRule::ShS: return select(counted, msb(o.r, s), old);
    case FlagRule::ShZ: return select(counted, isZero(shifted(o.r, k)), old);
    case FlagRule::ShP: return select(counted, B().makeParity(o.r), old);
    case FlagRule::ShA: return select(one, C(1), old);
    // The top bit moves out to CF and the one below takes its place, so OF is set where they
    // differ: 0x40 at 8 bits gives 1.
    case FlagRule::ShlO: return select(one, bit0(xorE(sar(a, s - 1), sar(a, s - 2))), old);
    case FlagRule::ShrO: return select(one, bit0(shr(a, s - 1)), old);
    case FlagRule::SarO: return select(one, C(0), old);
    case FlagRule::ShrdO: return select(one, bit0(xorE(o.c, shr(a, s - 1))), old);
    case FlagRule::RorO: {
        // The count is reduced by the size first, so a byte rotated by 9 is treated as rotated by
        // 1.
        Expression* m = andK(o.b, s - 1);
        return select(equalK(m, 1), xorE(bit0(a), bit0(shr(a, s - 1))), old);
    }
    case FlagRule::RcrO:
        return select(one, bit0(xorE(shr(a, s - 1), slot(X86_FLAG_CF))), old);
    case FlagRule::ShlC:
        // The last bit shifted out is bit s - n: a byte shifted by 3 reads bit 29 of the raised
        // operand, its own bit 5. A count above the size reads one of the zeros shifted in below.
        return select(counted, bit0(B().makeShiftRight(kUnsigned, shifted(a, k), sub(C(32), n))), old);
    case FlagRule::ShrC:
        // Reads bit n - 1 of the operand: for a byte and a count of 3, 23 + 3 = 26 is its bit 2.
        // At 32 bits k - 1 wraps to all ones, and adding n still gives n - 1.
        return select(counted, bit0(B().makeShiftRight(kUnsigned, shifted(a, k), add(C(k - 1), n))), old);
    case FlagRule::SarC:
    default:
        return select(counted, bit0(B().makeShiftRight(kSigned, shifted(a, k), add(C(k - 1), n))), old);
    }
}

// Rotates count modulo the size (or size + 1 through the carry).
Expression* LazyFlagRules::rotateCarry(FlagRule rule, const LazyRuleOperands& o)
{
    const unsigned s = o.size;
    const unsigned k = 32 - s;
    Expression* a = o.a;
    Expression* n = andK(o.b, 31);
    Expression* cf = slot(X86_FLAG_CF);
    GenericExpressionInterfaceIRMkI& b = B();
    if (rule == FlagRule::RolC || rule == FlagRule::RorC) {
        Expression* m = andK(n, s - 1);
        // Tests n and not m: a byte rotated by 8 keeps its value but still writes CF.
        Expression* counted = b.makeNotEqualImmediate(kPlainBits, n, 0);
        if (rule == FlagRule::RolC)
            return select(counted, bit0(orE(b.makeShiftLeft(kPlainBits, a, m),
                                            b.makeShiftRight(kUnsigned, a, sub(C(s), m)))), cf);
        Expression* rotated = orE(b.makeShiftLeft(kPlainBits, a, sub(C(s), m)),
                                  b.makeShiftRight(kUnsigned, a, m));
        return select(counted, bit0(shr(rotated, s - 1)), cf);
    }
    // CF takes part as an extra bit, so a byte has a cycle of 9, and a count of 9 gives m = 0 and
    // leaves CF as it was.
    Expression* m = b.makeRemainder(kUnsigned, n, C(s + 1));
    Expression* counted = b.makeNotEqualImmediate(kPlainBits, m, 0);
    Expression* up = shifted(a, k);
    if (rule == FlagRule::RclC)
        return select(counted, bit0(b.makeShiftRight(kUnsigned, up, sub(C(32), m))), cf);
    return select(counted, bit0(b.makeShiftRight(kUnsigned, up, add(C(k - 1), m))), cf);
}

// The decimal adjusts of AL.
Expression* LazyFlagRules::adjustRule(FlagRule rule, const LazyRuleOperands& o)
{
    Expression* a = o.a;
    Expression* af = slot(X86_FLAG_AF);
    Expression* cf = slot(X86_FLAG_CF);
    Expression* lowAdjust = orE(gtu(andK(a, 15), 9), af);
    if (rule == FlagRule::AdjustA)
        return lowAdjust;
    if (rule == FlagRule::DaaC) {
        // Adding 6 without a condition does no harm to the high-nibble test, since a low nibble of
        // 9 or less reaches at most 15 and carries nothing upward. 0x9A becomes 0xA0 and sets CF.
        Expression* plus6 = add(a, C(6));
        Expression* highAdjust = orE(gtu(andK(plus6, 0xF0), 0x90), cf);
        // From 0xFA on, adding 6 leaves the byte and the high nibble reads 0, so bit 8 of the
        // exclusive or supplies the carry.
        Expression* carryOf6 = bit0(shr(xorE(a, plus6), 8));
        return orE(highAdjust, both(carryOf6, lowAdjust));
    }
    // The last term is the borrow from subtracting 6: AL = 3 with AF set gives CF = 1.
    return orE(orE(cf, gtu(a, 0x99)), both(af, ltu(a, C(6))));
}
