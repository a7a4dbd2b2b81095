/* x87 code of the kind libm runs for exp, log and pow: the 80-bit constants (log2(e), ln 2, pi,
 * ...) and the transcendental instructions' results carried into further x87 arithmetic before
 * one rounding to double. Each line starts from an empty stack, as a libm call does. Rounded
 * to doubles between the steps, the results drift by units in the last place (pow(2, 0.5)
 * came out as 1.4142135623730949). The expected output is a native i386 run's: qemu-i386's
 * x87 functions are not the x87's. */
#include <math.h>
#include <stdio.h>
#include <string.h>

static void show80(const char* name, long double v)
{
    unsigned char b[10];
    memcpy(b, &v, 10);
    printf("%-12s %02x%02x ", name, b[9], b[8]);
    for (int i = 7; i >= 0; i--)
        printf("%02x", b[i]);
    printf("\n");
}

static void showDouble(const char* name, double x, double v)
{
    printf("%-12s %-6g %a %.17g\n", name, x, v, v);
}

/* e^x as glibc's i386 exp computes it: x * log2(e) split into integer and fraction. */
static double chainExp(double x)
{
    double r;
    __asm__ volatile("fldl2e\n\t"
                     "fmul %%st(1), %%st\n\t"
                     "fld %%st\n\t"
                     "frndint\n\t"
                     "fsubr %%st, %%st(1)\n\t"
                     "fxch\n\t"
                     "f2xm1\n\t"
                     "fld1\n\t"
                     "faddp\n\t"
                     "fscale\n\t"
                     "fstp %%st(1)\n\t"
                     : "=t"(r) : "0"(x));
    return r;
}

/* x^y through y * log2(x), then 2^that as above. */
static double chainPow(double x, double y)
{
    double r;
    __asm__ volatile("fyl2x\n\t"
                     "fld %%st\n\t"
                     "frndint\n\t"
                     "fsubr %%st, %%st(1)\n\t"
                     "fxch\n\t"
                     "f2xm1\n\t"
                     "fld1\n\t"
                     "faddp\n\t"
                     "fscale\n\t"
                     "fstp %%st(1)\n\t"
                     : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
}

static double chainLog(double x, int base10)
{
    double r;
    if (base10)
        __asm__ volatile("fldlg2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(x));
    else
        __asm__ volatile("fldln2\n\tfxch\n\tfyl2x" : "=t"(r) : "0"(x));
    return r;
}

/* log(1 + x) for small x, and angles through pi. */
static double chainLog1p(double x)
{
    double r;
    __asm__ volatile("fldln2\n\tfxch\n\tfyl2xp1" : "=t"(r) : "0"(x));
    return r;
}

static const double kHalfTurn = 180.0;

static double chainDegrees(double y, double x)
{
    double r;
    __asm__ volatile("fpatan\n\t"
                     "fldpi\n\t"
                     "fdivrp\n\t"
                     "fmull %3\n\t"
                     : "=t"(r) : "0"(x), "u"(y), "m"(kHalfTurn) : "st(1)");
    return r;
}

static double chainSinCos(double x)
{
    double r;
    __asm__ volatile("fsincos\n\tfmulp\n\tfadd %%st, %%st" : "=t"(r) : "0"(x));
    return r;
}

static double chainTan(double x)
{
    double r;
    __asm__ volatile("fptan\n\tfstp %%st\n\tfldl2t\n\tfmulp" : "=t"(r) : "0"(x));
    return r;
}

int main(void)
{
    long double c;
    __asm__ volatile("fldl2t" : "=t"(c));
    show80("fldl2t", c);
    __asm__ volatile("fldl2e" : "=t"(c));
    show80("fldl2e", c);
    __asm__ volatile("fldpi" : "=t"(c));
    show80("fldpi", c);
    __asm__ volatile("fldlg2" : "=t"(c));
    show80("fldlg2", c);
    __asm__ volatile("fldln2" : "=t"(c));
    show80("fldln2", c);

    static const double expArguments[] = {1.1, -0.5, 10.0, 0.001, 700.25};
    for (unsigned i = 0; i < sizeof expArguments / sizeof *expArguments; i++)
        showDouble("exp", expArguments[i], chainExp(expArguments[i]));
    static const double powArguments[][2] = {{2.0, 0.5}, {10.0, 1.5}, {3.0, 0.2}, {7.5, -2.25}, {1e10, 0.3}};
    for (unsigned i = 0; i < sizeof powArguments / sizeof *powArguments; i++)
        showDouble("pow", powArguments[i][0], chainPow(powArguments[i][0], powArguments[i][1]));
    static const double logArguments[] = {3.0, 0.7, 12345.678, 1e-300};
    for (unsigned i = 0; i < sizeof logArguments / sizeof *logArguments; i++) {
        showDouble("log", logArguments[i], chainLog(logArguments[i], 0));
        showDouble("log10", logArguments[i], chainLog(logArguments[i], 1));
    }
    showDouble("log1p", 1e-5, chainLog1p(1e-5));
    showDouble("degrees", 1.0, chainDegrees(1.0, 3.0));
    showDouble("sincos", 0.7, chainSinCos(0.7));
    showDouble("tan", 0.3, chainTan(0.3));
    /* The same through the C library's own functions. */
    printf("libm %a %a %a %a %a\n", pow(2.0, 0.5), exp(1.1), log(3.0), atan2(1.0, 3.0), pow(10.0, 1.5));
    return 0;
}
