/* The C library's functions on the x87: the exactly defined ones (fmod, remainder, remquo,
 * scalbn, ldexp, frexp, logb, modf) print their results' bits; the others (sin, cos, tan, atan2,
 * exp, exp2, log, log2, log10, pow, expm1, log1p) print "~D:bits@P", a double the comparison
 * accepts within 2^P x max(1, |expected|), and with the argument "extended" their long double
 * forms too, as "~SSSS:M@P". NaNs print as "nan" whatever their sign and payload.
 *
 * Built for x86-64 (SSE doubles, the x87 for long doubles) and run natively, the program gives
 * the expected output. The argument "double" (the double-precision settings) widens the
 * tolerance of the approximate doubles; "extended" (80 bits) narrows it to two units in the
 * last place. The cases run in round 0 and again when their blocks are hot. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 20

static int printing, extendedMode;

static void exact(const char *name, unsigned i, double r)
{
    uint64_t bits;
    if (!printing)
        return;
    memcpy(&bits, &r, 8);
    if (r != r)
        printf("%-9s %2u nan\n", name, i);
    else
        printf("%-9s %2u %016llx\n", name, i, (unsigned long long)bits);
}

static void approximate(const char *name, unsigned i, double r)
{
    uint64_t bits;
    if (!printing)
        return;
    memcpy(&bits, &r, 8);
    if (r != r)
        printf("%-9s %2u nan\n", name, i);
    else if (isinf(r) || r == 0)
        printf("%-9s %2u %016llx\n", name, i, (unsigned long long)bits);
    else
        printf("%-9s %2u ~D:%016llx@%d\n", name, i, (unsigned long long)bits, extendedMode ? -51 : -40);
}

static void approximateLong(const char *name, unsigned i, long double r)
{
    struct {
        uint64_t m;
        uint16_t se;
    } __attribute__((packed)) e;
    if (!printing)
        return;
    memcpy(&e, &r, 10);
    if (r != r)
        printf("%-9s %2u nan\n", name, i);
    else if (isinf(r) || r == 0)
        printf("%-9s %2u %04x:%016llx\n", name, i, e.se, (unsigned long long)e.m);
    else
        printf("%-9s %2u ~%04x:%016llx@-56\n", name, i, e.se, (unsigned long long)e.m);
}

static const double kX[] = {0.5, -0.75, 3.0, 7.25, -13.5, 1e-3, 100.0, 1e10, 2.5e-310, 0.0, -0.0, INFINITY, -INFINITY};
static const double kY[] = {2.0, -0.3, 1.5, 1e-20, 7.0};
#define XS (sizeof kX / sizeof kX[0])
#define YS (sizeof kY / sizeof kY[0])

/* volatile: every call takes its operands at run time. */
static volatile double sink;

static void runCases(void)
{
    for (unsigned i = 0; i < XS; ++i) {
        double x = kX[i];
        for (unsigned j = 0; j < YS; ++j) {
            double y = kY[j];
            int q = 0;
            exact("fmod", i * 10 + j, fmod(x, y));
            exact("remainder", i * 10 + j, remainder(x, y));
            double r = remquo(x, y, &q);
            exact("remquo", i * 10 + j, r);
            if (printing && r == r)
                printf("remquo-q  %2u %d\n", i * 10 + j, q & 7);
            approximate("atan2", i * 10 + j, atan2(x, y));
            approximate("pow", i * 10 + j, pow(fabs(x), y));
            if (extendedMode)
                approximateLong("atan2l", i * 10 + j, atan2l(x, y));
        }
        int e = 0;
        exact("scalbn", i, scalbn(x, 7));
        exact("ldexp", i, ldexp(x, -1030));
        exact("frexp", i, frexp(x, &e));
        if (printing)
            printf("frexp-e   %2u %d\n", i, e);
        exact("logb", i, logb(x));
        double whole = 0;
        exact("modf", i, modf(x, &whole));
        exact("modf-int", i, whole);
        approximate("sin", i, sin(x));
        approximate("cos", i, cos(x));
        approximate("tan", i, tan(x));
        approximate("exp", i, exp(x));
        approximate("exp2", i, exp2(x));
        approximate("expm1", i, expm1(x));
        approximate("log", i, log(x));
        approximate("log2", i, log2(x));
        approximate("log10", i, log10(x));
        approximate("log1p", i, log1p(x));
        if (extendedMode) {
            long double xl = x;
            approximateLong("sinl", i, sinl(xl));
            approximateLong("cosl", i, cosl(xl));
            approximateLong("tanl", i, tanl(xl));
            approximateLong("expl", i, expl(xl));
            approximateLong("exp2l", i, exp2l(xl));
            approximateLong("expm1l", i, expm1l(xl));
            approximateLong("logl", i, logl(xl));
            approximateLong("log2l", i, log2l(xl));
            approximateLong("log10l", i, log10l(xl));
            approximateLong("log1pl", i, log1pl(xl));
        }
    }
}

int main(int argc, char **argv)
{
    extendedMode = argc > 1 && strcmp(argv[1], "extended") == 0;
    for (int round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
