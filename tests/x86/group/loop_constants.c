/* Tight loops, each one block branching back into itself, whose bodies use constants: small
   ones (li), large ones (lis and ori), more of them than are held in registers, and constants
   live across calls into the translator (80-bit x87 arithmetic, a string move) and across a
   division. Each constant is loaded once before the loop's head and must still be there every
   round, and on every way out of the loop. Each loop prints a checksum. */
#include <stdio.h>
#include <string.h>

#define COUNT 4096

static unsigned char bytes[COUNT];
static unsigned words[COUNT];
static unsigned char source[64], target[64];

/* One store of a small constant per round, as a sieve marks its multiples. */
static unsigned markMultiples(unsigned step)
{
    memset(bytes, 0, sizeof bytes);
    for (unsigned j = step; j < COUNT; j += step)
        bytes[j] = 7;
    unsigned sum = 0;
    for (unsigned i = 0; i < COUNT; ++i)
        sum = sum * 31 + bytes[i];
    return sum;
}

/* A linear congruential generator: a multiplier and an increment that need lis and ori. */
static unsigned generate(unsigned seed, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 0x12345u;
        words[i] = seed ^ 0xDEADBEEFu;
    }
    return seed;
}

/* More constants than are held: the rest are loaded in the loop as before. */
static unsigned manyConstants(unsigned n)
{
    unsigned a = 1, b = 2, c = 3;
    for (unsigned i = 0; i < n; ++i) {
        a = a * 0x9E3779B1u + 0x7F4A7C15u;
        b = (b ^ 0x85EBCA6Bu) + 0xC2B2AE35u;
        c = c * 0x27D4EB2Fu + 0x165667B1u;
    }
    return a ^ b ^ c;
}

/* A division in every round, next to constants. */
static unsigned divideRounds(unsigned n, unsigned divisor)
{
    unsigned total = 0;
    for (unsigned i = 1; i <= n; ++i)
        total += (i * 0x10001u + 0x5A5A5u) / divisor;
    return total;
}

/* 80-bit arithmetic in every round: with 80-bit precision each operation calls into the
   translator, while the constant waits in its register. */
static long long extendedRounds(unsigned n)
{
    long double x = 1.0L;
    long long total = 0;
    for (unsigned i = 0; i < n; ++i) {
        x = x * 1.0000001L + 0.5L;
        total += (long long)i * 0x12345 + 0x6789;
        words[i & (COUNT - 1)] = 0xABCDEF01u;
    }
    return total + (long long)x;
}

/* A string move in every round. */
static unsigned moveRounds(unsigned n)
{
    unsigned total = 0;
    for (unsigned i = 0; i < sizeof source; ++i)
        source[i] = (unsigned char)(i * 3);
    for (unsigned i = 0; i < n; ++i) {
        source[i & 63] = (unsigned char)(i + 0x55);
        const unsigned char* from = source;
        unsigned char* to = target;
        unsigned length = sizeof source;
        __asm__ volatile("cld\n\trep movsb" : "+S"(from), "+D"(to), "+c"(length) : : "memory");
        total = total * 0x01000193u + target[(i * 7) & 63];
    }
    return total;
}

int main(void)
{
    unsigned marks = 0;
    for (unsigned step = 2; step < 40; ++step)
        marks = marks * 17 + markMultiples(step);
    printf("marks %08x\n", marks);
    unsigned seed = 1;
    for (unsigned round = 0; round < 20; ++round)
        seed = generate(seed, COUNT);
    unsigned words_sum = 0;
    for (unsigned i = 0; i < COUNT; ++i)
        words_sum += words[i];
    printf("generate %08x %08x\n", seed, words_sum);
    printf("many %08x\n", manyConstants(100000));
    printf("divide %08x\n", divideRounds(50000, 7));
    printf("extended %lld\n", extendedRounds(30000));
    printf("move %08x\n", moveRounds(20000));
    return 0;
}
