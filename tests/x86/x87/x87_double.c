/* C doubles as i686 code without SSE computes them: arithmetic, conversions to and from
 * integers, rint and nearbyint under each rounding mode, fesetenv, printf and strtod. An
 * unmasked division by zero goes on as a masked one: x87 exceptions never trap here. */
#define _GNU_SOURCE
#include <fenv.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#define ROUNDS 60

static int printing;

static volatile double inputs[] = {0.1, 2.5, -2.5, 1e-3, 123456.789, -7.25, 3e15, 2.7, -2.7};
static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

static void runCases(void)
{
    unsigned i, m;
    double sum = 0.0;
    for (i = 0; i < sizeof inputs / sizeof inputs[0]; ++i) {
        double x = inputs[i];
        sum += x * x / 3.0;
        if (printing)
            printf("%g: int %d long long %lld sqrt %.17g floor %g ceil %g trunc %g\n", x, (int)x,
                   (long long)(x * 1000.0), sqrt(fabs(x)), floor(x), ceil(x), trunc(x));
        for (m = 0; m < 4; ++m) {
            fesetround(modes[m]);
            double r = rint(x), n = nearbyint(x);
            long l = lrint(x);
            long long ll = llrint(x * 1024.0 + 0.75);
            fesetround(FE_TONEAREST);
            if (printing)
                printf("  mode %d: rint %g nearbyint %g lrint %ld llrint %lld\n", m, r, n, l, ll);
        }
    }
    /* The default environment brings back rounding to nearest: 1/3 is not rounded up. */
    fesetround(FE_UPWARD);
    fesetenv(FE_DFL_ENV);
    volatile double one = 1.0, three = 3.0;
    double third = one / three;
    if (printing)
        printf("after fesetenv: 1/3 %a\n", third);
    volatile double zero = 0.0;
    feenableexcept(FE_DIVBYZERO);
    double infinite = one / zero;
    feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_DIVBYZERO);
    if (printing)
        printf("unmasked 1/0: %g\n", infinite);
    double parsed = strtod("3.14159265358979", NULL);
    if (printing)
        printf("sum %.17g parsed %.15f scaled %f\n", sum, parsed, parsed * 1e6);
}

int main(void)
{
    int round;
    for (round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
