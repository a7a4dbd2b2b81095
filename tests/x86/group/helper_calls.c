/* Hot loops whose members call into the translator part way through: x87 conversions under a
   rounding mode the loop itself sets, 80-bit arithmetic, divisions and a string move. Values
   that the loop keeps in registers from member to member must be in their homes whenever such
   a call reads them. Each loop prints a checksum. */
#include <stdio.h>
#include <string.h>

static double samples[64];
static long double weights[16];
static unsigned char source[96], target[96];

/* x87 control word with the rounding control set to `mode` (0 nearest, 1 down, 2 up, 3 zero). */
static unsigned short controlWordFor(unsigned short base, unsigned mode)
{
    return (unsigned short)((base & ~0x0C00u) | (mode << 10));
}

/* Rounds with the mode just loaded: FIST reads the rounding control of the control word. */
static int roundWith(double x, unsigned short cw)
{
    int r;
    __asm__ volatile("fldcw %2\n\t"
                     "fistpl %0"
                     : "=m"(r)
                     : "t"(x), "m"(cw)
                     : "st");
    return r;
}

int main(void)
{
    for (int i = 0; i < 64; ++i)
        samples[i] = (i - 31) * 0.37 + (i & 3) * 0.125;
    for (int i = 0; i < 16; ++i)
        weights[i] = 1.0L + i / 7.0L;
    for (int i = 0; i < 96; ++i)
        source[i] = (unsigned char)(i * 13 + 5);

    unsigned short saved;
    __asm__ volatile("fnstcw %0" : "=m"(saved));

    /* The rounding mode changes every round; the conversions that follow must see it. */
    long long rounded = 0;
    for (unsigned round = 0; round < 4000; ++round) {
        const unsigned mode = round & 3;
        const unsigned short cw = controlWordFor(saved, mode);
        const double x = samples[round & 63];
        int r = roundWith(x, cw);
        if (r & 1)
            rounded += r * 3;
        else
            rounded -= r;
        rounded += mode * (round & 7);
    }
    __asm__ volatile("fldcw %0" : : "m"(saved));
    printf("rounded %lld\n", rounded);

    /* 80-bit arithmetic and a conversion with the default rounding, in a loop with a branch. */
    long double accumulator = 0.0L;
    long long truncated = 0;
    for (unsigned round = 0; round < 3000; ++round) {
        const long double w = weights[round & 15];
        if (round % 3 == 0)
            accumulator += w * (long double)samples[round & 63];
        else
            accumulator -= w / 3.0L;
        truncated += (long long)(accumulator * 16.0L);
    }
    printf("accumulated %.6Lf, truncated %lld\n", accumulator, truncated);

    /* Divisions and a string move whose counts come from the loop. */
    unsigned quotients = 0, remainders = 0;
    for (unsigned round = 1; round < 5000; ++round) {
        const unsigned divisor = (round % 97) + 1;
        quotients += (round * 7919u) / divisor;
        remainders += (round * 104729u) % divisor;
        if ((round & 31) == 0) {
            const unsigned count = round % 90;
            unsigned char* from = source;
            unsigned char* to = target;
            unsigned left = count;
            __asm__ volatile("cld\n\trep movsb" : "+S"(from), "+D"(to), "+c"(left) : : "memory");
            quotients ^= target[count / 2];
        }
    }
    printf("quotients %u, remainders %u\n", quotients, remainders);
    return 0;
}
