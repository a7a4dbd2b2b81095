/* FSIN, FCOS, FSINCOS, FPTAN, F2XM1, FYL2X, FYL2XP1 and FPATAN on ordinary operands and on
 * zeros, infinities, NaNs, denormals and 2^62, 2^63 (the range flag C2). Each case prints the
 * condition codes the instruction defines, how far it moved TOP and its results: exactly where
 * the x87 gives an exact answer (special operands, out of range, the pushed 1.0), else as
 * "~value@P", a value the comparison accepts within 2^P x max(1, |expected|).
 *
 * Built for x86-64 and run natively, the program prints the expected output: exact parts and
 * the trigonometric results from the machine's own x87 (whose range reduction by its 66-bit pi
 * the translator follows: sin(1e12) or the sine of a double near pi differ from the exact
 * value beyond any tolerance), the other approximate values from its long-double library. With the argument
 * "double" only operands that are doubles run, loaded from doubles, with the double
 * precision's tolerance. The cases run in round 0 and again when their blocks are hot. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 30

typedef struct {
    uint64_t m;
    uint16_t se;
} __attribute__((packed)) Extended;

static int printing, doubleMode;

static long double fromExtended(Extended e)
{
    long double v = 0;
    memcpy(&v, &e, 10);
    return v;
}

static void printExtended(const char *prefix, long double v, int power)
{
    Extended e;
    memcpy(&e, &v, 10);
    if (power)
        printf(" ~%04x:%016llx@%d", e.se, (unsigned long long)e.m, power);
    else
        printf(" %s%04x:%016llx", prefix, e.se, (unsigned long long)e.m);
}

/* Classes by the bits alone: in the double settings long double arithmetic is double
 * arithmetic, so comparisons of long doubles would not tell these apart. */
static int isSpecial(Extended e)
{
    return ((e.se & 0x7FFF) == 0 && e.m == 0) || (e.se & 0x7FFF) == 0x7FFF;
}

/* |e| > 2^40, |e| > 1. */
static int above(Extended e, int exponent)
{
    int biased = e.se & 0x7FFF;
    return biased > 0x3FFF + exponent || (biased == 0x3FFF + exponent && e.m != 0x8000000000000000ull);
}

enum { kNearHalfPi = 2 }; /* the operand row near pi/2 */
enum Op { FSIN, FCOS, FSINCOS, FPTAN, F2XM1, FYL2X, FYL2XP1, FPATAN };
static const char *const kNames[] = {"fsin", "fcos", "fsincos", "fptan", "f2xm1", "fyl2x", "fyl2xp1", "fpatan"};

#ifdef __x86_64__
/* The host library's value of a result of the exponential and logarithmic instructions, for
 * the approximate parts. */
static long double reference(enum Op op, long double x, long double y)
{
    switch (op) {
    case F2XM1: return expm1l(x * 0.693147180559945309417232121458176568L);
    case FYL2X: return y * log2l(x);
    case FYL2XP1: return y * log1pl(x) / 0.693147180559945309417232121458176568L;
    default: return atan2l(y, x);
    }
}
#endif

#define RUN_ONE(insn, sw0, sw1, x, xd)                                                              \
    do {                                                                                            \
        if (doubleMode)                                                                             \
            __asm__ volatile("fldl %2\n\tfnstsw %0\n\t" insn "\n\tfnstsw %1"                       \
                             : "=m"(sw0), "=m"(sw1) : "m"(xd));                                     \
        else                                                                                        \
            __asm__ volatile("fldt %2\n\tfnstsw %0\n\t" insn "\n\tfnstsw %1"                       \
                             : "=m"(sw0), "=m"(sw1) : "m"(x));                                      \
    } while (0)

#define RUN_TWO(insn, sw0, sw1, x, xd, y, yd)                                                       \
    do {                                                                                            \
        if (doubleMode)                                                                             \
            __asm__ volatile("fldl %3\n\tfldl %2\n\tfnstsw %0\n\t" insn "\n\tfnstsw %1"            \
                             : "=m"(sw0), "=m"(sw1) : "m"(xd), "m"(yd));                            \
        else                                                                                        \
            __asm__ volatile("fldt %3\n\tfldt %2\n\tfnstsw %0\n\t" insn "\n\tfnstsw %1"            \
                             : "=m"(sw0), "=m"(sw1) : "m"(x), "m"(y));                              \
    } while (0)

/* One instruction on x (and y): the results left on the stack are stored and popped. */
static void run(enum Op op, Extended xe, Extended ye, unsigned index)
{
    long double x = fromExtended(xe), y = fromExtended(ye);
    double xd = (double)x, yd = (double)y;
    unsigned short sw0 = 0, sw1 = 0;
    Extended results[2];
    switch (op) {
    case FSIN: RUN_ONE("fsin", sw0, sw1, xe, xd); break;
    case FCOS: RUN_ONE("fcos", sw0, sw1, xe, xd); break;
    case FSINCOS: RUN_ONE("fsincos", sw0, sw1, xe, xd); break;
    case FPTAN: RUN_ONE("fptan", sw0, sw1, xe, xd); break;
    case F2XM1: RUN_ONE("f2xm1", sw0, sw1, xe, xd); break;
    case FYL2X: RUN_TWO("fyl2x", sw0, sw1, xe, xd, ye, yd); break;
    case FYL2XP1: RUN_TWO("fyl2xp1", sw0, sw1, xe, xd, ye, yd); break;
    default: RUN_TWO("fpatan", sw0, sw1, xe, xd, ye, yd); break;
    }
    /* Pushes lower TOP; the two-operand forms pop once. */
    int moved = (int)(((sw0 >> 11) - (sw1 >> 11)) & 7);
    int count = moved == 1 ? 2 : 1;
    __asm__ volatile("fstpt %0" : "=m"(results[0]));
    if (count == 2)
        __asm__ volatile("fstpt %0" : "=m"(results[1]));
    if (!printing)
        return;
    /* C2 tells an operand out of range; the other codes are undefined after these. */
    int trig = op <= FPTAN;
    int outOfRange = trig && ((sw1 >> 10) & 1);
    printf("%-8s %2u c2=%d moved=%d", kNames[op], index, outOfRange, moved == 7 ? -1 : moved);
    int special = isSpecial(xe) || ((op >= FYL2X) && isSpecial(ye)) || outOfRange;
    int power = doubleMode ? -50 : above(xe, 40) ? -48 : -56;
    for (int part = 0; part < count; ++part) {
        /* ST(0) after a push is the second value (cos x, 1.0). */
        long double got = fromExtended(results[part]);
        int which = count == 2 ? 1 - part : 0;
        /* The x87's exact answers: zeros, infinities, NaNs always; other values of special
         * operands (pi, pi/2, ...) and the pushed 1.0 exactly at 80 bits, and within the
         * tolerance in the double settings, which hold them rounded to double. */
        int exactValue = special || (op == FPTAN && which == 1);
        int exact = isSpecial(results[part]) || (exactValue && !doubleMode);
#ifdef __x86_64__
        if (!exactValue && !isSpecial(results[part]) && op > FPTAN)
            got = reference(op, x, y);
#endif
        /* A tangent whose cosine is below 1/4 (near pi/2) magnifies the argument's last bits
         * beyond any fixed tolerance: only its presence is compared. */
        if (op == FPTAN && which == 0 && !exactValue && index == kNearHalfPi)
            printf(" tangent");
        else
            printExtended("", got, exact ? 0 : power);
    }
    printf("\n");
}

static const Extended kOperands[] = {
    {0x8000000000000000ull, 0x3FFE}, /* 0.5 */
    {0xC000000000000000ull, 0xBFFE}, /* -0.75 */
    {0xC90FDAA22168C000ull, 0x3FFF}, /* near pi/2 (a double) */
    {0xC90FDAA22168C000ull, 0x4000}, /* near pi (a double) */
    {0x8000000000000000ull, 0x4005}, /* 64 */
    {0xE8D4A51000000000ull, 0x4026}, /* 1e12 */
    {0xB17217F7D1CF79ACull, 0x3FFE}, /* ln 2, not a double */
    {0x8000000000000000ull, 0x403D}, /* 2^62 */
    {0x8000000000000000ull, 0x403E}, /* 2^63 */
    {0x0000000000000000ull, 0x0000}, /* +0 */
    {0x0000000000000000ull, 0x8000}, /* -0 */
    {0x8000000000000000ull, 0x7FFF}, /* +inf */
    {0x8000000000000000ull, 0xFFFF}, /* -inf */
    {0xC000000000000000ull, 0x7FFF}, /* quiet NaN */
    {0xA000000000000000ull, 0x7FFF}, /* signalling NaN (a NaN double once loaded) */
    {0x0000000000000001ull, 0x0000}, /* the smallest denormal */
    {0x8000000000000000ull, 0x3C01}, /* the smallest normal double */
    {0x8000000000000000ull, 0x3BCD}, /* the smallest denormal double */
};
#define OPERANDS (sizeof kOperands / sizeof kOperands[0])

static const Extended kSecond[] = {
    {0x8000000000000000ull, 0x4000}, /* 2 */
    {0xC000000000000000ull, 0xBFFF}, /* -1.5 */
    {0x0000000000000000ull, 0x8000}, /* -0 */
    {0x8000000000000000ull, 0x7FFF}, /* +inf */
};
#define SECONDS (sizeof kSecond / sizeof kSecond[0])

/* Whether the value is a double (a quiet NaN keeping its bits), by its bits. */
static int isDouble(Extended e)
{
    int exponent = (e.se & 0x7FFF) - 0x3FFF;
    if ((e.se & 0x7FFF) == 0x7FFF)
        return e.m == 0x8000000000000000ull || ((e.m >> 62) == 3 && (e.m & 0x7FF) == 0);
    if (e.m == 0)
        return (e.se & 0x7FFF) == 0;
    if (!(e.m >> 63) || exponent > 1023 || exponent < -1074)
        return 0;
    int dropped = exponent >= -1022 ? 11 : 11 + (-1022 - exponent);
    return (e.m & ((1ull << dropped) - 1)) == 0;
}

static void runCases(void)
{
    for (unsigned i = 0; i < OPERANDS; ++i) {
        if (doubleMode && !isDouble(kOperands[i]))
            continue;
        for (int op = FSIN; op <= FPTAN; ++op)
            run((enum Op)op, kOperands[i], kOperands[0], i);
        /* F2XM1 is defined for |x| <= 1 only. */
        if (!above(kOperands[i], 0) || (kOperands[i].se & 0x7FFF) == 0x7FFF)
            run(F2XM1, kOperands[i], kOperands[0], i);
        for (unsigned j = 0; j < SECONDS; ++j)
            for (int op = FYL2X; op <= FPATAN; ++op)
                run((enum Op)op, kOperands[i], kSecond[j], i * 10 + j);
    }
}

int main(int argc, char **argv)
{
    doubleMode = argc > 1 && strcmp(argv[1], "double") == 0;
    for (int round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
