// The rules of the double classes: run on this machine's doubles over sets of values in every
// rounding mode, every result lies in the class the rules give, and every fresh NaN was
// foreseen; and the rules prove what the x87 rows need (integers, constants, squares).
#include "codeGenerator/common/DoubleValueClass.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using K = DoubleValueClass;
using A = DoubleArithmetic;

// The least class holding every value of the set.
K classOf(const std::vector<double>& values)
{
    // A set without finite nonzero values hands K::of the crossed bounds kLowest and kHighest;
    // otherwise the first such value replaces both, because every exponent lies between the two
    // starting values.
    uint8_t kinds = 0;
    int high = K::kLowest, low = K::kHighest;
    for (double v : values) {
        if (std::isnan(v)) {
            kinds |= K::kNaN;
        } else if (std::isinf(v)) {
            kinds |= v < 0 ? K::kNegativeInfinity : K::kPositiveInfinity;
        } else if (v == 0) {
            // Minus zero also compares equal to 0, so both signs of zero share one kind.
            kinds |= K::kZero;
        } else {
            kinds |= v < 0 ? K::kNegative : K::kPositive;
            int exponent;
            // frexp scales the magnitude into [0.5, 1), so a value lies in [2^(exponent-1),
            // 2^exponent): high is an excluded upper bound and low an included lower one. For the
            // set {0.5, 0.0625, -0.75, 3.0, 1.25}, 3.0 gives high 2 and 0.0625 gives low -4.
            std::frexp(v, &exponent);
            high = std::max(high, exponent);
            low = std::min(low, exponent - 1);
        }
    }
    return K::of(kinds, high, low);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sets reach the edges of the format: denormals, the largest finite values, both infinities,
// both zeros and NaN. The last one leaves the range by combination only: 2^600 times -2^700
// overflows, and 2^-600 divided by -2^700 underflows.
const std::vector<std::vector<double>> kSets = {
    {-3, -1, 0, 1, 2, 5, 2147483648.0, -2147483648.0},
    {0, 1, 7, 1023},
    {0.5, 0.0625, -0.75, 3.0, 1.25},
    {1e300, -1e300, std::ldexp(1.0, 1023), DBL_MAX, -DBL_MAX},
    {std::ldexp(1.0, -1074), std::ldexp(1.0, -1022), -std::ldexp(1.0, -1060), 1e-300},
    {kInf},
    {-kInf, 2.0},
    {kInf, -kInf, 0.0, -0.0},
    {0.0, -0.0},
    {kNaN, 1.5, -kNaN},
    {std::ldexp(1.0, 600), -std::ldexp(1.0, 700), std::ldexp(1.0, -600)},
};

using Rule = DoubleOutcome (*)(const K&, const K&, bool);
using Operation = double (*)(double, double);

// The operations run through volatile operands, so that the compiler folds none.
double add(double a, double b) { volatile double x = a, y = b; return x + y; }
double subtract(double a, double b) { volatile double x = a, y = b; return x - y; }
double multiply(double a, double b) { volatile double x = a, y = b; return x * y; }
double divide(double a, double b) { volatile double x = a, y = b; return x / y; }
// The second operand is ignored; it is there so that the root fits the two-operand table, as in
// rootRule below.
double root(double a, double) { volatile double x = a; return std::sqrt(x); }
DoubleOutcome rootRule(const K& a, const K&, bool) { return A::root(a); }

const struct {
    const char* name;
    Rule rule;
    Operation operation;
} kOperations[] = {
    {"sum", A::sum, add},
    {"difference", A::difference, subtract},
    {"product", A::product, multiply},
    {"quotient", A::quotient, divide},
    {"root", rootRule, root},
};

// A NaN counts as fresh when neither operand was one, as in infinity minus infinity. The check
// runs one way: a rule may foresee a NaN that no pair of the set produces, but may not miss one
// that appears.
void expectOutcome(const char* name, const DoubleOutcome& outcome, double a, double b, double r)
{
    EXPECT_TRUE(outcome.result.contains(r)) << name << " of " << a << " and " << b << " gave " << r;
    if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) {
        EXPECT_TRUE(outcome.freshNaNPossible) << name << " of " << a << " and " << b;
    }
}

TEST(DoubleValueClassTest, EveryResultLiesInTheClassTheRulesGive)
{
    const int modes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    // The rounding mode outlives the test body, so the caller's mode is kept here and put back
    // after the loops for whatever runs next on this thread.
    const int saved = std::fegetround();
    for (int mode : modes) {
        ASSERT_EQ(0, std::fesetround(mode));
        for (const auto& op : kOperations) {
            for (const auto& first : kSets) {
                const K a = classOf(first);
                for (const auto& second : kSets) {
                    // The rule is asked once for the two classes, and its one outcome has to cover
                    // each pair of values drawn from the two sets.
                    const DoubleOutcome outcome = op.rule(a, classOf(second), false);
                    for (double x : first) {
                        for (double y : second)
                            expectOutcome(op.name, outcome, x, y, op.operation(x, y));
                    }
                }
                // One value on both sides: x + x, x * x, x / x.
                const DoubleOutcome same = op.rule(a, a, true);
                // The last argument told the rule that both operands are the same value, so only x
                // with itself may be held against this outcome. For the first set, -3 * -3 fits a
                // class without negatives, while -3 * 5 need not.
                for (double x : first)
                    expectOutcome(op.name, same, x, x, op.operation(x, x));
            }
        }
        for (const auto& set : kSets) {
            const K a = classOf(set);
            for (double x : set) {
                // Reading through a volatile keeps the conversion to single at run time, under the
                // mode set above. The mode matters: 1e300 becomes infinity to nearest but the
                // largest finite float toward zero.
                volatile double v = x;
                EXPECT_TRUE(A::negation(a).contains(-v)) << x;
                EXPECT_TRUE(A::absolute(a).contains(std::fabs(v))) << x;
                EXPECT_TRUE(A::roundedToSingle(a).contains(double(float(v)))) << x;
            }
        }
    }
    std::fesetround(saved);
}

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

TEST(DoubleValueClassTest, TheRulesProveWhatTheRowsNeed)
{
    // The second argument admits negative values. That is why the rows expect a possible fresh NaN
    // from the root of integer but none from the root of count.
    const K integer = K::ofInteger(31, true), count = K::ofInteger(31, false), wide = K::ofInteger(63, true);
    const K any = K::any(), two = K::ofBits(bitsOf(2.0)), pi = K::ofBits(bitsOf(M_PI));
    const K huge = K::ofBits(bitsOf(std::ldexp(1.0, 1000))), zero = K::ofBits(bitsOf(0.0));
    // The integer class contains zero, so this quotient can be an infinity as well as a NaN. Those
    // infinities make ratio - ratio and ratio * 0 able to give a fresh NaN.
    const K ratio = A::quotient(integer, integer, false).result;
    // The finite rows rest on magnitude: four wide factors stay near 2^252, far below overflow at
    // 2^1024. Huge times an integer can reach about 2^1031 and become infinite; subtracting the
    // finite huge is still harmless, but subtracting a second such product can be infinity minus
    // infinity. Likewise count - 1 can be -1, whose root is a NaN.
    const struct {
        const char* name;
        DoubleOutcome outcome;
        bool fresh;
    } rows[] = {
        {"integer * integer", A::product(integer, integer, false), false},
        {"wide * wide * (wide * wide)", A::product(A::product(wide, wide, false).result,
                                                   A::product(wide, wide, false).result, false), false},
        {"integer + anything", A::sum(integer, any, false), false},
        {"anything - integer", A::difference(any, integer, false), false},
        {"anything * integer", A::product(any, integer, false), true},
        {"anything * pi", A::product(any, pi, false), false},
        {"anything / 2", A::quotient(any, two, false), false},
        {"anything / anything", A::quotient(any, any, false), true},
        {"integer / integer", A::quotient(integer, integer, false), true},
        {"integer / 2 - integer * pi", A::difference(A::quotient(integer, two, false).result,
                                                     A::product(integer, pi, false).result, false), false},
        {"ratio - ratio", A::difference(ratio, ratio, false), true},
        {"ratio * 0", A::product(ratio, zero, false), true},
        {"huge * integer - huge", A::difference(A::product(huge, integer, false).result, huge, false), false},
        {"huge * integer - huge * integer", A::difference(A::product(huge, integer, false).result,
                                                          A::product(huge, integer, false).result, false), true},
        {"x - x of integers", A::difference(integer, integer, true), false},
        {"x - x of anything", A::difference(any, any, true), true},
        {"root of x * x", A::root(A::product(any, any, true).result), false},
        {"root of |x|", A::root(A::absolute(any)), false},
        {"root of an integer", A::root(integer), true},
        {"root of a count", A::root(count), false},
        {"root of a count - 1", A::root(A::difference(count, K::ofBits(bitsOf(1.0)), false).result), true},
    };
    // Here the flag has to match exactly, so a rule that grows too cautious fails as well, which
    // the sweep over the sets would let pass.
    for (const auto& row : rows)
        EXPECT_EQ(row.fresh, row.outcome.freshNaNPossible) << row.name;
    EXPECT_FALSE(A::product(integer, pi, false).result.mayBeNaN());
    // A NaN operand passes through the product, so the result may be NaN although the row above
    // says that no fresh one can arise.
    EXPECT_TRUE(A::product(any, pi, false).result.mayBeNaN());
}

} // namespace
