/* FSCALE, FXTRACT, FXAM, FRNDINT and FSQRT on 80-bit values: zeros, denormals,
 * pseudo-denormals, unnormals, infinities and NaNs, in the four rounding modes. Values and
 * condition codes are printed as bits. With the argument "double" (the double-precision
 * settings) only the cases whose operands and results are doubles run, and results print as
 * doubles. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    uint64_t significand;
    uint16_t signExponent;
} __attribute__((packed)) Extended;

static const unsigned short kModes[4] = {0x037F, 0x077F, 0x0B7F, 0x0F7F};

static const Extended kValues[] = {
    {0x8000000000000000ull, 0x3FFF}, /* 1 */
    {0xC000000000000000ull, 0xBFFF}, /* -1.5 */
    {0xECCCCCCCCCCCCCCDull, 0x4000}, /* 3.7 */
    {0xE666666666666666ull, 0xBFFE}, /* -0.9 */
    {0xA000000000000000ull, 0x4000}, /* 2.5 */
    {0x8000000000000000ull, 0x400D}, /* 16384 */
    {0x801C000000000000ull, 0xC00D}, /* -16398 */
    {0x0000000000000000ull, 0x0000}, /* +0 */
    {0x0000000000000000ull, 0x8000}, /* -0 */
    {0x0000000000000001ull, 0x0000}, /* smallest denormal */
    {0x8000000000000000ull, 0x0000}, /* pseudo-denormal */
    {0x4000000000000000ull, 0x4000}, /* unnormal */
    {0x8000000000000000ull, 0x7FFF}, /* +inf */
    {0x8000000000000000ull, 0xFFFF}, /* -inf */
    {0xC000000000000000ull, 0x7FFF}, /* quiet NaN */
    {0xFFFFFFFFFFFFFFFFull, 0x7FFE}, /* largest */
};
#define COUNT (sizeof kValues / sizeof kValues[0])

/* In the double settings: the operands that are doubles, the scales that keep their results
 * doubles, and the square roots that are exact. */
static const unsigned char kDoubleOperand[COUNT] = {1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0};
static const unsigned char kDoubleScale[COUNT] = {1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0};
static const unsigned char kExactRoot[COUNT] = {1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0};
static int doubleMode;

static void show(const char *what, unsigned mode, unsigned i, unsigned j, const Extended *x)
{
    if (doubleMode) {
        long double v = 0;
        uint64_t bits;
        memcpy(&v, x, 10);
        double d = (double)v;
        memcpy(&bits, &d, 8);
        printf("%s m%u %u %u %016llx\n", what, mode, i, j, (unsigned long long)bits);
        return;
    }
    printf("%s m%u %u %u %04x:%016llx\n", what, mode, i, j, x->signExponent, (unsigned long long)x->significand);
}

static void setMode(unsigned short cw, unsigned short *saved)
{
    __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(*saved) : "m"(cw));
}

static void restoreMode(const unsigned short *saved)
{
    __asm__ volatile("fldcw %0" : : "m"(*saved));
}

/* Encodings the x87 does not support: FXAM reports them as such (C3 C2 C0 all clear), with
 * C1 the sign. */
static const Extended kUnsupported[] = {
    {0x0000000000000000ull, 0x7FFF}, /* pseudo-infinity */
    {0x0000000000000000ull, 0xFFFF}, /* negative pseudo-infinity */
    {0x4000000000000000ull, 0x7FFF}, /* pseudo-NaN, quiet form */
    {0x0000000000000001ull, 0xFFFF}, /* pseudo-NaN, signaling form */
    {0x7FFFFFFFFFFFFFFFull, 0x3FFF}, /* unnormal */
    {0x0000000000000000ull, 0x4000}, /* unnormal zero */
    {0x0000000000000001ull, 0xFFFE}, /* negative unnormal at the largest exponent */
    {0x4000000000000000ull, 0x0001}, /* unnormal at the least exponent */
};

static void examineUnsupported(void)
{
    for (unsigned i = 0; i < sizeof kUnsupported / sizeof kUnsupported[0]; ++i) {
        unsigned short sw;
        __asm__ volatile("fldt %1\n\tfxam\n\tfnstsw %0\n\tfstp %%st(0)" : "=m"(sw) : "m"(kUnsupported[i]));
        printf("fxam unsupported %u %04x\n", i, sw & 0x4700);
    }
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "fxam") == 0) {
        examineUnsupported();
        return 0;
    }
    doubleMode = argc > 1 && strcmp(argv[1], "double") == 0;
    if (!doubleMode)
        examineUnsupported();
    for (unsigned mode = 0; mode < 4; ++mode)
        for (unsigned i = 0; i < COUNT; ++i) {
            unsigned short saved;
            Extended r, e;
            if (doubleMode && !kDoubleOperand[i])
                continue;
            for (unsigned j = 0; j < COUNT; ++j) {
                if (doubleMode && !kDoubleScale[j])
                    continue;
                setMode(kModes[mode], &saved);
                __asm__ volatile("fldt %2\n\tfldt %1\n\tfscale\n\tfstpt %0\n\tfstp %%st(0)"
                                 : "=m"(r) : "m"(kValues[i]), "m"(kValues[j]));
                restoreMode(&saved);
                show("fscale", mode, i, j, &r);
            }
            setMode(kModes[mode], &saved);
            __asm__ volatile("fldt %1\n\tfrndint\n\tfstpt %0" : "=m"(r) : "m"(kValues[i]));
            restoreMode(&saved);
            show("frndint", mode, i, 0, &r);
            if (!doubleMode || kExactRoot[i]) {
                setMode(kModes[mode], &saved);
                __asm__ volatile("fldt %1\n\tfsqrt\n\tfstpt %0" : "=m"(r) : "m"(kValues[i]));
                restoreMode(&saved);
                show("fsqrt", mode, i, 0, &r);
            }
            if (mode == 0) {
                unsigned short sw;
                __asm__ volatile("fldt %2\n\tfxtract\n\tfstpt %0\n\tfstpt %1" : "=m"(r), "=m"(e) : "m"(kValues[i]));
                show("fxtract", 0, i, 0, &r);
                show("fxtract", 0, i, 1, &e);
                __asm__ volatile("fldt %1\n\tfxam\n\tfnstsw %0\n\tfstp %%st(0)" : "=m"(sw) : "m"(kValues[i]));
                printf("fxam %u %04x\n", i, sw & 0x4700);
            }
        }
    return 0;
}
