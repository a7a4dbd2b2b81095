/* The x87 exception flags as a C program sees them through <fenv.h> (FNSTSW, FNSTENV and
 * FLDENV underneath) and through the status word itself: each operation after a clear, in
 * double and in long double, then the flags' stickiness, a partial clear, a saved and restored
 * set, and the compares, whose invalid flag depends on their kind. */
#include <fenv.h>
#include <float.h>
#include <stdio.h>
#include <string.h>

static volatile double one = 1.0, zero = 0.0, three = 3.0, two = 2.0, big = DBL_MAX, tiny = DBL_MIN;
static volatile double minusOne = -1.0, huge = 1e20;
static volatile long double oneL = 1.0L, zeroL = 0.0L, threeL = 3.0L, twoL = 2.0L, bigL = LDBL_MAX,
                            tinyL = LDBL_MIN, minusOneL = -1.0L;
static volatile double sinkD;
static volatile long double sinkL;
static volatile int sinkI;
static volatile long long sinkLL;

static void show(const char *name)
{
    int f = fetestexcept(FE_ALL_EXCEPT);
    printf("%-28s %s%s%s%s%s%s\n", name, f & FE_INVALID ? " invalid" : "", f & FE_DIVBYZERO ? " divbyzero" : "",
           f & FE_OVERFLOW ? " overflow" : "", f & FE_UNDERFLOW ? " underflow" : "",
           f & FE_INEXACT ? " inexact" : "", f ? "" : " none");
}

static double sqrtD(double x)
{
    double r;
    __asm__ volatile("fsqrt" : "=t"(r) : "0"(x));
    return r;
}

static long double sqrtL(long double x)
{
    long double r;
    __asm__ volatile("fsqrt" : "=t"(r) : "0"(x));
    return r;
}

#define CASE(name, statement) \
    do {                       \
        feclearexcept(FE_ALL_EXCEPT); \
        statement;             \
        show(name);            \
    } while (0)

static void doubles(void)
{
    CASE("double exact", sinkD = one + two);
    CASE("double 1/0", sinkD = one / zero);
    CASE("double -1/0", sinkD = minusOne / zero);
    CASE("double overflow", sinkD = big * two);
    CASE("double underflow", sinkD = tiny / three);
    CASE("double inexact", sinkD = one / three);
    CASE("double 0/0", sinkD = zero / zero);
    CASE("double sqrt(-1)", sinkD = sqrtD(minusOne));
    CASE("double inf-inf", sinkD = (one / zero) - (one / zero));
    CASE("double to int too big", sinkI = (int)huge);
    CASE("double to int inexact", sinkI = (int)(one / three * 7.0));
    CASE("double to long long", sinkLL = (long long)(huge * 1e10));
}

static void longDoubles(void)
{
    CASE("long double exact", sinkL = oneL + twoL);
    CASE("long double 1/0", sinkL = oneL / zeroL);
    CASE("long double overflow", sinkL = bigL * twoL);
    CASE("long double underflow", sinkL = tinyL / threeL);
    CASE("long double inexact", sinkL = oneL / threeL);
    CASE("long double 0/0", sinkL = zeroL / zeroL);
    CASE("long double sqrt(-1)", sinkL = sqrtL(minusOneL));
    CASE("long double to double", sinkD = (double)(oneL / threeL));
    CASE("long double to double big", sinkD = (double)(bigL));
    CASE("long double to double tiny", sinkD = (double)(tinyL));
}

/* Flags stay until cleared; feclearexcept of one flag keeps the others (FNSTENV, FLDENV);
 * fesetexceptflag puts a saved set back. */
static void stickiness(void)
{
    fexcept_t saved;
    feclearexcept(FE_ALL_EXCEPT);
    sinkD = one / zero;
    sinkD = one + two;
    show("sticky divbyzero");
    sinkD = one / three;
    show("then inexact");
    feclearexcept(FE_INEXACT);
    show("inexact cleared");
    fegetexceptflag(&saved, FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    show("all cleared");
    fesetexceptflag(&saved, FE_ALL_EXCEPT);
    show("saved set back");
    feraiseexcept(FE_OVERFLOW | FE_UNDERFLOW);
    show("raised over/underflow");
    feclearexcept(FE_ALL_EXCEPT);
}

/* The status word's exception bits (0x3F) after each compare of a quiet NaN (and 1 with 2),
 * from a cleared state. */
static unsigned short compareStatus(int which, double a, double b)
{
    unsigned short sw;
    __asm__ volatile("fnclex" ::: "memory");
    switch (which) {
    case 0: __asm__ volatile("fldl %1\n\tfldl %2\n\tfcompp\n\tfnstsw %0" : "=m"(sw) : "m"(a), "m"(b)); break;
    case 1: __asm__ volatile("fldl %1\n\tfldl %2\n\tfucompp\n\tfnstsw %0" : "=m"(sw) : "m"(a), "m"(b)); break;
    case 2: __asm__ volatile("fldl %1\n\tfldl %2\n\tfcomip %%st(1), %%st\n\tfstp %%st(0)\n\tfnstsw %0"
                             : "=m"(sw) : "m"(a), "m"(b) : "cc"); break;
    case 3: __asm__ volatile("fldl %1\n\tfldl %2\n\tfucomip %%st(1), %%st\n\tfstp %%st(0)\n\tfnstsw %0"
                             : "=m"(sw) : "m"(a), "m"(b) : "cc"); break;
    case 4: __asm__ volatile("fldl %1\n\tftst\n\tfstp %%st(0)\n\tfnstsw %0" : "=m"(sw) : "m"(a)); break;
    default: __asm__ volatile("fldl %1\n\tfcompl %2\n\tfnstsw %0" : "=m"(sw) : "m"(a), "m"(b)); break;
    }
    return sw & 0x3F;
}

static void compares(void)
{
    static const char *const names[] = {"fcompp", "fucompp", "fcomip", "fucomip", "ftst", "fcompl"};
    double nan = zero / zero;
    unsigned k;
    for (k = 0; k < 6; ++k)
        printf("%-8s nan %02x, numbers %02x\n", names[k], compareStatus((int)k, nan, 1.0),
               compareStatus((int)k, 1.0, 2.0));
    feclearexcept(FE_ALL_EXCEPT);
}

/* FNSTSW AX right after the operation, FNCLEX, and the flags through an FNSAVE and FRSTOR
 * image (FNSAVE clears them, FRSTOR brings them back). */
static void statusWord(void)
{
    unsigned short ax, cleared, afterSave, restored;
    unsigned char image[108];
    double r;
    __asm__ volatile("fnclex\n\tfldl %5\n\tfdivl %6\n\tfstpl %4\n\tfnstsw %%ax\n\tmovw %%ax, %0\n\t"
                     "fnclex\n\tfnstsw %1\n\tfldl %5\n\tfdivl %7\n\tfstpl %4\n\tfnsave %8\n\t"
                     "fnstsw %2\n\tfrstor %8\n\tfnstsw %3\n\tfnclex"
                     : "=m"(ax), "=m"(cleared), "=m"(afterSave), "=m"(restored), "=m"(r)
                     : "m"(one), "m"(zero), "m"(three), "m"(image)
                     : "ax", "memory");
    printf("fnstsw ax %02x, fnclex %02x, fnsave %02x (image %02x), frstor %02x\n", ax & 0x3F,
           cleared & 0x3F, afterSave & 0x3F, image[4] & 0x3F, restored & 0x3F);
}

/* The encodings an x87 does not support (a nonzero exponent without the integer bit) compared
 * with 1: unordered, and invalid for both kinds of compare. */
static void unsupported(void)
{
    static const unsigned char encodings[3][10] = {
        {0, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x3F}, /* an unnormal */
        {0, 0, 0, 0, 0, 0, 0, 0x00, 0xFF, 0x7F}, /* a pseudo-infinity */
        {1, 0, 0, 0, 0, 0, 0, 0x40, 0xFF, 0x7F}, /* a pseudo-NaN */
    };
    static const char *const names[3] = {"unnormal", "pseudo-infinity", "pseudo-NaN"};
    unsigned k;
    for (k = 0; k < 3; ++k) {
        unsigned short swI, swC;
        unsigned char flags;
        __asm__ volatile("fnclex\n\tfldt %3\n\tfld1\n\tfucomip %%st(1), %%st\n\tlahf\n\tmovb %%ah, %2\n\t"
                         "fstp %%st(0)\n\tfnstsw %0\n\tfnclex\n\tfldt %3\n\tfld1\n\tfcompp\n\tfnstsw %1\n\tfnclex"
                         : "=m"(swI), "=m"(swC), "=m"(flags)
                         : "m"(*(const unsigned char(*)[10])encodings[k])
                         : "ax", "cc");
        printf("%-16s fucomip zf pf cf %d%d%d invalid %d; fcompp c3 c2 c0 %d%d%d invalid %d\n", names[k],
               (flags >> 6) & 1, (flags >> 2) & 1, flags & 1, swI & 1, (swC >> 14) & 1, (swC >> 10) & 1,
               (swC >> 8) & 1, swC & 1);
    }
}

int main(void)
{
    doubles();
    longDoubles();
    stickiness();
    compares();
    statusWord();
    unsupported();
    return 0;
}
