/* Every x87 store to an integer (FIST m16/m32, FISTP m16/m32/m64) under each rounding control,
 * on values between integers, halves, negatives, the edges of each format and past them, in a
 * loop hot enough to be translated; then C casts of doubles to integers, whose code switches
 * the rounding control (FNSTCW, FLDCW, FISTP, FLDCW) inside a hot loop, summed.
 * The argument "extended" loads the operands from 80-bit memory, so that the hybrid precision
 * runs the same stores on 80-bit registers. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 30

static const double kValues[] = {
    0.0, -0.0, 0.25, 0.5, 0.75, 1.5, 2.5, -0.5, -1.5, -2.5, -2.75, 7.125, -7.875,
    32767.4, 32767.5, -32768.5, -32769.0, 32768.0, 65535.7,
    2147483647.4, 2147483647.5, -2147483648.5, -2147483649.0, 2147483648.0,
    4.5e15, -9007199254740991.0, 9.2233720368547748e18, -9.2233720368547758e18, 1e19, -1e19,
    1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0};
#define COUNT (sizeof kValues / sizeof kValues[0])

static int extendedOperands;
static uint64_t digest;
static int printing;

static void mix(uint64_t v)
{
    digest = (digest ^ v) * 0x100000001b3ull;
}

static void setRounding(unsigned rc)
{
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = (unsigned short)((cw & ~0x0C00) | (rc << 10));
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

/* Pushes value on the x87 stack from a double or from an 80-bit image. */
#define LOAD(value, ext)                                                                           \
    do {                                                                                           \
        if (extendedOperands)                                                                      \
            __asm__ volatile("fldt %0" : : "m"(ext));                                              \
        else                                                                                       \
            __asm__ volatile("fldl %0" : : "m"(value));                                            \
    } while (0)

static void storeAll(unsigned rc, unsigned i)
{
    volatile double value = kValues[i];
    volatile long double ext = kValues[i];
    int16_t w1 = 0, w2 = 0;
    int32_t d1 = 0, d2 = 0;
    int64_t q = 0;
    LOAD(value, ext);
    __asm__ volatile("fists %0" : "=m"(w1));
    __asm__ volatile("fistl %0" : "=m"(d1));
    __asm__ volatile("fistps %0" : "=m"(w2));
    LOAD(value, ext);
    __asm__ volatile("fistpl %0" : "=m"(d2));
    LOAD(value, ext);
    __asm__ volatile("fistpll %0" : "=m"(q));
    mix((uint16_t)w1), mix((uint16_t)w2), mix((uint32_t)d1), mix((uint32_t)d2), mix((uint64_t)q);
    if (printing)
        printf("rc%u %-24.17g %6d %6d %11d %11d %20lld\n", rc, kValues[i], w1, w2, d1, d2, (long long)q);
}

/* (long), (long long), (int) and (short) casts of doubles: each a switch of the rounding
 * control to truncation and back around one store, in a loop hot enough to be made into a group
 * of blocks, where the second switch must not hide the first. */
static void casts(void)
{
    static double values[1024];
    for (int i = 0; i < 1024; ++i)
        values[i] = (i - 512) * 0.37 + (i & 7) * 0.5;
    long sum = 0;
    long long wide = 0;
    int narrow = 0;
    short shortSum = 0;
    for (int k = 0; k < 6000; ++k) {
        double v = values[k & 1023];
        sum += (long)v;
        wide += (long long)(v * 3.0);
        narrow += (int)(v + 0.25);
        shortSum = (short)(shortSum + (short)(v * 2.0));
    }
    printf("casts %ld %lld %d %d\n", sum, wide, narrow, shortSum);
}

int main(int argc, char **argv)
{
    extendedOperands = argc > 1 && strcmp(argv[1], "extended") == 0;
    for (unsigned round = 0; round < ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS - 1;
        for (unsigned rc = 0; rc < 4; ++rc) {
            setRounding(rc);
            for (unsigned i = 0; i < COUNT; ++i)
                storeAll(rc, i);
        }
        setRounding(0);
    }
    printf("digest %016llx\n", (unsigned long long)digest);
    casts();
    return 0;
}
