// The x87 double-precision nodes generated and run: rounding to an integer in the four host
// modes, the control word's rounding mode, integer conversions, compare codes and constants.
// Expected values come from the host C library and plain C++ conversions.
#include "NodeRunSupport.h"

#include "irConstructor/common/X86NodeClasses.h"
#include "platform/HostExceptionFlags.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace {

typedef uint32_t u32;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const int kHostModes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

class X87RunTest : public NodeRunFixture {
protected:
    void TearDown() override
    {
        std::fesetround(FE_TONEAREST);
        NodeRunFixture::TearDown();
    }
};

TEST_F(X87RunTest, RoundToIntegerFollowsTheHostModeAndKeepsSigns)
{
    const double values[] = {0.0, -0.0, kInf, -kInf, kNaN, -0.3, 0.3, 2.5, -2.5, 3.5, std::ldexp(1.0, 70),
                             -std::ldexp(1.0, 52) - 1.0, 4503599627370495.5};
    for (int mode : kHostModes)
        for (double x : values) {
            freshBlock();
            setDouble(kDouble, x);
            expressionBuilder.setRegDef(kDouble + 4, node(E::X87RoundToInteger, kSize64, kDoubleFloat, {real(kDouble)}));
            std::fesetround(mode);
            generateAndRun(false);
            const double expected = std::nearbyint(x);
            std::fesetround(FE_TONEAREST);
            if (std::isnan(x))
                EXPECT_TRUE(std::isnan(doubleAt(kDouble + 4)));
            else
                EXPECT_EQ(bitsOf(expected), bitsOf(doubleAt(kDouble + 4))) << x << " mode " << mode;
        }
}

// 0x037F, 0x047F, 0x087F, 0x0C7F: nearest, down, up, toward zero; the value is the word.
TEST_F(X87RunTest, ControlWordSetsTheHostRoundingMode)
{
    const struct {
        u32 controlWord;
        int hostMode;
    } rows[] = {{0x0C7F, FE_TOWARDZERO}, {0x037F, FE_TONEAREST}, {0x047F, FE_DOWNWARD}, {0x087F, FE_UPWARD}};
    for (const auto& row : rows) {
        freshBlock();
        block_.setSlot(0, row.controlWord); // EAX
        expressionBuilder.setRegDef(kResult, node(E::X87ControlWord, kSize32, kPlainBits, {reg(0)}));
        generateAndRun(false);
        const int mode = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(row.hostMode, mode) << std::hex << row.controlWord;
        EXPECT_EQ(row.controlWord, block_.slot(kResult));
    }
}

TEST_F(X87RunTest, DoubleToInt32GivesTheIndefiniteOutOfRange)
{
    const struct {
        double x;
        u32 expected;
    } rows[] = {{2147483647.0, 0x7FFFFFFFu}, {2147483648.0, 0x80000000u}, {-2147483649.0, 0x80000000u},
                {-2147483648.0, 0x80000000u}, {kNaN, 0x80000000u}, {-2.5, 0xFFFFFFFEu}, {2.5, 2u}, {-0.0, 0u},
                {kInf, 0x80000000u}};
    for (const auto& row : rows) {
        freshBlock();
        setDouble(kDouble, row.x);
        expressionBuilder.setRegDef(kResult, node(E::FpStoreFormat260, kSize32, kPlainBits, {real(kDouble)}));
        generateAndRun(false);
        EXPECT_EQ(row.expected, block_.slot(kResult)) << row.x;
    }
}

TEST_F(X87RunTest, IntegersBecomeDoubles)
{
    const u32 words[] = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
    for (u32 w : words) {
        freshBlock();
        block_.setSlot(0, w);
        expressionBuilder.setRegDef(kDouble, node(E::FpLoadFormat261, kSize64, kDoubleFloat, {reg(0)}));
        generateAndRun(false);
        EXPECT_EQ(double(int32_t(w)), doubleAt(kDouble)) << std::hex << w;
    }
    const int64_t longs[] = {0, -1, INT64_MAX, INT64_MIN, (int64_t(1) << 53) + 1};
    for (int64_t v : longs) {
        freshBlock();
        block_.setSlot64(kWide, uint64_t(v));
        expressionBuilder.setRegDef(kDouble, node(E::Int64ToFloat, kSize64, kDoubleFloat, {wide(kWide)}));
        generateAndRun(false);
        EXPECT_EQ(double(v), doubleAt(kDouble)) << v;
    }
}

// FILD of a masked integer: a mask with bit 31 clear (not 0) leaves the value zero-extended and
// not negative, and the conversion takes its register as it is, with no sign extension; the
// other masks (0 and those with bit 31, which keep the upper word of the register) keep it. The
// operand's register holds other bits in its upper word.
TEST_F(X87RunTest, AMaskedIntegerBecomesADoubleWithoutSignExtension)
{
    const u32 masks[] = {0x3FFu, 0xFFFFu, 0x7FFFFFFFu, 0x7FFF0000u, 0x00FF00FFu, 0u, 0xFFFF0000u, 0xFFFFFFFFu,
                         0x80000000u};
    const uint64_t value = 0xDEADBEEFF0F0F0F0ull;
    for (u32 mask : masks) {
        freshBlock();
        block_.setSlot64(kWide, value);
        const TargetAddress start = backEnd_.getCurrentAddress();
        Expression* masked = node(E::AndImm, kSize32, kPlainBits, {wide(kWide)}, {mask});
        expressionBuilder.setRegDef(kDouble, node(E::FpLoadFormat261, kSize64, kDoubleFloat, {masked}));
        generateAndRun(false);
        EXPECT_EQ(double(int32_t(uint32_t(value) & mask)), doubleAt(kDouble)) << std::hex << mask;
        uint32_t signExtensions = 0;
        for (TargetAddress at = start; at < backEnd_.getCurrentAddress(); at += 4)
            if ((*reinterpret_cast<const uint32_t*>(at) & 0xFC0007FEu) == 0x7C0007B4u) // extsw
                ++signExtensions;
        EXPECT_EQ(mask != 0 && !(mask & 0x80000000u) ? 0u : 1u, signExtensions) << std::hex << mask;
    }
}

// Bit 0 CF (less or unordered), bit 1 PF (unordered), bit 2 ZF (equal or unordered).
TEST_F(X87RunTest, CompareCodesAsFcomiSetsTheFlags)
{
    const double values[] = {-1.0, -0.0, 0.0, 2.5, kInf, kNaN};
    for (double a : values)
        for (double b : values) {
            freshBlock();
            setDouble(kDouble, a);
            setDouble(kDouble + 4, b);
            expressionBuilder.setRegDef(kResult, node(E::X87Compare, kSize32, kPlainBits, {real(kDouble), real(kDouble + 4)}));
            generateAndRun(false);
            const bool unordered = std::isnan(a) || std::isnan(b);
            const u32 expected = u32(a < b || unordered) | u32(unordered) << 1 | u32(a == b || unordered) << 2;
            EXPECT_EQ(expected, block_.slot(kResult)) << a << " ? " << b;
        }
}

// FCOM's invalid flag on doubles: a NaN operand (quiet or signaling, either side) raises the
// host's invalid flag, which the status word reads as IE; ordered operands, infinities included,
// raise nothing. The node has no value and stays in the block although nothing reads it.
TEST_F(X87RunTest, OrderedCompareFlagRaisesInvalidForANaNOperandOnly)
{
    double signaling;
    const uint64_t signalingBits = 0x7FF4000000000000ull;
    std::memcpy(&signaling, &signalingBits, 8);
    const double values[] = {-1.0, 0.0, kInf, -kInf, kNaN, -kNaN, signaling};
    for (double a : values)
        for (double b : values) {
            freshBlock();
            setDouble(kDouble, a);
            setDouble(kDouble + 4, b);
            AbstractOperation* compare = context_->createNode(E::X87OrderedCompareFlag);
            compare->operandCount = 2;
            compare->operands[0] = real(kDouble);
            compare->operands[1] = real(kDouble + 4);
            context_->appendLoadStore(compare);
            clearHostExceptionFlags();
            generateAndRun(false);
            const unsigned raised = readHostExceptionFlags();
            clearHostExceptionFlags();
            EXPECT_EQ(std::isnan(a) || std::isnan(b) ? 1u : 0u, raised) << a << " ? " << b;
        }
}

// The status word takes the host's sticky exception flag of a division by zero (ZE, bit 2), an
// inexact quotient (PE, bit 5) or an invalid operation (IE, bit 0), ORs in the word it was given
// (also in place), and leaves the flags as they were.
TEST_F(X87RunTest, StatusWordTakesTheHostExceptionFlags)
{
    volatile double one = 1.0, three = 3.0, zero = 0.0;
    const struct {
        const char* name;
        double (*raise)(volatile double&, volatile double&, volatile double&);
        int flag;
        u32 bit;
    } rows[] = {
        {"1/0", [](volatile double& a, volatile double&, volatile double& z) { return a / z; }, FE_DIVBYZERO, 1u << 2},
        {"1/3", [](volatile double& a, volatile double& t, volatile double&) { return a / t; }, FE_INEXACT, 1u << 5},
        {"0/0", [](volatile double&, volatile double&, volatile double& z) { return z / z; }, FE_INVALID, 1u << 0},
    };
    for (const auto& row : rows)
        for (bool inPlace : {false, true}) {
            freshBlock();
            block_.setSlot(0, 0x3A40); // EAX: C3, TOP 7, C1, stack fault
            const uint32_t destination = inPlace ? 0 : kResult;
            expressionBuilder.setRegDef(destination, node(E::X87StatusWord, kSize32, kPlainBits, {reg(0), reg(1)}));
            std::feclearexcept(FE_ALL_EXCEPT);
            volatile double result = row.raise(one, three, zero);
            (void)result;
            generateAndRun(false);
            const int kept = std::fetestexcept(FE_ALL_EXCEPT);
            std::feclearexcept(FE_ALL_EXCEPT);
            EXPECT_EQ(0x3A40u | row.bit, block_.slot(destination)) << row.name << " in place " << inPlace;
            EXPECT_TRUE(kept & row.flag) << row.name;
        }
}

// An invalid operation gives the x87's indefinite, the negative quiet NaN 0xFFF8000000000000;
// a NaN operand comes back made quiet with its own sign; a result that only overwrites its
// first operand's register (ST(0) := ST(0) op ST(1)) is judged on the operand's old value.
TEST_F(X87RunTest, ArithmeticGivesTheIndefiniteForAnInvalidOperation)
{
    const uint64_t indefinite = 0xFFF8000000000000ull, positiveQuiet = 0x7FF8000000000000ull,
                   negativeWithPayload = 0xFFF8000000000001ull;
    double negativeQuiet;
    std::memcpy(&negativeQuiet, &negativeWithPayload, 8);
    const struct {
        ExpressionType type;
        double a, b;
        uint64_t expected;
    } rows[] = {
        {E::FloatDivide, 0.0, -0.0, indefinite},
        {E::FloatDivide, kInf, kInf, indefinite},
        {E::FloatSubtract, kInf, kInf, indefinite},
        {E::FloatAdd, kInf, -kInf, indefinite},
        {E::FloatMultiply, 0.0, kInf, indefinite},
        {E::FloatSquareRoot, -1.0, 0.0, indefinite},
        {E::FloatAdd, kInf, kInf, bitsOf(kInf)},
        {E::FloatAdd, kNaN, 1.0, positiveQuiet},
        {E::FloatMultiply, 2.0, kNaN, positiveQuiet},
        {E::FloatDivide, negativeQuiet, 0.0, negativeWithPayload},
        {E::FloatSubtract, 0.0, negativeQuiet, negativeWithPayload},
        {E::FloatSquareRoot, kNaN, 0.0, positiveQuiet},
        {E::FloatDivide, 1.0, 3.0, bitsOf(1.0 / 3.0)},
    };
    for (bool inPlace : {false, true})
        for (const auto& row : rows) {
            freshBlock();
            setDouble(kDouble, row.a);
            setDouble(kDouble + 4, row.b);
            const uint32_t into = inPlace ? kDouble : kDouble + 8;
            Expression* result = row.type == E::FloatSquareRoot
                                     ? node(row.type, kSize64, kDoubleFloat, {real(kDouble)})
                                     : node(row.type, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 4)});
            expressionBuilder.setRegDef(into, result);
            generateAndRun(false);
            EXPECT_EQ(row.expected, bitsOf(doubleAt(into))) << int(row.type) << ": " << row.a << ", " << row.b
                                                            << (inPlace ? " in place" : "");
        }
}

// The x87's result of a double operation as the node gives it alone: the host instruction's,
// operands in this order, with a fresh NaN (a NaN result of operands that are none) made
// negative, and of two NaN operands the one with the larger significand below the quiet bit,
// of equal ones the positive, made quiet.
double x87Result(char operation, double a, double b)
{
    if (operation != 'r' && std::isnan(a) && std::isnan(b)) {
        const uint64_t quiet = 1ull << 51, below = quiet - 1;
        const uint64_t x = bitsOf(a), y = bitsOf(b);
        const bool second = (x & below) != (y & below) ? (y & below) > (x & below) : (x >> 63) != 0;
        const uint64_t picked = (second ? y : x) | quiet;
        double r;
        std::memcpy(&r, &picked, 8);
        return r;
    }
    double r;
    switch (operation) {
    case '*':
        __asm__ volatile("fmul %0,%1,%2" : "=f"(r) : "f"(a), "f"(b));
        break;
    case '+':
        __asm__ volatile("fadd %0,%1,%2" : "=f"(r) : "f"(a), "f"(b));
        break;
    case '-':
        __asm__ volatile("fsub %0,%1,%2" : "=f"(r) : "f"(a), "f"(b));
        break;
    case '/':
        __asm__ volatile("fdiv %0,%1,%2" : "=f"(r) : "f"(a), "f"(b));
        break;
    default:
        __asm__ volatile("fsqrt %0,%1" : "=f"(r) : "f"(a));
        break;
    }
    if (std::isnan(r) && !std::isnan(a) && !std::isnan(b)) {
        const uint64_t negative = bitsOf(r) | 1ull << 63;
        std::memcpy(&r, &negative, 8);
    }
    return r;
}

// Operations in a row share one NaN test: wherever in the row an invalid operation happens,
// and whatever NaN operands come in, each result is the one of operations tested one by one
// (the test only finds that the row must run again with a test each). The row: p = a * b,
// r = (p + c) / d, s = sqrt(c - d), with p, r and s read afterwards.
TEST_F(X87RunTest, ARowOfOperationsGivesTheIndefiniteWhereverTheInvalidOperationIs)
{
    double negativeQuiet;
    const uint64_t negativeWithPayload = 0xFFF8000000000001ull;
    std::memcpy(&negativeQuiet, &negativeWithPayload, 8);
    const double values[] = {0.0, kInf, -kInf, 1.5, kNaN, negativeQuiet};
    for (bool heavy : {false, true})
        for (double a : values)
            for (double b : values)
                for (double c : values)
                    for (double d : values) {
                        freshBlock();
                        setDouble(kDouble, a);
                        setDouble(kDouble + 4, b);
                        setDouble(kDouble + 8, c);
                        setDouble(kDouble + 12, d);
                        Expression* p = node(E::FloatMultiply, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 4)});
                        Expression* q = node(E::FloatAdd, kSize64, kDoubleFloat, {p, real(kDouble + 8)});
                        Expression* r = node(E::FloatDivide, kSize64, kDoubleFloat, {q, real(kDouble + 12)});
                        Expression* t = node(E::FloatSubtract, kSize64, kDoubleFloat, {real(kDouble + 8), real(kDouble + 12)});
                        Expression* s = node(E::FloatSquareRoot, kSize64, kDoubleFloat, {t});
                        expressionBuilder.setRegDef(kDouble + 16, p);
                        expressionBuilder.setRegDef(kDouble + 20, r);
                        expressionBuilder.setRegDef(kDouble + 24, s);
                        generateAndRun(heavy);
                        const double xp = x87Result('*', a, b), xq = x87Result('+', xp, c);
                        const double xr = x87Result('/', xq, d), xt = x87Result('-', c, d);
                        const double xs = x87Result('r', xt, xt);
                        const uint64_t got[] = {bitsOf(doubleAt(kDouble + 16)), bitsOf(doubleAt(kDouble + 20)),
                                                bitsOf(doubleAt(kDouble + 24))};
                        EXPECT_EQ(bitsOf(xp), got[0]) << a << " * " << b << (heavy ? " heavy" : "");
                        EXPECT_EQ(bitsOf(xr), got[1]) << "(" << a << " * " << b << " + " << c << ") / " << d
                                                      << (heavy ? " heavy" : "");
                        EXPECT_EQ(bitsOf(xs), got[2]) << "sqrt(" << c << " - " << d << ")" << (heavy ? " heavy" : "");
                    }
}

// Four results of a row that none of its later operations reads (three, with the last a root
// of one): the test reads them all, the third and fourth through cr1.
TEST_F(X87RunTest, ARowOfFourUnreadResultsFindsTheIndefiniteInAny)
{
    double negativeQuiet;
    const uint64_t negativeWithPayload = 0xFFF8000000000001ull;
    std::memcpy(&negativeQuiet, &negativeWithPayload, 8);
    const double values[] = {0.0, kInf, -kInf, -1.5, kNaN, negativeQuiet};
    for (bool three : {false, true})
        for (double a : values)
            for (double b : values)
                for (double c : values)
                    for (double d : values) {
                        freshBlock();
                        setDouble(kDouble, a);
                        setDouble(kDouble + 4, b);
                        setDouble(kDouble + 8, c);
                        setDouble(kDouble + 12, d);
                        Expression* p = node(E::FloatMultiply, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 4)});
                        Expression* q = node(E::FloatSubtract, kSize64, kDoubleFloat, {real(kDouble + 8), real(kDouble + 12)});
                        Expression* r = node(E::FloatDivide, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 12)});
                        Expression* s = node(E::FloatSquareRoot, kSize64, kDoubleFloat, {three ? q : real(kDouble + 4)});
                        expressionBuilder.setRegDef(kDouble + 16, p);
                        expressionBuilder.setRegDef(kDouble + 20, q);
                        expressionBuilder.setRegDef(kDouble + 24, r);
                        expressionBuilder.setRegDef(kDouble + 28, s);
                        generateAndRun(false);
                        const double xq = x87Result('-', c, d);
                        const double expected[] = {x87Result('*', a, b), xq, x87Result('/', a, d),
                                                   three ? x87Result('r', xq, xq) : x87Result('r', b, b)};
                        for (u32 k = 0; k < 4; ++k)
                            EXPECT_EQ(bitsOf(expected[k]), bitsOf(doubleAt(kDouble + 16 + 4 * k)))
                                << "result " << k << " of " << a << ", " << b << ", " << c << ", " << d
                                << (three ? ", three" : "");
                    }
}

// The row of four unread results has its first test after its last operation.
TEST_F(X87RunTest, ARowOfFourUnreadResultsHasNoTestBetweenItsOperations)
{
    freshBlock();
    for (u32 k = 0; k < 4; ++k)
        setDouble(kDouble + 4 * k, 2.0 + k);
    const TargetAddress start = backEnd_.getCurrentAddress();
    expressionBuilder.setRegDef(kDouble + 16, node(E::FloatMultiply, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 4)}));
    expressionBuilder.setRegDef(kDouble + 20, node(E::FloatSubtract, kSize64, kDoubleFloat, {real(kDouble + 8), real(kDouble + 12)}));
    expressionBuilder.setRegDef(kDouble + 24, node(E::FloatDivide, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 12)}));
    expressionBuilder.setRegDef(kDouble + 28, node(E::FloatSquareRoot, kSize64, kDoubleFloat, {real(kDouble + 8)}));
    generateAndRun(false);
    EXPECT_EQ(2.0, doubleAt(kDouble + 28));
    const uint32_t* words = reinterpret_cast<const uint32_t*>(start);
    const uint32_t count = uint32_t((backEnd_.getCurrentAddress() - start) / 4);
    int64_t lastOperation = -1, firstCompare = -1;
    for (uint32_t i = 0; i < count; ++i) {
        if (words[i] >> 26 != 63)
            continue;
        const uint32_t a = (words[i] >> 1) & 31;
        if (a == 25 || a == 20 || a == 18 || a == 22) // fmul, fsub, fdiv, fsqrt
            lastOperation = firstCompare < 0 ? int64_t(i) : lastOperation;
        if (((words[i] >> 1) & 1023) == 0 && firstCompare < 0)
            firstCompare = i;
    }
    ASSERT_GE(lastOperation, 0);
    EXPECT_GT(firstCompare, lastOperation);
}

// The words of the row (a * b + c) / d: the three operations (and the loads of their operands),
// then their test.
TEST_F(X87RunTest, ARowOfOperationsHasNoTestBetweenItsOperations)
{
    freshBlock();
    setDouble(kDouble, 2.0);
    setDouble(kDouble + 4, 3.0);
    setDouble(kDouble + 8, 4.0);
    setDouble(kDouble + 12, 5.0);
    const TargetAddress start = backEnd_.getCurrentAddress();
    Expression* p = node(E::FloatMultiply, kSize64, kDoubleFloat, {real(kDouble), real(kDouble + 4)});
    Expression* q = node(E::FloatAdd, kSize64, kDoubleFloat, {p, real(kDouble + 8)});
    expressionBuilder.setRegDef(kDouble + 16, node(E::FloatDivide, kSize64, kDoubleFloat, {q, real(kDouble + 12)}));
    generateAndRun(false);
    EXPECT_EQ(2.0, doubleAt(kDouble + 16));
    // Primary opcode 63: A-form words with the extended opcode in bits 26-30 (fdiv 18, fmul 25),
    // X-form ones in bits 21-30 (fcmpu 0).
    const uint32_t* words = reinterpret_cast<const uint32_t*>(start);
    const uint32_t count = uint32_t((backEnd_.getCurrentAddress() - start) / 4);
    auto firstOf = [&](uint32_t xo, uint32_t mask) {
        for (uint32_t i = 0; i < count; ++i)
            if (words[i] >> 26 == 63 && ((words[i] >> 1) & mask) == xo)
                return int64_t(i);
        return int64_t(-1);
    };
    const int64_t multiply = firstOf(25, 31), divide = firstOf(18, 31), compare = firstOf(0, 1023);
    ASSERT_GE(multiply, 0);
    EXPECT_LT(multiply, divide);
    EXPECT_GT(compare, divide);
}

TEST_F(X87RunTest, ConstantsLoadFromTheTableOrInline)
{
    const double expected[] = {1.0, 0.0, std::log2(10.0), std::log2(std::exp(1.0)), M_PI, std::log(2.0),
                               std::log10(2.0)};
    for (u32 k = 0; k < 7; ++k) {
        freshBlock();
        const TargetAddress start = backEnd_.getCurrentAddress();
        expressionBuilder.setRegDef(kDouble, node(E::X87Op150, kSize64, kDoubleFloat, {}, {k, 0, 0}));
        generateAndRun(false);
        EXPECT_EQ(bitsOf(expected[k]), bitsOf(doubleAt(kDouble))) << "row " << k;
        // A table row is one lfd (primary opcode 50) off the TOC pointer in r2, without an
        // addis (15) to reach it.
        const uint32_t* words = reinterpret_cast<const uint32_t*>(start);
        const uint32_t count = uint32_t((backEnd_.getCurrentAddress() - start) / 4);
        u32 tocLoads = 0, tocHighAdds = 0;
        for (u32 i = 0; i < count; ++i) {
            const u32 primary = words[i] >> 26, base = (words[i] >> 16) & 31;
            tocLoads += primary == 50 && base == 2;
            tocHighAdds += primary == 15 && base == 2;
        }
        EXPECT_EQ(1u, tocLoads) << "row " << k;
        EXPECT_EQ(0u, tocHighAdds) << "row " << k;
    }
    // -2.5 as an 80-bit value: sign and exponent 0xC000, significand 0xA0...0.
    freshBlock();
    expressionBuilder.setRegDef(kDouble, node(E::X87Op150, kSize64, kDoubleFloat, {},
                                              {X87ConstantExpr::kExplicitValue | 0xC000u << 16, 0xA0000000u, 0}));
    generateAndRun(false);
    EXPECT_EQ(-2.5, doubleAt(kDouble));
}

} // namespace
