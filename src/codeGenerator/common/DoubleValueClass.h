// What a double may be (NaN, an infinity, zero, finite of a sign, within magnitude bounds), and
// what the arithmetic of such doubles may give: whether an invalid case (0 * inf, inf - inf,
// 0 / 0, inf / inf, the root of a negative number) can make a fresh NaN, and the class of the
// result. Where none can, the x87 double nodes leave out their test for one.
#ifndef HELIART_CODEGENERATOR_COMMON_DOUBLEVALUECLASS_H
#define HELIART_CODEGENERATOR_COMMON_DOUBLEVALUECLASS_H

#include <cstdint>

class DoubleValueClass {
public:
    // The kinds of value, a bit each. A zero of either sign is one kind.
    enum Kind : uint8_t {
        kNaN = 1,
        kNegativeInfinity = 2,
        kNegative = 4, // finite, below zero
        kZero = 8,
        kPositive = 16, // finite, above zero
        kPositiveInfinity = 32,
    };
    static constexpr uint8_t kAnyKind = 63;
    // Every finite double lies below 2^1024 in magnitude; the least denormal is 2^-1074.
    static constexpr int kHighest = 1024;
    static constexpr int kLowest = -1074;

    // Nothing known.
    static DoubleValueClass any() { return DoubleValueClass(kAnyKind, kHighest, kLowest); }
    // These kinds, finite nonzero values within [2^low, 2^high] in magnitude.
    static DoubleValueClass of(uint8_t kinds, int high, int low) { return DoubleValueClass(kinds, high, low); }
    // An integer of at most `bits` bits of magnitude (-2^31 has 31), converted to a double.
    static DoubleValueClass ofInteger(int bits, bool maybeNegative);
    // The double of these bits.
    static DoubleValueClass ofBits(uint64_t bits);

    bool mayBe(uint8_t kinds) const { return (kinds_ & kinds) != 0; }
    bool mayBeNaN() const { return mayBe(kNaN); }
    uint8_t kinds() const { return kinds_; }
    // Finite nonzero values lie in [2^low, 2^high] in magnitude.
    int high() const { return high_; }
    int low() const { return low_; }

    // Whether the double v is one of the class (for tests of the rules).
    bool contains(double v) const;

private:
    DoubleValueClass(uint8_t kinds, int high, int low);

    uint8_t kinds_;
    int16_t high_, low_;
};

// An operation's result class, and whether operands of the classes given can meet in an invalid
// case. `same` says both operands are one value (x + x, x * x), not merely of one class.
struct DoubleOutcome {
    DoubleValueClass result;
    bool freshNaNPossible;
};

struct DoubleArithmetic {
    static DoubleOutcome sum(const DoubleValueClass& a, const DoubleValueClass& b, bool same);
    static DoubleOutcome difference(const DoubleValueClass& a, const DoubleValueClass& b, bool same);
    static DoubleOutcome product(const DoubleValueClass& a, const DoubleValueClass& b, bool same);
    static DoubleOutcome quotient(const DoubleValueClass& a, const DoubleValueClass& b, bool same);
    static DoubleOutcome root(const DoubleValueClass& a);
    static DoubleValueClass negation(const DoubleValueClass& a);
    static DoubleValueClass absolute(const DoubleValueClass& a);
    // Rounded to a single: finite values beyond its range become infinities, tiny ones zeros.
    static DoubleValueClass roundedToSingle(const DoubleValueClass& a);
};

#endif
