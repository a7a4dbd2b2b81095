// The 80-bit kernels within one unit in the last place of the exact value, over each domain
// with denormal operands and results, in every rounding mode; the exact value is __float128's
// (113 bits) function of the same operands, the trigonometric ones of the argument reduced by
// the x87's pi as the x87 reduces it. And the kernels' 128-bit constants against
// __float128.
#include "KernelOracle.h"
#include "TestValues.h"

#include "softfloat/ExtendedKernels.h"
#include "softfloat/QuadKernelConstants.h"

#include <gtest/gtest.h>
#include <quadmath.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace kerneloracle;

namespace {

typedef __float128 quad;

quad toQuad(float128 a)
{
    quad q;
    unsigned char bytes[16];
    std::memcpy(bytes, &a.low, 8);
    std::memcpy(bytes + 8, &a.high, 8);
    std::memcpy(&q, bytes, 16);
    return q;
}

// Decimal text parsed and rounded to nearest (the Q literals need GNU extensions).
quad parsed(const char* text) { return strtoflt128(text, nullptr); }
const quad kPiQ = parsed("3.14159265358979323846264338327950288419716939937510582097494459");
const quad kHalfPiQ = kPiQ / 2;
const quad kLn2Q = parsed("0.693147180559945309417232121458176568075500134360255254120680009");
const quad kLog2EQ = parsed("1.44269504088896340735992468100189213742664595415298593413544940");
const quad kSqrt2Q = parsed("1.41421356237309504880168872420969807856967187537694807317667974");

// |a - b| in units of a's last place (of 113 bits).
bool withinQuadUnit(quad a, quad b)
{
    int e;
    frexpq(a, &e);
    return fabsq(a - b) <= ldexpq(1, e - 113);
}

TEST(QuadKernelConstants, MatchQuadPrecision)
{
    using namespace quadkernel;
    EXPECT_TRUE(withinQuadUnit(toQuad(kPi), kPiQ));
    EXPECT_TRUE(withinQuadUnit(toQuad(kHalfPi), kHalfPiQ));
    EXPECT_TRUE(withinQuadUnit(toQuad(kLn2), kLn2Q));
    EXPECT_TRUE(withinQuadUnit(toQuad(kLog2E), kLog2EQ));
    for (unsigned k = 1; k <= kArctangentRows; ++k)
        EXPECT_TRUE(withinQuadUnit(toQuad(kArctangentOfEighths[k - 1]), atanq(quad(k) / 8))) << k;
    quad factorial = 1;
    for (unsigned n = 1; n <= kReciprocalFactorials; ++n) {
        factorial *= n;
        EXPECT_TRUE(withinQuadUnit(toQuad(kReciprocalFactorial[n - 1]), 1 / factorial)) << n;
    }
    for (unsigned j = 0; j < kReciprocalOdds; ++j)
        EXPECT_EQ(toQuad(kReciprocalOdd[j]), 1 / quad(2 * j + 1)) << j;
}

// The exact value of an 80-bit operand.
quad exact(floatx80 a)
{
    return quad(toLong(a));
}

// One unit in the last place of the 80-bit result got (2^-16445 for denormals and zeros).
quad unitOf(floatx80 got)
{
    int field = got.high & 0x7FFF;
    if (field == 0)
        field = 1;
    return ldexpq(1, field - 16383 - 63);
}

struct Checker {
    const char* name;
    int bad = 0, cases = 0;
    explicit Checker(const char* n) : name(n) {}
    ~Checker() { EXPECT_EQ(0, bad) << name << ": " << bad << " beyond one unit of " << cases; }
    void check(floatx80 x, floatx80 y, int mode, floatx80 got, quad ref)
    {
        ++cases;
        if (isnanq(ref) || isinfq(ref))
            return;
        const quad error = fabsq(exact(got) - ref);
        // Above one unit of the result, and of the 80-bit value next to the exact one (the
        // unit below a power of two is half the unit above).
        if (error <= unitOf(got))
            return;
        if (++bad <= 8) {
            char text[200];
            quadmath_snprintf(text, sizeof text, "%.30Qe", ref);
            ADD_FAILURE() << name << "(" << std::hex << x.high << ":" << x.low << ", " << y.high << ":"
                          << y.low << ") mode " << std::dec << mode << " gives " << std::hex << got.high
                          << ":" << got.low << ", exact " << text << std::dec << ", error "
                          << double(error / unitOf(got)) << " units";
        }
    }
};

floatx80 fromQuadRounded(quad v) { return fromLong((long double)v); }

// A random 80-bit value m * 2^e with a full random significand, e in [low, high].
floatx80 randomValue(softfloattest::ValueGenerator& g, int low, int high, bool negativeToo)
{
    const int e = low + int(g.next() % uint64_t(high - low + 1));
    floatx80 a;
    a.low = g.next() | 0x8000000000000000ull;
    int field = e + 16383;
    if (field <= 0) {
        // A denormal: the significand shifted down.
        const int shift = 1 - field;
        a.low = shift >= 64 ? 1 : a.low >> shift;
        if (a.low == 0)
            a.low = 1;
        field = 0;
    }
    a.high = bits16(field | ((negativeToo && (g.next() & 1)) ? 0x8000 : 0));
    return a;
}

const int kCases = 3000;

// Half the x87's pi, 66 bits of pi: the 68-bit integer Q times 2^-67, split in two parts whose
// products with any n below 2^63 are exact in 113 bits (40 and 28 bits of Q).
const uint64_t kX87PiHigh = 0xC90FDAA221ull, kX87PiLow = 0x68C234Cull; // Q = high * 2^28 + low
const quad kX87HalfPiHigh = ldexpq(quad(kX87PiHigh), 28 - 67), kX87HalfPiLow = ldexpq(quad(kX87PiLow), -67);

// sin, cos and tan of |x| < 2^63 as the x87 defines them: r = x - n pi'/2 exactly (the
// subtractions of the two parts are exact), then the functions of r in quadrant n.
struct X87Trig {
    quad sine, cosine;
};

X87Trig x87Trig(quad x)
{
    const quad n = rintq(x / (kX87HalfPiHigh + kX87HalfPiLow));
    const quad r = (x - n * kX87HalfPiHigh) - n * kX87HalfPiLow;
    const quad s = sinq(r), c = cosq(r);
    switch (int64_t(fmodq(n, 4)) & 3) {
    case 0: return {s, c};
    case 1: return {c, -s};
    case 2: return {-s, -c};
    default: return {-c, s};
    }
}

TEST(ExtendedKernelUlp, Trigonometric)
{
    softfloattest::ValueGenerator g(0x7219A5ull);
    Checker sinC("sin"), cosC("cos"), tanC("tan"), sinCosC("sincos");
    for (int i = 0; i < kCases; ++i) {
        // Every magnitude below 2^63, denormals included, and multiples of pi/2 and of the
        // x87's pi/2 nearby.
        const quad multiple = quad(int64_t(g.next() % 2000000001) - 1000000000);
        floatx80 x = (i % 8 == 3) ? fromQuadRounded(kHalfPiQ * multiple)
                     : (i % 8 == 7) ? fromQuadRounded(multiple * kX87HalfPiHigh + multiple * kX87HalfPiLow)
                                    : randomValue(g, (i % 4 == 2) ? -16440 : -70, 62, true);
        if ((x.high & 0x7FFF) >= 16383 + 63)
            continue;
        const int mode = int(g.next() & 3);
        const X87Trig q = x87Trig(exact(x));
        sinC.check(x, x, mode, extendedSin(x, mode), q.sine);
        cosC.check(x, x, mode, extendedCos(x, mode), q.cosine);
        tanC.check(x, x, mode, extendedTan(x, mode), q.sine / q.cosine);
        floatx80 s, c;
        extendedSinCos(x, &s, &c, mode);
        sinCosC.check(x, x, mode, s, q.sine);
        sinCosC.check(x, x, mode, c, q.cosine);
    }
}

TEST(ExtendedKernelUlp, ExponentialAndLogarithms)
{
    softfloattest::ValueGenerator g(0xE4B2ull);
    Checker expC("2^x - 1"), logC("y log2 x"), log2C("log2 x"), log1pC("y log2(1 + x)");
    for (int i = 0; i < kCases; ++i) {
        const int mode = int(g.next() & 3);
        floatx80 u = randomValue(g, (i & 1) ? -16445 : -40, -1, true);
        if (g.next() % 8 == 0)
            u = fromLong((g.next() & 1) ? 1.0L : -1.0L);
        expC.check(u, u, mode, extendedExp2MinusOne(u, mode), expm1q(exact(u) * kLn2Q));
        const floatx80 x = randomValue(g, (i & 1) ? -16445 : -64, (i & 1) ? 16383 : 2, false);
        const floatx80 y = randomValue(g, (i % 3 == 0) ? -16445 : -8, (i % 3 == 1) ? 16383 : 8, true);
        log2C.check(x, x, mode, extendedLog2(x, mode), log2q(exact(x)));
        logC.check(x, y, mode, extendedYLog2X(x, y, mode), exact(y) * log2q(exact(x)));
        floatx80 small = randomValue(g, (i & 1) ? -16445 : -60, -2, true);
        if (fabsq(exact(small)) >= 1 - kSqrt2Q / 2)
            continue;
        log1pC.check(small, y, mode, extendedYLog2OnePlusX(small, y, mode),
                     exact(y) * log1pq(exact(small)) / kLn2Q);
    }
}

TEST(ExtendedKernelUlp, Arctangent)
{
    softfloattest::ValueGenerator g(0xA7A2ull);
    Checker atanC("atan2");
    for (int i = 0; i < kCases; ++i) {
        const int mode = int(g.next() & 3);
        const int spread = (i % 3 == 0) ? 16383 : 80;
        floatx80 x = randomValue(g, -spread - ((i % 5 == 0) ? 60 : 0), spread, true);
        floatx80 y = randomValue(g, -spread - ((i % 7 == 0) ? 60 : 0), spread, true);
        atanC.check(x, y, mode, extendedAtan(x, y, mode), atan2q(exact(y), exact(x)));
    }
}

} // namespace
