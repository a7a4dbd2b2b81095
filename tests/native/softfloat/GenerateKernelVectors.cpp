// Records the vectors of tests/unit/softfloat/KernelVectors.inc: random arguments in each kernel's
// domain, remainder pairs and multiply-subtract operands, with the results of this build, each
// checked against the host: the kernels within 2^-56 x max(1, |ref|) of the host x87's FSIN,
// FCOS and FPTAN and of the long-double functions, the remainder against the x87's own FPREM and FPREM1 repeated until C2 is clear
// (the quotient codes where the first step completes), and float128MulSub against fmaq.
// Exit status 1 when any check fails. Regenerate with:
//   build/native/tests/native/softfloat/softfloat_kernel_vector_generator > tests/unit/softfloat/KernelVectors.inc
#include "KernelOracle.h"
#include "KernelVectors.h"
#include "TestValues.h"

#include <quadmath.h>

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace kernelvectors;
using namespace kerneloracle;

namespace {

int failures = 0;
softfloattest::ValueGenerator generator(0xC0FFEE45ull);

const char* const kNames[] = {"Sin", "Cos", "Tan", "SinCosSine", "SinCosCosine", "Exp2MinusOne",
                              "Log2", "Log2OnePlus", "Atan", "Fprem", "Fprem1", "MulSub"};

void emit(const KernelVector& v)
{
    std::printf("{KernelOperation::%s, %u, 0x%" PRIX64 ", 0x%" PRIX64 ", 0x%" PRIX64 ", 0x%" PRIX64
                ", 0x%" PRIX64 ", 0x%" PRIX64 ", 0x%" PRIX64 ", 0x%" PRIX64 ", %u},\n",
                kNames[int(v.operation)], unsigned(v.roundingMode), v.a0, v.a1, v.b0, v.b1, v.c0, v.c1,
                v.r0, v.r1, unsigned(v.codes));
}

void fail(const KernelVector& v, const char* why)
{
    ++failures;
    std::fprintf(stderr, "%s %s mode %u: %04" PRIX64 ":%016" PRIX64 " %04" PRIX64 ":%016" PRIX64
                 " gives %04" PRIX64 ":%016" PRIX64 "\n", kNames[int(v.operation)], why,
                 unsigned(v.roundingMode), v.a0, v.a1, v.b0, v.b1, v.r0, v.r1);
}

long double random01() { return (generator.next() >> 11) * 0x1p-53L + (generator.next() >> 11) * 0x1p-106L; }
long double randomIn(long double low, long double high) { return low + (high - low) * random01(); }

// One kernel call recorded and checked against the host's value of its function.
void kernel(KernelOperation op, long double x, long double y, long double reference)
{
    floatx80 a = fromLong(x), b = fromLong(y);
    KernelVector v{op, uint8_t(generator.next() & 3), a.high, a.low, b.high, b.low, 0, 0, 0, 0, 0};
    KernelOutcome out = replayKernel(v);
    v.r0 = out.r0;
    v.r1 = out.r1;
    floatx80 r;
    r.high = bits16(out.r0);
    r.low = out.r1;
    if (!within(toLong(r), reference, -56))
        fail(v, "beyond 2^-56");
    emit(v);
}

long double trigArgument()
{
    long double x = std::ldexp(1 + random01(), int(generator.next() % 72) - 31);
    return (generator.next() & 1) ? -x : x;
}

void kernels()
{
    for (int i = 0; i < 300; ++i) {
        long double x = trigArgument();
        kernel(KernelOperation::Sin, x, 0, x87Sin(x));
        kernel(KernelOperation::Cos, x, 0, x87Cos(x));
        kernel(KernelOperation::SinCosSine, x, 0, x87Sin(x));
        kernel(KernelOperation::SinCosCosine, x, 0, x87Cos(x));
        if (fabsl(x87Cos(x)) >= 0.25L)
            kernel(KernelOperation::Tan, x, 0, x87Tan(x));
        long double u = randomIn(-1, 1);
        kernel(KernelOperation::Exp2MinusOne, u, 0, expm1l(u * logl(2)));
        long double small = std::ldexp(u, -int(generator.next() % 30));
        kernel(KernelOperation::Exp2MinusOne, small, 0, expm1l(small * logl(2)));
        long double p = std::ldexp(randomIn(1, 2), int(generator.next() % 4000) - 2000);
        kernel(KernelOperation::Log2, p, 0, log2l(p));
        long double near1 = randomIn(0.9999, 1.0001);
        kernel(KernelOperation::Log2, near1, 0, log2l(near1));
        long double l = randomIn(-0.2928, 0.2928);
        kernel(KernelOperation::Log2OnePlus, l, 0, log1pl(l) / logl(2));
        long double ls = std::ldexp(l, -int(generator.next() % 30));
        kernel(KernelOperation::Log2OnePlus, ls, 0, log1pl(ls) / logl(2));
        long double cx = std::ldexp(randomIn(-2, 2), int(generator.next() % 100) - 50);
        long double cy = std::ldexp(randomIn(-2, 2), int(generator.next() % 100) - 50);
        kernel(KernelOperation::Atan, cx, cy, atan2l(cy, cx));
        long double sy = cx * std::ldexp(randomIn(-1, 1), -6 - int(generator.next() % 10));
        kernel(KernelOperation::Atan, cx, sy, atan2l(sy, cx));
    }
}

// The host's FPREM or FPREM1 repeated until C2 is clear, with the status word of the first step
// and of the last.
long double hostRemainder(long double a, long double b, bool isFprem1, unsigned short* first, unsigned short* last)
{
    long double r = a;
    unsigned short sw = 0;
    bool firstStep = true;
    do {
        if (isFprem1)
            asm volatile("fprem1\n\tfnstsw %%ax" : "+t"(r), "=a"(sw) : "u"(b));
        else
            asm volatile("fprem\n\tfnstsw %%ax" : "+t"(r), "=a"(sw) : "u"(b));
        if (firstStep)
            *first = sw;
        firstStep = false;
    } while (sw & 0x400);
    *last = sw;
    return r;
}

int exponentOf(floatx80 a)
{
    int e = a.high & 0x7FFF;
    if (e == 0 && a.low) {
        uint64_t s = a.low;
        e = 1;
        while (!(s >> 63)) {
            s <<= 1;
            --e;
        }
    }
    return e;
}

void remainder(long double x, long double y)
{
    for (int kind = 0; kind < 2; ++kind) {
        floatx80 a = fromLong(x), b = fromLong(y);
        KernelVector v{kind ? KernelOperation::Fprem1 : KernelOperation::Fprem, uint8_t(generator.next() & 3),
                       a.high, a.low, b.high, b.low, 0, 0, 0, 0, 0};
        KernelOutcome out = replayKernel(v);
        v.r0 = out.r0;
        v.r1 = out.r1;
        v.codes = out.codes;
        unsigned short first = 0, last = 0;
        floatx80 expected = fromLong(hostRemainder(x, y, kind, &first, &last));
        if (expected.high != out.r0 || expected.low != out.r1)
            fail(v, "remainder differs from the x87");
        // The quotient bits are the x87's own choice when the first step is partial.
        unsigned hostCodes = (last >> 8 & 1) | (last >> 9 & 1) << 1 | (last >> 14 & 1) << 3;
        if (exponentOf(a) - exponentOf(b) <= 63 && (out.codes & 0xB) != hostCodes)
            fail(v, "condition codes differ from the x87");
        emit(v);
    }
}

long double randomExtended(int exponentLow, int exponentHigh)
{
    long double v = std::ldexp(1 + random01(), exponentLow + int(generator.next() % (exponentHigh - exponentLow + 1)));
    return (generator.next() & 1) ? -v : v;
}

void remainders()
{
    for (int i = 0; i < 250; ++i) {
        long double b = randomExtended(-40, 40);
        long double a = std::ldexp(randomExtended(0, 0), int(generator.next() % 201) + ilogbl(b));
        remainder(a, b);
        // A quotient just off an integer.
        long double n = std::ldexp(1 + random01(), int(generator.next() % 62));
        n = truncl(n);
        remainder(b * n, b);
        remainder(nextafterl(b * n, 0), b);
    }
    const long double denormal = std::ldexp(3.0L, -16440), tiny = std::ldexp(1.0L, -16445);
    const long double pairs[][2] = {
        {7, 2}, {-7, 2}, {5, 3}, {std::ldexp(1.0L, 100), 3}, {std::ldexp(1.0L, 100), 1},
        {denormal, tiny}, {1, denormal}, {std::ldexp(1.0L, 60), denormal}, {denormal, 3},
        {5, INFINITY}, {0, 3}, {-0.0L, 3}, {std::ldexp(1.0L, 16383), std::ldexp(1.0L, -16445)},
    };
    for (const auto& p : pairs)
        remainder(p[0], p[1]);
    // The divisor's quotient 17.99...: the exact quotient's bits, not the rounded 18.
    floatx80 a{0xE32A1A86669C0102ull, 0x400C}, b{0xC9EC895B05E000E6ull, 0x4008};
    remainder(toLong(a), toLong(b));
}

// float128MulSub against fmaq: the operands the remainder passes (64-bit significands and an
// integer quotient below 2^64) and random ones.
void mulSubs()
{
    static const int kModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    for (int i = 0; i < 600; ++i) {
        __float128 c, a, b;
        if (i % 2) {
            a = (__float128)randomExtended(-100, 100);
            b = (__float128)randomExtended(-100, 100);
            c = (__float128)randomExtended(-100, 100);
        } else {
            a = (__float128)randomExtended(-30, 30);
            b = truncq((__float128)std::ldexp(1 + random01(), int(generator.next() % 64)));
            c = a * b + (__float128)randomExtended(-30, 30) * (__float128)random01();
        }
        KernelVector v{KernelOperation::MulSub, uint8_t(generator.next() & 3), 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(&v.a1, &a, 8), std::memcpy(&v.a0, (char*)&a + 8, 8);
        std::memcpy(&v.b1, &b, 8), std::memcpy(&v.b0, (char*)&b + 8, 8);
        std::memcpy(&v.c1, &c, 8), std::memcpy(&v.c0, (char*)&c + 8, 8);
        KernelOutcome out = replayKernel(v);
        v.r0 = out.r0;
        v.r1 = out.r1;
        std::fesetround(kModes[v.roundingMode]);
        __float128 expected = fmaq(copysignq(fabsq(a), -c), fabsq(b), c);
        std::fesetround(FE_TONEAREST);
        uint64_t e[2];
        std::memcpy(e, &expected, 16);
        if (e[1] != out.r0 || e[0] != out.r1)
            fail(v, "differs from fmaq");
        emit(v);
    }
}

} // namespace

int main()
{
    std::printf("// Generated by tests/native/softfloat/GenerateKernelVectors.cpp: do not edit.\n");
    kernels();
    remainders();
    mulSubs();
    if (failures)
        std::fprintf(stderr, "%d vectors disagree with the host\n", failures);
    return failures ? 1 : 0;
}
