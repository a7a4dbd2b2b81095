/* FPREM and FPREM1 repeated until C2 is clear, on pairs with exponent differences from 0 to
 * 200, near-integer quotients, denormals, zeros, infinities and NaNs. Each case prints the
 * remainder's bits and the quotient codes C0, C3, C1 where the first step already completes
 * the remainder (exponents at most 63 apart; partial steps are each processor's own choice).
 * Everything printed is exact: built for x86-64 and run natively, the program gives the
 * expected output. With the argument "double" only pairs of doubles run, loaded from doubles.
 * The cases run in round 0 and again when their blocks are hot. */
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

static int exponentOf(Extended e)
{
    int exponent = e.se & 0x7FFF;
    uint64_t m = e.m;
    if (exponent == 0 && m) {
        exponent = 1;
        while (!(m >> 63)) {
            m <<= 1;
            --exponent;
        }
    }
    return exponent;
}

#define STEP(insn, r, sw, a, b)                                                                     \
    __asm__ volatile("fldt %3\n\tfldt %2\n\t1:\n\t" insn "\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\t" \
                     "jnz 1b\n\tmovw %%ax, %1\n\tfstpt %0\n\tfstp %%st(0)"                           \
                     : "=m"(r), "=m"(sw) : "m"(a), "m"(b) : "ax", "cc")
#define STEP_DOUBLE(insn, r, sw, a, b)                                                              \
    __asm__ volatile("fldl %3\n\tfldl %2\n\t1:\n\t" insn "\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\t" \
                     "jnz 1b\n\tmovw %%ax, %1\n\tfstpt %0\n\tfstp %%st(0)"                           \
                     : "=m"(r), "=m"(sw) : "m"(a), "m"(b) : "ax", "cc")

static void run(Extended a, Extended b, unsigned index)
{
    double ad = (double)fromExtended(a), bd = (double)fromExtended(b);
    for (int kind = 0; kind < 2; ++kind) {
        Extended r;
        unsigned short sw = 0;
        if (doubleMode) {
            if (kind)
                STEP_DOUBLE("fprem1", r, sw, ad, bd);
            else
                STEP_DOUBLE("fprem", r, sw, ad, bd);
        } else {
            if (kind)
                STEP("fprem1", r, sw, a, b);
            else
                STEP("fprem", r, sw, a, b);
        }
        if (!printing)
            continue;
        /* C0, C3, C1 where the first step is the last; C2 is clear in any case. */
        int complete = exponentOf(a) - exponentOf(b) <= 63;
        unsigned codes = sw & (complete ? 0x4700 : 0x0400);
        printf("%-6s %3u %04x:%016llx %04x\n", kind ? "fprem1" : "fprem", index, r.se,
               (unsigned long long)r.m, codes);
    }
}

static const Extended kPairs[][2] = {
    {{0xE000000000000000ull, 0x4001}, {0x8000000000000000ull, 0x4000}}, /* 7, 2 */
    {{0xE000000000000000ull, 0xC001}, {0x8000000000000000ull, 0x4000}}, /* -7, 2 */
    {{0xA000000000000000ull, 0x4001}, {0xC000000000000000ull, 0x4000}}, /* 5, 3 */
    {{0x8000000000000000ull, 0x4063}, {0xC000000000000000ull, 0x4000}}, /* 2^100, 3 */
    {{0x8000000000000000ull, 0x4063}, {0x8000000000000000ull, 0x3FFF}}, /* 2^100, 1 */
    {{0x8000000000000000ull, 0x40C7}, {0xB000000000000000ull, 0x3FFF}}, /* 2^200, 1.375 */
    {{0xE32A1A86669C0102ull, 0x400C}, {0xC9EC895B05E000E6ull, 0x4008}}, /* quotient 17.99... */
    {{0xC90FDAA22168C000ull, 0x4028}, {0xC90FDAA22168C000ull, 0x4000}}, /* an exact multiple */
    {{0xC90FDAA22168C800ull, 0x4028}, {0xC90FDAA22168C000ull, 0x4000}}, /* just above one */
    {{0xD5555555555555A0ull, 0x4030}, {0xAAAAAAAAAAAAB000ull, 0x3FD0}}, /* difference 96 */
    {{0xA000000000000000ull, 0x4001}, {0x8000000000000000ull, 0x7FFF}}, /* 5, +inf */
    {{0x0000000000000000ull, 0x0000}, {0xC000000000000000ull, 0x4000}}, /* 0, 3 */
    {{0x0000000000000000ull, 0x8000}, {0xC000000000000000ull, 0x4000}}, /* -0, 3 */
    {{0xC000000000000000ull, 0x4000}, {0x0000000000000000ull, 0x0000}}, /* 3, 0 */
    {{0x8000000000000000ull, 0xFFFF}, {0xC000000000000000ull, 0x4000}}, /* -inf, 3 */
    {{0xC000000000000000ull, 0x7FFF}, {0xC000000000000000ull, 0x4000}}, /* NaN, 3 */
    {{0xC000000000000000ull, 0x4000}, {0xD000000000000000ull, 0xFFFF}}, /* 3, -NaN */
    {{0x0000000000000060ull, 0x0000}, {0x0000000000000007ull, 0x0000}}, /* denormals */
    {{0x8000000000000000ull, 0x3FFF}, {0x0000000000000060ull, 0x0000}}, /* 1, a denormal */
    {{0x8000000000000000ull, 0x7FFE}, {0x0000000000000001ull, 0x0000}}, /* the largest binade */
    {{0x0000000000000003ull, 0x0000}, {0x8000000000000000ull, 0x7FFF}}, /* denormal, +inf */
    {{0x8000000000000000ull, 0x3C01}, {0x8000000000000000ull, 0x3BCD}}, /* double denormals */
    {{0xFFFFFFFFFFFFF800ull, 0x43FE}, {0x8000000000000800ull, 0x3BCD}},
};
#define PAIRS (sizeof kPairs / sizeof kPairs[0])

/* Whether the value is a double (a quiet NaN keeping its bits), by its bits: in the double
 * settings long double arithmetic is double arithmetic and could not tell. */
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
    for (unsigned i = 0; i < PAIRS; ++i)
        if (!doubleMode || (isDouble(kPairs[i][0]) && isDouble(kPairs[i][1])))
            run(kPairs[i][0], kPairs[i][1], i);
    /* Seeded pairs: dividends 0 to 200 binades above the divisor. */
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (unsigned i = 0; i < 60; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        uint64_t m1 = state | 0x8000000000000000ull;
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        uint64_t m0 = state | 0x8000000000000000ull;
        if (doubleMode)
            m0 &= ~0x7FFull, m1 &= ~0x7FFull;
        unsigned diff = (unsigned)(state % 201);
        Extended b = {m1, (uint16_t)((0x3FF0 + (state >> 20) % 32) | (i & 1 ? 0x8000 : 0))};
        Extended a = {m0, (uint16_t)(((b.se & 0x7FFF) + diff) | (i & 2 ? 0x8000 : 0))};
        run(a, b, 100 + i);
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
