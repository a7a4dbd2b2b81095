// The rules of the double classes: each pair of kinds the operands may be gives the kinds of the
// result, and the magnitude bounds say where a finite result may overflow to an infinity or a
// nonzero one round to zero. Rounding is monotone in every mode, so a bound on the exact result
// that is itself a double bounds the rounded one.
#include "codeGenerator/common/DoubleValueClass.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using K = DoubleValueClass;

constexpr uint8_t kFiniteNonzero = K::kNegative | K::kPositive;
// The largest power of two below the largest double, and the least double above zero.
constexpr int kHighestSafe = 1023;

int signOf(uint8_t kind)
{
    if (kind == K::kNegative || kind == K::kNegativeInfinity)
        return -1;
    return kind == K::kZero ? 0 : 1;
}

bool isInfinity(uint8_t kind) { return kind == K::kNegativeInfinity || kind == K::kPositiveInfinity; }

uint8_t finiteOf(int sign) { return sign < 0 ? K::kNegative : K::kPositive; }
uint8_t infinityOf(int sign) { return sign < 0 ? K::kNegativeInfinity : K::kPositiveInfinity; }

// What a finite nonzero result of magnitude bounds [2^low, 2^high] may round to.
uint8_t finiteResult(int sign, int high, int low)
{
    uint8_t kinds = finiteOf(sign);
    if (high > kHighestSafe)
        kinds |= infinityOf(sign);
    if (low < K::kLowest)
        kinds |= K::kZero;
    return kinds;
}

int ceilingHalf(int v) { return v >= 0 ? (v + 1) / 2 : -((-v) / 2); }
int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// The result kinds of one pair of kinds (neither a NaN); fresh set when the pair is invalid.
using PairRule = uint8_t (*)(uint8_t a, uint8_t b, int high, int low, bool& fresh);

uint8_t sumPair(uint8_t a, uint8_t b, int high, int low, bool& fresh)
{
    if (isInfinity(a) && isInfinity(b)) {
        if (a != b)
            fresh = true;
        return a == b ? a : 0;
    }
    if (isInfinity(a) || b == K::kZero)
        return a;
    if (isInfinity(b) || a == K::kZero)
        return b;
    if (a == b)
        return finiteResult(signOf(a), high, low);
    return kFiniteNonzero | K::kZero; // opposite signs: no overflow, cancellation to zero
}

uint8_t productPair(uint8_t a, uint8_t b, int high, int low, bool& fresh)
{
    const int sign = signOf(a) * signOf(b);
    if ((a == K::kZero && isInfinity(b)) || (b == K::kZero && isInfinity(a))) {
        fresh = true;
        return 0;
    }
    if (a == K::kZero || b == K::kZero)
        return K::kZero;
    if (isInfinity(a) || isInfinity(b))
        return infinityOf(sign);
    return finiteResult(sign, high, low);
}

uint8_t quotientPair(uint8_t a, uint8_t b, int high, int low, bool& fresh)
{
    if ((a == K::kZero && b == K::kZero) || (isInfinity(a) && isInfinity(b))) {
        fresh = true;
        return 0;
    }
    if (b == K::kZero) // division by zero, of either sign: an infinity of either sign
        return K::kNegativeInfinity | K::kPositiveInfinity;
    if (a == K::kZero || isInfinity(b))
        return K::kZero;
    const int sign = signOf(a) * signOf(b);
    if (isInfinity(a))
        return infinityOf(sign);
    return finiteResult(sign, high, low);
}

constexpr uint8_t kKinds[] = {K::kNegativeInfinity, K::kNegative, K::kZero, K::kPositive, K::kPositiveInfinity};

// Every pair of kinds, or with `same` only a kind with itself.
DoubleOutcome combine(const K& a, const K& b, bool same, PairRule rule, int high, int low)
{
    bool fresh = false;
    uint8_t kinds = (a.kinds() | b.kinds()) & K::kNaN;
    for (uint8_t ka : kKinds) {
        if (!a.mayBe(ka))
            continue;
        for (uint8_t kb : kKinds)
            if (b.mayBe(kb) && (!same || ka == kb))
                kinds |= rule(ka, kb, high, low, fresh);
    }
    if (fresh)
        kinds |= K::kNaN;
    return DoubleOutcome{K::of(kinds, high, low), fresh};
}

} // namespace

DoubleValueClass::DoubleValueClass(uint8_t kinds, int high, int low) : kinds_(kinds & kAnyKind)
{
    if (!(kinds_ & kFiniteNonzero)) {
        // No finite nonzero value: an empty range, which min and max of bounds pass over.
        high = kLowest;
        low = kHighest;
    }
    high_ = int16_t(std::min(std::max(high, kLowest), kHighest));
    // A finite result beyond the range rounds to the largest double in the directed modes.
    low_ = int16_t(std::min(std::max(low, kLowest), kinds_ & kFiniteNonzero ? kHighestSafe : kHighest));
}

DoubleValueClass DoubleValueClass::ofInteger(int bits, bool maybeNegative)
{
    return DoubleValueClass(uint8_t(kZero | kPositive | (maybeNegative ? kNegative : 0)), bits, 0);
}

DoubleValueClass DoubleValueClass::ofBits(uint64_t bits)
{
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v))
        return DoubleValueClass(kNaN, kLowest, kHighest);
    const bool negative = std::signbit(v);
    if (std::isinf(v))
        return DoubleValueClass(negative ? kNegativeInfinity : kPositiveInfinity, kLowest, kHighest);
    if (v == 0)
        return DoubleValueClass(kZero, kLowest, kHighest);
    int exponent;
    std::frexp(v, &exponent); // |v| in [2^(exponent - 1), 2^exponent)
    return DoubleValueClass(negative ? kNegative : kPositive, exponent, exponent - 1);
}

bool DoubleValueClass::contains(double v) const
{
    if (std::isnan(v))
        return mayBe(kNaN);
    if (std::isinf(v))
        return mayBe(std::signbit(v) ? kNegativeInfinity : kPositiveInfinity);
    if (v == 0)
        return mayBe(kZero);
    const double magnitude = std::fabs(v);
    return mayBe(std::signbit(v) ? kNegative : kPositive) && magnitude <= std::ldexp(1.0, high_) &&
           magnitude >= std::ldexp(1.0, low_);
}

DoubleOutcome DoubleArithmetic::sum(const K& a, const K& b, bool same)
{
    if (same) // 2x: each kind stays, finite values double
        return combine(a, a, true, sumPair, a.high() + 1, a.low() + 1);
    // A nonzero difference of doubles is a multiple of the smaller one's last place.
    const bool opposite = (a.mayBe(K::kNegative) && b.mayBe(K::kPositive)) ||
                          (a.mayBe(K::kPositive) && b.mayBe(K::kNegative));
    const int low = std::min(a.low(), b.low()) - (opposite ? 52 : 0);
    return combine(a, b, false, sumPair, std::max(a.high(), b.high()) + 1, std::max(low, int(K::kLowest)));
}

DoubleOutcome DoubleArithmetic::difference(const K& a, const K& b, bool same)
{
    if (same) { // x - x: zero, or an infinity less itself
        const bool fresh = a.mayBe(K::kNegativeInfinity | K::kPositiveInfinity);
        uint8_t kinds = uint8_t((a.kinds() & K::kNaN) | (fresh ? K::kNaN : 0));
        if (a.mayBe(kFiniteNonzero | K::kZero))
            kinds |= K::kZero;
        return DoubleOutcome{K::of(kinds, 0, 0), fresh};
    }
    return sum(a, negation(b), false);
}

DoubleOutcome DoubleArithmetic::product(const K& a, const K& b, bool same)
{
    if (same) { // x * x is never below zero
        DoubleOutcome square = combine(a, a, true, productPair, 2 * a.high(), 2 * a.low());
        return DoubleOutcome{absolute(square.result), square.freshNaNPossible};
    }
    return combine(a, b, false, productPair, a.high() + b.high(), a.low() + b.low());
}

DoubleOutcome DoubleArithmetic::quotient(const K& a, const K& b, bool same)
{
    if (same) { // x / x: one, or 0 / 0, inf / inf
        const bool fresh = a.mayBe(K::kZero | K::kNegativeInfinity | K::kPositiveInfinity);
        uint8_t kinds = uint8_t((a.kinds() & K::kNaN) | (fresh ? K::kNaN : 0));
        if (a.mayBe(kFiniteNonzero))
            kinds |= K::kPositive;
        return DoubleOutcome{K::of(kinds, 0, 0), fresh};
    }
    return combine(a, b, false, quotientPair, a.high() - b.low(), a.low() - b.high());
}

DoubleOutcome DoubleArithmetic::root(const K& a)
{
    const bool fresh = a.mayBe(K::kNegative | K::kNegativeInfinity);
    uint8_t kinds = uint8_t(a.kinds() & (K::kNaN | K::kZero | K::kPositive | K::kPositiveInfinity));
    if (fresh)
        kinds |= K::kNaN;
    return DoubleOutcome{K::of(kinds, ceilingHalf(a.high()), floorHalf(a.low())), fresh};
}

DoubleValueClass DoubleArithmetic::negation(const K& a)
{
    uint8_t kinds = a.kinds() & (K::kNaN | K::kZero);
    for (uint8_t k : kKinds)
        if (k != K::kZero && a.mayBe(k))
            kinds |= signOf(k) < 0 ? (isInfinity(k) ? K::kPositiveInfinity : K::kPositive)
                                   : (isInfinity(k) ? K::kNegativeInfinity : K::kNegative);
    return K::of(kinds, a.high(), a.low());
}

DoubleValueClass DoubleArithmetic::absolute(const K& a)
{
    uint8_t kinds = a.kinds() & (K::kNaN | K::kZero | K::kPositive | K::kPositiveInfinity);
    if (a.mayBe(K::kNegative))
        kinds |= K::kPositive;
    if (a.mayBe(K::kNegativeInfinity))
        kinds |= K::kPositiveInfinity;
    return K::of(kinds, a.high(), a.low());
}

DoubleValueClass DoubleArithmetic::roundedToSingle(const K& a)
{
    // A single's finite values reach 2^127 and more; its least denormal is 2^-149.
    static constexpr int kSingleHighestSafe = 127, kSingleLowest = -149;
    uint8_t kinds = a.kinds();
    if (a.high() > kSingleHighestSafe) {
        if (a.mayBe(K::kNegative))
            kinds |= K::kNegativeInfinity;
        if (a.mayBe(K::kPositive))
            kinds |= K::kPositiveInfinity;
    }
    if (a.mayBe(kFiniteNonzero) && a.low() < kSingleLowest)
        kinds |= K::kZero;
    // Rounding carries magnitudes beyond the range to its ends (the largest single, the least).
    const auto clamp = [](int v, int top) { return std::min(std::max(v, kSingleLowest), top); };
    return K::of(kinds, clamp(a.high(), kSingleHighestSafe + 1), clamp(a.low(), kSingleHighestSafe));
}
