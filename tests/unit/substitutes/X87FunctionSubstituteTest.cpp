// The x87 transcendental, remainder, scale and extract substitutes of both precisions on a
// thread's register file in both byte orders of the file. Expected values are the x87's own
// answers (exact results, special operands, condition codes) and, for the double functions, the
// build machine's correctly rounded doubles.
#include "SubstituteHarness.h"

#include "irConstructor/Sx86/X87ExceptionFlags.h"
#include "irConstructor/Sx86/X87ExtendedConstants.h"
#include "irConstructor/Sx86/X87FunctionSubstitutes.h"
#include "irConstructor/Sx86/X87PartialRemainder.h"
#include "subjectMachineStateManager/common/SwapMode.h"

#include <cmath>

namespace {

// Calls the x87 function substitutes on a thread's register file and compares results as bit
// patterns, apart from one sine near 2^63 checked by tolerance, so signed zeros and NaN payloads
// count. The fixture sets the global swap mode from the test parameter and encodes register words
// itself, byte by byte, so that its helpers do not share the substitutes' own access path. A test
// sets the top first, because setTop rebuilds the state word, then marks extended registers where
// needed, writes operands, calls the routine and reads registers, state word and flag slots.
// Routines that push move the top, so their rows set it again.
struct X87Value {
    uint16_t se;
    uint64_t m;
    bool operator==(const X87Value& o) const { return se == o.se && m == o.m; }
};

// Failure messages show 1.0 as 3fff:8000000000000000. The stream returns to decimal because the
// messages may append further numbers.
std::ostream& operator<<(std::ostream& out, const X87Value& v)
{
    return out << std::hex << v.se << ":" << v.m << std::dec;
}

// Each pair is the sign with the exponent, then the significand with its explicit integer bit on
// top. The exponent bias is 0x3FFF, so 0x403E is 2^63, and 0x403D with all significand bits set is
// 2^63 - 0.5, the largest value below it. The quieted NaN is the signalling one with bit 62 set.
const X87Value kOne{0x3FFF, 0x8000000000000000ull}, kMinusOne{0xBFFF, 0x8000000000000000ull},
    kInf{0x7FFF, 0x8000000000000000ull}, kMinusInf{0xFFFF, 0x8000000000000000ull}, kZero{0, 0},
    kMinusZero{0x8000, 0}, kIndefinite{0xFFFF, 0xC000000000000000ull},
    kSignallingNaN{0x7FFF, 0xA000000000000000ull}, kQuietedNaN{0x7FFF, 0xE000000000000000ull},
    kTwoTo63{0x403E, 0x8000000000000000ull}, kBelowTwoTo63{0x403D, 0xFFFFFFFFFFFFFFFFull},
    kTwoTo64{0x403F, 0x8000000000000000ull}, kTwo{0x4000, 0x8000000000000000ull},
    kThree{0x4000, 0xC000000000000000ull}, kMinusTwo{0xC000, 0x8000000000000000ull},
    kPi{0x4000, 0xC90FDAA22168C235ull}, kMinusPi{0xC000, 0xC90FDAA22168C235ull},
    kMinusThreePiOver4{0xC000, 0x96CBE3F9990E91A8ull}, kDenormal{0, 0x0000000000000001ull},
    kFive{0x4001, 0xA000000000000000ull};

// The negative quiet NaN with no payload that an invalid operation gives, as opposed to a NaN
// operand, which comes through with its payload.
constexpr uint64_t kDoubleIndefinite = 0xFFF8000000000000ull;
constexpr uint64_t kSmallestDoubleDenormal = 1;
// sin 0.5, cos 0.5, tan 0.25 and sin 9.2e18 as the build machine's library gives them.
constexpr uint64_t kSinHalf = 0x3FDEAEE8744B05F0ull, kCosHalf = 0x3FEC1528065B7D50ull;
constexpr uint64_t kTanQuarter = 0x3FD05785A43C4C56ull, kSinLarge = 0x3FDD4698FFE32D9Dull;

// Comparing bits matters here: == takes 0.0 and -0.0 as equal and a NaN as unequal to itself.
uint64_t bitsOf(double d)
{
    uint64_t b;
    memcpy(&b, &d, 8);
    return b;
}

class X87FunctionSubstituteTest : public SubstituteFixture, public ::testing::WithParamInterface<uint32_t> {
protected:
    // The swap mode changes before the state word and the slots are written, so the same mode is
    // in force when they are written and when a test reads them. The base set-up has to come
    // first, as the thread is used right after it.
    void SetUp() override
    {
        SubstituteFixture::SetUp();
        savedSwap_ = swapMode;
        swapMode = GetParam();
        X86DataManagement::setFlagsWord(&thread_, kStateWord);
        for (RegisterID id : {REG_FPRM, REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPPE, REG_FPZE})
            set(id, 0);
    }
    // swapMode is global, so without the restore the mode would carry over into whatever test runs
    // next in the process.
    void TearDown() override
    {
        swapMode = savedSwap_;
        SubstituteFixture::TearDown();
    }

    // Word w of physical register p as the file keeps it, independently of the substitutes.
    void setWord(unsigned p, unsigned w, uint64_t value)
    {
        uint8_t* at = reinterpret_cast<uint8_t*>(&thread_.registerBlock[REG_FP0 + 4 * p]) + 8 * w;
        // Byte-reversed mode puts the lowest byte first, host-order mode the highest. The word
        // 0x8000000000000000 therefore has its 0x80 in at[7] in the former and in at[0] in the
        // latter.
        for (unsigned i = 0; i < 8; ++i)
            at[i] = uint8_t(value >> (GetParam() == SWAP_MODE_BYTE_REVERSED ? 8 * i : 56 - 8 * i));
    }
    uint64_t word(unsigned p, unsigned w) const
    {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(&thread_.registerBlock[REG_FP0 + 4 * p]) + 8 * w;
        // Exact inverse of setWord, with the same shifts, so a word that no substitute touches
        // reads back unchanged in either mode.
        uint64_t value = 0;
        for (unsigned i = 0; i < 8; ++i)
            value |= uint64_t(at[i]) << (GetParam() == SWAP_MODE_BYTE_REVERSED ? 8 * i : 56 - 8 * i);
        return value;
    }
    // Word 0 is the significand; word 1 carries the sign and exponent in its top 16 bits and zeros
    // below. physical() drops those low 48 bits, so a comparison does not see what a substitute
    // leaves there.
    void setPhysical(unsigned p, X87Value v)
    {
        setWord(p, 0, v.m);
        setWord(p, 1, uint64_t(v.se) << 48);
    }
    X87Value physical(unsigned p) const { return X87Value{uint16_t(word(p, 1) >> 48), word(p, 0)}; }
    // A double uses word 0 alone; word 1 keeps its former contents.
    void setDouble(unsigned p, double d) { setWord(p, 0, bitsOf(d)); }
    uint64_t doubleBits(unsigned p) const { return word(p, 0); }
    uint32_t get(RegisterID id) { return X86DataManagement::getRegister(&thread_, nullptr, id, 0); }
    uint64_t stateWord()
    {
        uint64_t w;
        X86DataManagement::getFlagsWord(&w, &thread_);
        return w;
    }
    // Starts from kStateWord again, which drops earlier pushes and the bit useExtended() added.
    // The top goes to bits 43 to 45 and the in-use mark of physical register p to bit 24 + p, so
    // top 4 sets bit 28. REG_TEMP1 has to agree, as the routines are handed the top there.
    void setTop(unsigned top)
    {
        set(REG_TEMP1, top);
        X86DataManagement::setFlagsWord(&thread_, kStateWord | uint64_t(top) << 43 | 1ull << (24 + top));
    }
    // Adds to the current state word, so it has to follow setTop, which would discard the bit.
    void useExtended() { X86DataManagement::setFlagsWord(&thread_, stateWord() | 0x80); }
    // Packs C0 into bit 0 up to C3 in bit 3, so 0xA means C1 and C3 set and 0x9 means C0 and C3.
    uint32_t codes() { return get(REG_FPC0) | get(REG_FPC1) << 1 | get(REG_FPC2) << 2 | get(REG_FPC3) << 3; }

    uint32_t savedSwap_ = 1;
};

// ---- Double registers ----

TEST_P(X87FunctionSubstituteTest, DoubleSineAndCosineRangeAndSpecialOperands)
{
    // The range ends at 2^63, about 9.22e18: 1e19 lies beyond it and sets C2, while 9.2e18 lies
    // just inside and has to clear the C2 left by the call before.
    setTop(4);
    setDouble(4, 1e19);
    subst_fsinD(&thread_, block());
    EXPECT_EQ(1u, get(REG_FPC2));
    EXPECT_EQ(bitsOf(1e19), doubleBits(4)) << "out of range: unchanged";
    setDouble(4, 9.2e18);
    subst_fsinD(&thread_, block());
    EXPECT_EQ(0u, get(REG_FPC2));
    // Near 2^63 the x87 reduces by its own 66-bit pi, far from the exact sine (0.4468...): the
    // expected value is what an x87 gives for fsin(9.2e18).
    double large;
    const uint64_t got = doubleBits(4);
    memcpy(&large, &got, 8);
    EXPECT_NEAR(0.45743393887524936, large, 0x1p-48) << std::hex << got << " against " << kSinLarge;
    setDouble(4, 0.0);
    subst_fsinD(&thread_, block());
    EXPECT_EQ(0u, doubleBits(4));
    EXPECT_EQ(0u, get(REG_FPC1));
    // An infinity is an invalid operand, not one out of range: the result is the indefinite with
    // C2 clear, whereas an out-of-range number stays in place with C2 set.
    setDouble(4, INFINITY);
    subst_fcosD(&thread_, block());
    EXPECT_EQ(kDoubleIndefinite, doubleBits(4));
    EXPECT_EQ(1u, get(REG_FPIE));
    EXPECT_EQ(0u, get(REG_FPC2));
    setWord(4, 0, 0x7FF4000000000001ull); // a signalling NaN comes back quiet, not the indefinite
    subst_fsinD(&thread_, block());
    EXPECT_EQ(0x7FFC000000000001ull, doubleBits(4));
}

TEST_P(X87FunctionSubstituteTest, DoubleSineCosinePushes)
{
    setTop(3);
    setDouble(3, 0.5);
    subst_fsincosD(&thread_, block());
    EXPECT_EQ(kSinHalf, doubleBits(3));
    EXPECT_EQ(kCosHalf, doubleBits(2));
    // The push moves the top from 3 to 2 in the state word and in REG_TEMP1. The in-use bits are
    // then exactly 26 and 27, for registers 2 and 3; the sine stays in the old register and the
    // cosine goes to the new one.
    EXPECT_EQ(2u, (stateWord() >> 43) & 7);
    EXPECT_EQ((1ull << 26) | (1ull << 27), stateWord() & (0xFFull << 24));
    EXPECT_EQ(2u, get(REG_TEMP1));
    EXPECT_EQ(1u, get(REG_FPPE));
    // A NaN and an infinity push too: the NaN twice, the indefinite twice.
    const struct {
        uint64_t x, both;
    } rows[] = {{0x7FF4000000000001ull, 0x7FFC000000000001ull}, {bitsOf(-INFINITY), kDoubleIndefinite}};
    for (const auto& row : rows) {
        for (auto routine : {subst_fsincosD, subst_fptanD}) {
            // The routine before has moved the top to 2, so each call needs its own starting
            // stack.
            setTop(3);
            setWord(3, 0, row.x);
            routine(&thread_, block());
            EXPECT_EQ(row.both, doubleBits(3));
            EXPECT_EQ(row.both, doubleBits(2));
            EXPECT_EQ(2u, (stateWord() >> 43) & 7);
            EXPECT_EQ(0u, get(REG_FPC2));
        }
    }
}

TEST_P(X87FunctionSubstituteTest, DoubleTangentOutOfRangeLeavesTheStack)
{
    setTop(3);
    // Taken after setTop, so comparing the whole word shows that neither the top nor the in-use
    // mask moved.
    const uint64_t before = stateWord();
    setDouble(3, 1e19);
    subst_fptanD(&thread_, block());
    EXPECT_EQ(1u, get(REG_FPC2));
    EXPECT_EQ(0u, get(REG_FPPE));
    EXPECT_EQ(before, stateWord());
    EXPECT_EQ(3u, get(REG_TEMP1));
    // The top is still 3, since the refused call pushed nothing. The tangent replaces the operand
    // and 1.0 is pushed above it.
    setDouble(3, 0.25);
    subst_fptanD(&thread_, block());
    EXPECT_EQ(kTanQuarter, doubleBits(3));
    EXPECT_EQ(bitsOf(1.0), doubleBits(2));
    EXPECT_EQ(2u, (stateWord() >> 43) & 7);
}

TEST_P(X87FunctionSubstituteTest, DoubleScaleExtractAndLogarithm)
{
    // C1: set when the result was rounded up (away from zero), cleared otherwise.
    const struct {
        // The scale is truncated, so 3.0 by 2.9 is 3 * 2^2 = 12. At the low end 0.75 * 2^-1074
        // rounds up to the smallest denormal and sets C1, while 0.25 * 2^-1074 rounds to zero and
        // clears it.
        double x, y;
        uint64_t result;
        uint32_t roundedUp;
    } scales[] = {
        {3.0, 2.9, bitsOf(12.0), 0},
        {1.0, -INFINITY, bitsOf(0.0), 0},
        {-1.0, INFINITY, bitsOf(-INFINITY), 0},
        {0.0, INFINITY, kDoubleIndefinite, 0}, // the x87's invalid 0 * 2^inf
        {INFINITY, -INFINITY, kDoubleIndefinite, 0},
        {-0.0, 5.0, bitsOf(-0.0), 0},
        {1.5, 2000.0, bitsOf(INFINITY), 1},
        {-1.5, 2000.0, bitsOf(-INFINITY), 1},
        {1.0, -1100.0, bitsOf(0.0), 0},
        {0.75, -1074.0, kSmallestDoubleDenormal, 1},
        {0.25, -1074.0, bitsOf(0.0), 0},
    };
    for (const auto& row : scales) {
        setTop(0);
        setDouble(0, row.x);
        setDouble(1, row.y);
        set(REG_FPC1, 1 - row.roundedUp);
        // C1 was preset to the opposite of the expected value, so both setting and clearing it are
        // really tested.
        subst_fscaleD(&thread_, block());
        EXPECT_EQ(row.result, doubleBits(0)) << row.x << " " << row.y;
        EXPECT_EQ(row.roundedUp, get(REG_FPC1)) << row.x << " " << row.y;
    }
    const struct {
        uint64_t x, st0, st1;
        uint32_t zeroDivide;
    } extracts[] = {
        {bitsOf(12.0), bitsOf(1.5), bitsOf(3.0), 0},
        {bitsOf(-0.0), bitsOf(-0.0), bitsOf(-INFINITY), 1},
        {kSmallestDoubleDenormal, bitsOf(1.0), bitsOf(-1074.0), 0},
        {bitsOf(-INFINITY), bitsOf(-INFINITY), bitsOf(INFINITY), 0},
    };
    for (const auto& row : extracts) {
        float_exception_flags = 0;
        // The top given is the one after the push: the operand waits in register 7, which receives
        // the exponent, and the significand goes to register 6. 12 thus leaves 1.5 in 6 and 3 in
        // 7.
        setTop(6);
        setWord(7, 0, row.x);
        subst_fxtractD(&thread_, block());
        EXPECT_EQ(row.st0, doubleBits(6)) << row.x;
        EXPECT_EQ(row.st1, doubleBits(7)) << row.x;
        EXPECT_EQ(row.zeroDivide, (float_exception_flags & float_flag_divbyzero) ? 1u : 0u) << row.x;
    }
    // ST(1) times the base-2 logarithm of ST(0): 2 * log2(8) = 6. The result replaces ST(1) and
    // nothing is popped here, so register 1 has to be loaded again before the next call.
    setTop(0);
    setDouble(0, 8.0);
    setDouble(1, 2.0);
    subst_fyl2xD(&thread_, block());
    EXPECT_EQ(bitsOf(6.0), doubleBits(1));
    setDouble(0, -1.0);
    setDouble(1, 2.0);
    subst_fyl2xD(&thread_, block());
    EXPECT_EQ(kDoubleIndefinite, doubleBits(1)) << "an invalid result is the x87's indefinite";
    // 1 + 1e-300 rounds to 1 in a double, and its logarithm would be 0. For so small an x the
    // right answer is x / ln 2.
    setDouble(0, 1e-300);
    setDouble(1, 1.0);
    subst_fyl2xp1D(&thread_, block());
    EXPECT_EQ(bitsOf(1e-300 / 0.6931471805599453), doubleBits(1)) << "log1p keeps tiny arguments";
}

TEST_P(X87FunctionSubstituteTest, DoubleRemainderQuotientBits)
{
    const struct {
        bool isFprem1;
        double x, y, result;
        // The low three quotient bits go to C0 (bit 2), C3 (bit 1) and C1 (bit 0), taken from the
        // magnitude. 7 by 2 truncates to 3, binary 011, which sets C1 and C3 and gives 0xA. The
        // other routine rounds 3.5 to the even 4, binary 100, which sets C0 alone and leaves -1.
        uint32_t codes; // C0 | C1 << 1 | C2 << 2 | C3 << 3
    } rows[] = {
        {false, 7, 2, 1, 0xA},   // quotient 3
        {true, 7, 2, -1, 0x1},   // quotient 4
        {false, -7, 2, -1, 0xA},
        {true, -7, 2, 1, 0x1},
        {false, 0, 3, 0, 0},
        {false, 5, INFINITY, 5, 0},
    };
    for (const auto& row : rows) {
        setTop(5);
        set(REG_FPC0, 1), set(REG_FPC1, 1), set(REG_FPC3, 1), set(REG_FPC2, 1);
        setDouble(5, row.x);
        setDouble(6, row.y);
        (row.isFprem1 ? subst_fprem1D : subst_fpremD)(&thread_, block());
        EXPECT_EQ(bitsOf(row.result), doubleBits(5)) << row.x << " " << row.y;
        EXPECT_EQ(row.codes, codes()) << row.x << " " << row.y;
    }
    // 2^100 mod 3 by partial steps: C2 stays set until the last.
    setTop(5);
    // Each step leaves a smaller partial remainder in register 5 for the next call to continue
    // from. The answer is 1, as 2 to an even power is 1 modulo 3.
    setDouble(5, std::ldexp(1.0, 100));
    setDouble(6, 3.0);
    subst_fpremD(&thread_, block());
    EXPECT_EQ(1u, get(REG_FPC2));
    int steps = 1;
    // The cap allows ten calls in all, so a C2 that never clears fails the comparison below
    // instead of hanging the test.
    while (get(REG_FPC2) && steps++ < 10)
        subst_fpremD(&thread_, block());
    EXPECT_EQ(bitsOf(1.0), doubleBits(5));
}

// ---- 80-bit registers ----

TEST_P(X87FunctionSubstituteTest, ExtendedSineRangeAndSpecialOperands)
{
    // 2^63 itself is already out of range and comes back unchanged with C2 set and no invalid
    // flag. The zeros show that the sine keeps the sign of its operand.
    const struct {
        X87Value x, result;
        uint32_t c2, invalid;
    } rows[] = {
        {kTwoTo63, kTwoTo63, 1, 0},
        {kInf, kIndefinite, 0, 1},
        {kSignallingNaN, kQuietedNaN, 0, 1},
        {kZero, kZero, 0, 0},
        {kMinusZero, kMinusZero, 0, 0},
    };
    for (const auto& row : rows) {
        setTop(1);
        useExtended();
        set(REG_FPIE, 0);
        setPhysical(1, row.x);
        subst_fsin80(&thread_, block());
        EXPECT_EQ(row.result, physical(1)) << row.x;
        EXPECT_EQ(row.c2, get(REG_FPC2)) << row.x;
        EXPECT_EQ(row.invalid, get(REG_FPIE)) << row.x;
    }
    setPhysical(1, kBelowTwoTo63);
    subst_fcos80(&thread_, block());
    EXPECT_EQ(0u, get(REG_FPC2)) << "the largest value below 2^63 is in range";
}

TEST_P(X87FunctionSubstituteTest, ExtendedSineCosineAndTangentPush)
{
    const struct {
        void (*routine)(ThreadContext*, BasicBlock*);
        X87Value x, st0, st1;
    } rows[] = {
        {subst_fsincos80, kZero, kOne, kZero},
        {subst_fptan80, kZero, kOne, kZero},
        {subst_fsincos80, kSignallingNaN, kQuietedNaN, kQuietedNaN},
        {subst_fptan80, kSignallingNaN, kQuietedNaN, kQuietedNaN},
        {subst_fsincos80, kMinusInf, kIndefinite, kIndefinite},
    };
    for (const auto& row : rows) {
        // With the top at 0 the push wraps to physical register 7, whose in-use mark is bit 24 + 7
        // = 31. The second result is then ST(0) in register 7 and the first stays in register 0.
        setTop(0);
        useExtended();
        setPhysical(0, row.x);
        row.routine(&thread_, block());
        EXPECT_EQ(7u, (stateWord() >> 43) & 7) << row.x;
        EXPECT_NE(0u, stateWord() & (1ull << 31)) << row.x;
        EXPECT_EQ(7u, get(REG_TEMP1));
        EXPECT_EQ(row.st0, physical(7)) << row.x;
        EXPECT_EQ(row.st1, physical(0)) << row.x;
    }
    setTop(0);
    useExtended();
    const uint64_t before = stateWord();
    setPhysical(0, kTwoTo64);
    subst_fsincos80(&thread_, block());
    EXPECT_EQ(1u, get(REG_FPC2));
    EXPECT_EQ(before, stateWord());
    EXPECT_EQ(kTwoTo64, physical(0));
}

TEST_P(X87FunctionSubstituteTest, ExtendedExponentialLogarithmAndArctangent)
{
    // x is ST(0) in register 2 and y is ST(1) in register 3. The arctangent is that of y over x
    // with the quadrant from both signs, so y = +0 with x = -0 gives pi. Operands outside the
    // defined range come back as x: f2xm1 leaves 2 in ST(0), and fyl2xp1 puts -2 into ST(1) in
    // place of y.
    const struct {
        void (*routine)(ThreadContext*, BasicBlock*);
        X87Value x, y, result;
        unsigned into; // 0: ST(0), 1: ST(1)
    } rows[] = {
        {subst_f2xm1_80, kMinusInf, kZero, kMinusOne, 0},
        {subst_f2xm1_80, kOne, kZero, kOne, 0},
        {subst_f2xm1_80, kMinusOne, kZero, {0xBFFE, 0x8000000000000000ull}, 0},
        {subst_f2xm1_80, kTwo, kZero, kTwo, 0},
        {subst_fpatan80, kMinusInf, kMinusInf, kMinusThreePiOver4, 1},
        {subst_fpatan80, kMinusZero, kZero, kPi, 1},
        {subst_fpatan80, kZero, kMinusZero, kMinusZero, 1},
        {subst_fpatan80, {0xBFFF, 0xC000000000000000ull}, kMinusZero, kMinusPi, 1},
        {subst_fyl2x80, kZero, kThree, kMinusInf, 1},
        {subst_fyl2x80, kMinusTwo, kThree, kIndefinite, 1},
        {subst_fyl2x80, {0x4002, 0x8000000000000000ull}, kThree, {0x4002, 0x9000000000000000ull}, 1}, // 3 log2 8
        {subst_fyl2x80, kDenormal, kOne, {0xC00D, 0x807A000000000000ull}, 1},                      // -16445
        {subst_fyl2xp1_80, kMinusTwo, kThree, kMinusTwo, 1},
        {subst_fyl2xp1_80, kZero, kThree, kZero, 1},
        {subst_fyl2x80, kSignallingNaN, kThree, kQuietedNaN, 1},
    };
    for (const auto& row : rows) {
        setTop(2);
        useExtended();
        setPhysical(2, row.x);
        setPhysical(3, row.y);
        row.routine(&thread_, block());
        EXPECT_EQ(row.result, physical(2 + row.into)) << row.x << " " << row.y;
    }
    setPhysical(2, kOne);
    subst_f2xm1_80(&thread_, block());
    EXPECT_EQ(1u, get(REG_FPC1));
    // Runs after the call that set C1, so the 0 expected next has to be written by this one.
    setPhysical(2, kTwo);
    subst_f2xm1_80(&thread_, block());
    EXPECT_EQ(0u, get(REG_FPC1));
}

// The quotient bits are those of the exact quotient 17.99..., not of the rounded 18.
TEST_P(X87FunctionSubstituteTest, ExtendedRemainderTakesTheExactQuotient)
{
    setTop(0);
    useExtended();
    // The dividend is 18 times the divisor less 12 units of the divisor's last place, so the true
    // quotient is 17 and the remainder is the divisor less 12 units (0xE6 - 0x0C = 0xDA). 17 ends
    // in binary 001, which sets C1 alone; 18 would end in 010 and set C3.
    setPhysical(0, {0x400C, 0xE32A1A86669C0102ull});
    setPhysical(1, {0x4008, 0xC9EC895B05E000E6ull});
    subst_fprem80(&thread_, block());
    EXPECT_EQ((X87Value{0x4008, 0xC9EC895B05E000DAull}), physical(0));
    EXPECT_EQ(0x2u, codes()); // C1 = 1, C0 = C2 = C3 = 0
}

TEST_P(X87FunctionSubstituteTest, RemainderOfSpecialOperands)
{
    const struct {
        X87Value x, y, result;
        uint32_t codes;
    } rows[] = {
        {kFive, kInf, kFive, 0},
        {kDenormal, kMinusInf, kDenormal, 0}, // as for a normal dividend
        {kInf, kThree, kIndefinite, 0x9},     // C1 and C2 clear, C0 and C3 kept
        {kThree, kZero, kIndefinite, 0x9},
        {kSignallingNaN, kThree, kQuietedNaN, 0x9},
        {{0x4063, 0x8000000000000000ull}, kOne, kZero, 0x4}, // 2^100 by 1: a partial step to +0
                                                             // clears C0, C1 and C3
    };
    for (const auto& row : rows) {
        set(REG_FPC0, 1), set(REG_FPC1, 1), set(REG_FPC3, 1), set(REG_FPC2, 1);
        // Operands and result pass by value here, not through the register file. floatx80 takes
        // its significand first, the reverse of X87Value. All four codes enter as 1, so 0x9 shows
        // C1 and C2 cleared and C0 and C3 left alone, and 0 shows all four cleared.
        const floatx80 r = subst_fprem(&thread_, block(), floatx80{row.x.m, row.x.se}, floatx80{row.y.m, row.y.se}, false);
        EXPECT_EQ(row.result, (X87Value{r.high, r.low})) << row.x << " " << row.y;
        EXPECT_EQ(row.codes, codes()) << row.x << " " << row.y;
    }
}

// The invalid and denormal flags from their slots, a stack fault with invalid, the other flags
// from the host's sticky bits (none here); the old precision, underflow, overflow and zero-divide
// slots play no part.
TEST_P(X87FunctionSubstituteTest, StatusWordComposition)
{
    // A stack fault alone yields 0x0041, because bit 6 brings the invalid bit 0 with it. The top
    // goes to bits 11 to 13, C0 to 0x0100, C2 to 0x0400 and C3 to 0x4000.
    const struct {
        std::initializer_list<RegisterID> set;
        unsigned top;
        uint16_t word;
    } rows[] = {
        {{REG_FPDE}, 0, 0x0002},
        {{REG_FPSF}, 0, 0x0041},
        {{REG_FPSF, REG_FPIE}, 0, 0x0041},
        {{REG_FPPE, REG_FPUE, REG_FPOE, REG_FPZE}, 0, 0x0000},
        {{REG_FPC0, REG_FPC3}, 5, 0x4000 | 0x0100 | 5 << 11},
        {{REG_FPIE, REG_FPDE, REG_FPC2}, 7, 0x0403 | 7 << 11},
    };
    set(REG_FPCW, 0x037F);
    // The host's sticky bits feed into the word, so those raised by earlier floating-point work
    // would otherwise show up in the rows.
    x87flags::clearHostFlags();
    for (const auto& row : rows) {
        for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPSF, REG_FPPE, REG_FPUE, REG_FPOE,
                              REG_FPZE, REG_FPDE, REG_FPIE})
            set(id, 0);
        for (RegisterID id : row.set)
            set(id, 1);
        EXPECT_EQ(row.word, composeX87StatusWord(&thread_, block(), row.top));
    }
}

INSTANTIATE_TEST_SUITE_P(BothFileOrders, X87FunctionSubstituteTest,
                         ::testing::Values(uint32_t(SWAP_MODE_HOST_ORDER), uint32_t(SWAP_MODE_BYTE_REVERSED)));

} // namespace
