// The 80-bit kernels against the host's long-double functions.
#include "KernelOracle.h"
#include "TestValues.h"

#include "softfloat/ExtendedConstants.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/X87Functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace kerneloracle;

namespace {

// Random arguments of each kernel's domain against the host, in every rounding mode.
struct KernelCase {
    // Printed in front of each reported mismatch, so it is what tells the runs of one test apart.
    const char* name;
    // Takes both operands and the rounding mode; the kernels of one argument ignore the second
    // operand.
    std::function<floatx80(floatx80, floatx80, int)> kernel;
    // Gets no rounding mode, so one host value serves as the reference for every mode and the
    // comparison has to allow a tolerance.
    std::function<long double(long double, long double)> reference;
    // A random first argument and second argument (when used) from the generator.
    std::function<bool(long double, long double)> inDomain;
};

// The first draw becomes a 53-bit fraction in [0, 1) that is scaled to the range: for -1 to 1, a
// fraction of 0.75 gives 0.5. The second draw adds less than 2^-67, unscaled, so it matters mainly
// for results close to zero, which would otherwise have empty low bits.
long double randomIn(softfloattest::ValueGenerator& g, long double low, long double high)
{
    return low + (high - low) * ((g.next() >> 11) * 0x1p-53L) + (g.next() >> 11) * 0x1p-120L;
}

// |x| up to 2^40 with every magnitude equally likely.
long double randomTrigArgument(softfloattest::ValueGenerator& g)
{
    // The significand lies in [1, 2) with all 63 fraction bits random, and the exponent runs from
    // -31 to 40. Zero never comes up.
    long double x = std::ldexp(1 + (g.next() >> 1) * 0x1p-63L, int(g.next() % 72) - 31);
    return (g.next() & 1) ? -x : x;
}

// Returns the number of mismatches. Callers may drop it, because the first mismatch already fails
// the test through ADD_FAILURE; the count only limits the reports to five per run.
int runKernel(const KernelCase& c, softfloattest::ValueGenerator& g, int cases,
              const std::function<long double()>& first, const std::function<long double()>& second)
{
    int bad = 0;
    for (int i = 0; i < cases; ++i) {
        // The trip through floatx80 gives kernel and reference the same operand. The first
        // generator is called before the second, so the sequence drawn from a seed stays fixed.
        long double x = toLong(fromLong(first())), y = toLong(fromLong(second()));
        // A rejected pair still uses up one of the cases and draws no mode, so a run may compare
        // fewer than `cases` pairs.
        if (!c.inDomain(x, y))
            continue;
        int mode = int(g.next() & 3);
        long double got = toLong(c.kernel(fromLong(x), fromLong(y), mode));
        long double ref = c.reference(x, y);
        if (!within(got, ref, -56) && ++bad <= 5)
            ADD_FAILURE() << c.name << "(" << (double)x << ", " << (double)y << ") mode " << mode
                          << ": " << (double)got << " against " << (double)ref << ", error "
                          << (double)(got - ref);
    }
    return bad;
}

TEST(ExtendedKernels, RandomArgumentsMatchTheHost)
{
    // All the runs below share this generator: a failure repeats from the seed, but adding,
    // removing or resizing a run changes the arguments of every run after it.
    softfloattest::ValueGenerator g(0x5EED4B3A1ull);
    const auto any = [](long double, long double) { return true; };
    const auto trig = [&] { return randomTrigArgument(g); };
    const auto unit = [&] { return randomIn(g, -1, 1); };
    const auto none = [] { return 0.0L; };
    KernelCase sinCase{"sin", [](floatx80 x, floatx80, int m) { return extendedSin(x, m); },
                       [](long double x, long double) { return x87Sin(x); }, any};
    KernelCase cosCase{"cos", [](floatx80 x, floatx80, int m) { return extendedCos(x, m); },
                       [](long double x, long double) { return x87Cos(x); }, any};
    // Near a pole of the tangent a tiny error in the argument becomes a large one in the result.
    // With |cos| at least 0.25, |tan| stays below 4 and the fixed tolerance still means something.
    KernelCase tanCase{"tan", [](floatx80 x, floatx80, int m) { return extendedTan(x, m); },
                       [](long double x, long double) { return x87Tan(x); },
                       [](long double x, long double) { return fabsl(x87Cos(x)) >= 0.25L; }};
    // The pair must equal the separate sine and cosine bit for bit. If it does not, a fixed table
    // entry is returned in place of the cosine and goes into the host comparison. Only the cosine
    // is compared with the host here; the sine is tied to extendedSin, which has its own run.
    KernelCase sinCosCase{"sincos", [](floatx80 x, floatx80, int m) {
                              floatx80 s, c;
                              extendedSinCos(x, &s, &c, m);
                              floatx80 sOnly = extendedSin(x, m), cOnly = extendedCos(x, m);
                              bool same = s.low == sOnly.low && s.high == sOnly.high &&
                                          c.low == cOnly.low && c.high == cOnly.high;
                              return same ? c : x87ConstantTable[7];
                          },
                          [](long double x, long double) { return x87Cos(x); }, any};
    // 2^x - 1 equals expm1(x ln 2), which keeps its digits for small x, where subtracting 1 from a
    // power would cancel them. For x = 1 both give 1.
    KernelCase expCase{"exp2m1", [](floatx80 x, floatx80, int m) { return extendedExp2MinusOne(x, m); },
                       [](long double x, long double) { return expm1l(x * logl(2)); }, any};
    // The kernel yields log2 x alone, so the product with y is formed here and rounded a second
    // time. For x = 8 and y = 0.5 the result is 1.5.
    KernelCase logCase{"log2", [](floatx80 x, floatx80 y, int m) {
                           return floatx80_mul(y, extendedLog2(x, m), m);
                       },
                       [](long double x, long double y) { return y * log2l(x); },
                       [](long double x, long double) { return x > 0; }};
    // The domain ends at 1 - sqrt(2)/2, about 0.292893. The run below draws up to 0.2929, slightly
    // past it, and the domain check drops those few.
    KernelCase log1pCase{"log2 1+x", [](floatx80 x, floatx80 y, int m) {
                             return floatx80_mul(y, extendedLog2OnePlus(x, m), m);
                         },
                         [](long double x, long double y) { return y * log1pl(x) / logl(2); },
                         [](long double x, long double) { return fabsl(x) < 1 - sqrtl(2) / 2; }};
    // The kernel takes x before y while atan2l takes y first, hence the swapped arguments. The
    // point x = 0, y = 1 gives pi/2.
    KernelCase atanCase{"atan2", [](floatx80 x, floatx80 y, int m) { return extendedAtan(x, y, m); },
                        [](long double x, long double y) { return atan2l(y, x); }, any};
    const int cases = 4000;
    runKernel(sinCase, g, cases, trig, none);
    runKernel(cosCase, g, cases, trig, none);
    runKernel(tanCase, g, cases, trig, none);
    runKernel(sinCosCase, g, cases / 4, trig, none);
    runKernel(expCase, g, cases, unit, none);
    // Scaling by 2^0 down to 2^-39 reaches the small arguments that the even spread of the run
    // above would hardly ever hit.
    runKernel(expCase, g, cases, [&] { return std::ldexp(randomIn(g, -1, 1), -int(g.next() % 40)); }, none);
    // The significand is in [1, 2) and the exponent from -1000 to 999, so the argument is always
    // positive, as the logarithm needs.
    const auto positive = [&] { return std::ldexp(randomIn(g, 1, 2), int(g.next() % 2000) - 1000); };
    const auto factor = [&] { return randomIn(g, -4, 4); };
    runKernel(logCase, g, cases, positive, factor);
    // Close to 1 the logarithm passes through zero, where a method that adds an exponent to a
    // table value would lose its leading digits.
    runKernel(logCase, g, cases, [&] { return randomIn(g, 0.999, 1.001); }, factor);
    runKernel(log1pCase, g, cases, [&] { return randomIn(g, -0.2929, 0.2929); }, factor);
    runKernel(log1pCase, g, cases, [&] { return std::ldexp(randomIn(g, -1, 1), -int(g.next() % 60)); }, factor);
    // Each coordinate draws its own sign and exponent, so the points fall in all four quadrants
    // and y/x ranges from tiny to huge.
    const auto coordinate = [&] { return std::ldexp(randomIn(g, -2, 2), int(g.next() % 200) - 100); };
    runKernel(atanCase, g, cases, coordinate, coordinate);
    runKernel(atanCase, g, cases, unit, [&] { return std::ldexp(randomIn(g, -1, 1), -int(g.next() % 12)); });
}

// Where the regions and series switch, the kernels still agree with the host.
TEST(ExtendedKernels, RegionEdgesMatchTheHost)
{
    const long double pi = toLong(x87ConstantTable[4]);
    // 3.1405 and 3.14269 are each paired with the adjacent long double, so both sides of each
    // value are tried. The other points lie at pi, at 2 pi and a period further on, where the
    // argument must first be reduced.
    const long double sinPoints[] = {3.1405L, nextafterl(3.1405L, 4), 3.1415L, nextafterl(3.14269L, 0),
                                     3.14269L, pi, pi + 3.1405L, 2 * pi - 1e-9L, 2 * pi};
    for (long double x : sinPoints)
        for (int m = 0; m < 4; ++m) {
            EXPECT_TRUE(within(toLong(extendedSin(fromLong(x), m)), x87Sin(x), -56)) << (double)x << " " << m;
            EXPECT_TRUE(within(toLong(extendedSin(fromLong(-x), m)), x87Sin(-x), -56)) << (double)x << " " << m;
        }
    // The same pairing around pi/2. The literal 1.5707963267948966 is about 2e-17 below pi/2, so
    // its cosine is tiny.
    const long double cosPoints[] = {1.5697L, nextafterl(1.5697L, 2), 1.5707963267948966L, pi / 2,
                                     nextafterl(1.5719L, 0), 1.5719L, pi + 1.5697L, 3 * pi / 2, pi + 1.5718L};
    for (long double x : cosPoints)
        for (int m = 0; m < 4; ++m)
            EXPECT_TRUE(within(toLong(extendedCos(fromLong(x), m)), x87Cos(x), -56)) << (double)x << " " << m;
    // The literals without L are rounded to double first, so 1e-4 is not the same number as 1e-4L,
    // whose lower neighbour is also in the list.
    const long double expPoints[] = {1e-4, -1e-4, nextafterl(1e-4L, 0), 1, -1, 0.5, -0.999};
    for (long double x : expPoints)
        EXPECT_TRUE(within(toLong(extendedExp2MinusOne(fromLong(x), 0)), expm1l(x * logl(2)), -56)) << (double)x;
    const long double logPoints[] = {5e-5, -5e-5, nextafterl(5e-5L, 1), 0.29289L, -0.29289L, 1e-300L};
    for (long double x : logPoints)
        EXPECT_TRUE(within(toLong(extendedLog2OnePlus(fromLong(x), 0)), log1pl(x) / logl(2), -56)) << (double)x;
}

// A denormal or unnormal argument of the logarithm is normalised: log2 of its value, no table
// row out of range.
TEST(ExtendedKernels, LogarithmOfDenormalsAndUnnormals)
{
    // The significand comes first in each initialiser. With exponent field 0 it counts units of
    // 2^-16445: 0x300000000 is 3 * 2^32, hence 3 * 2^-16413.
    const struct {
        floatx80 x;
        // The same number as a normal long double: the x87 treats an unnormal as an invalid
        // operand, so x itself cannot be given to log2l.
        long double value;
    } cases[] = {
        {{1, 0}, std::ldexp(1.0L, -16445)},
        {{0x4000000000000000ull, 0}, std::ldexp(1.0L, -16383)},
        {{0x0000000300000000ull, 0}, std::ldexp(3.0L, -16413)},
        {{0x4000000000000000ull, 0x3FFF}, 0.5L}, // an unnormal of value 0.5
        {{0x6000000000000000ull, 0x4000}, 1.5L},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(within(toLong(extendedLog2(c.x, 0)), log2l(c.value), -56))
            << (double)toLong(extendedLog2(c.x, 0)) << " " << (double)log2l(c.value);
}

} // namespace

namespace {

// The double kernels take and return bit patterns. Copying the bytes keeps the bits, where a cast
// would convert the number: 0x3FF0000000000000 becomes 1.0.
double asDouble(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

uint64_t bitsOfDouble(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    return bits;
}

// The double forms, rounded once from the 80-bit kernels: within the kernels' 2^-56 x max(1, |f|)
// (absolute for small results: near a zero of cos, or where 2^x - 1 subtracts 1 from a table
// value near 1) and one unit in the last place of the rounding to double.
TEST(DoubleFunctions, WithinOneUnitOfTheHost)
{
    softfloattest::ValueGenerator g(0xD0B1Eull);
    int bad = 0;
    const auto check = [&](const char* name, double x, double got, double ref) {
        // The gap from the reference to the next double upwards: 2^-52 for 1, but 2^-53 for -1.
        const double unit = std::fabs(std::nextafter(ref, INFINITY) - ref);
        if (std::fabs(got - ref) > std::ldexp(std::max(1.0, std::fabs(ref)), -56) + unit && ++bad <= 5)
            ADD_FAILURE() << name << "(" << x << ") = " << got << " against " << ref;
    };
    for (int i = 0; i < 20000; ++i) {
        // All 52 fraction bits are random and the sum is exact; exponents run from -40 to 19.
        double x = std::ldexp(1 + (g.next() >> 12) * 0x1p-52, int(g.next() % 60) - 40);
        if (g.next() & 1)
            x = -x;
        // y stays positive, so only the sign of x varies and the arctangent is tried in the upper
        // half-plane.
        double y = std::ldexp(1 + (g.next() >> 12) * 0x1p-52, int(g.next() % 60) - 40);
        uint64_t xb = bitsOfDouble(x), yb = bitsOfDouble(y);
        check("sin", x, asDouble(doubleSin(xb, 0)), double(x87Sin(x)));
        check("cos", x, asDouble(doubleCos(xb, 0)), double(x87Cos(x)));
        if (std::fabs(std::cos(x)) >= 0.25)
            check("tan", x, asDouble(doubleTan(xb, 0)), double(x87Tan(x)));
        check("atan2", x, asDouble(doubleArctangent(xb, yb, 0)), std::atan2(y, x));
        // This does not go through check, because the reference stays a long double and is not
        // rounded before the subtraction. On [-1, 1] the result never exceeds 1 in magnitude, so
        // the kernel's share of the tolerance is simply 2^-56.
        if (std::fabs(x) <= 1) {
            long double ref = expm1l(x * 0.693147180559945309417232121458176568L);
            double got = asDouble(doubleExp2MinusOne(xb, 0));
            const double unit = std::fabs(std::nextafter(double(ref), INFINITY) - double(ref));
            if (fabsl(got - ref) > std::ldexp(1.0L, -56) + unit && ++bad <= 5)
                ADD_FAILURE() << "exp2m1(" << x << ") = " << got << " against " << (double)ref;
        }
    }
    // Failures past the fifth are not printed, but they are counted here.
    EXPECT_EQ(0, bad);
}

} // namespace
