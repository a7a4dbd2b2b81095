// Integer kernels run once and then 100000 times (or as often as the argument says), printing a
// checksum after each pass: the first pass runs cold code, the second the same code hot.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Runs a seed through integer work of many shapes (32- and 64-bit arithmetic, calls through a
// table, a switch, recursion, a non-local jump, sorting and string calls) and folds each result
// into one hash. pass runs these steps in a fixed order, and since mix depends on that order,
// moving a step changes the printed checksum. main prints pass(1) by itself, then chains pass(0),
// pass(1) and so on into total. With a count of 0 the second checksum is 0.
static uint32_t mix(uint32_t h, uint32_t v)
{
    return (h ^ v) * 16777619u;
}

static uint32_t arithmetic(uint32_t seed)
{
    uint32_t a = seed * 2654435761u + 12345;
    int32_t b = (int32_t)(seed ^ 0x9e3779b9u);
    uint32_t h = a + (uint32_t)b;
    h = mix(h, a - (uint32_t)b);
    // Masking with 31 keeps the shift count below 32, past which a 32-bit shift is undefined.
    h = mix(h, a << (seed & 31));
    h = mix(h, a >> ((seed >> 5) & 31));
    h = mix(h, (uint32_t)(b >> ((seed >> 10) & 31)));
    h = mix(h, a * (uint32_t)b);
    h = mix(h, a / ((seed & 0xff) + 1));
    // The divisor lies in 3..130, so it is neither 0 nor the -1 that would overflow with
    // INT32_MIN.
    h = mix(h, (uint32_t)(b / (int32_t)((seed & 0x7f) + 3)));
    h = mix(h, (uint32_t)(b % (int32_t)((seed & 0x3f) + 5)));
    h = mix(h, (a << 7) | (a >> 25));
    return h;
}

static uint32_t wide(uint32_t seed)
{
    uint64_t x = ((uint64_t)seed << 32) | (seed * 40503u + 7);
    int64_t y = -(int64_t)(x >> 3) + 12345678901LL;
    uint64_t q = x / ((uint64_t)(seed & 0xffff) + 3);
    int64_t r = y % ((int64_t)(seed & 0xfff) + 7);
    // The divisor runs from -2 to -257, again avoiding 0 and -1.
    int64_t d = y / -((int64_t)(seed & 0xff) + 2);
    uint64_t s = (x << (seed & 63)) ^ (x >> ((seed >> 6) & 63)) ^ (uint64_t)(y >> (seed & 31));
    uint64_t m = x * (uint64_t)y;
    return (uint32_t)(q ^ (q >> 32) ^ (uint64_t)r ^ (uint64_t)d ^ s ^ (s >> 32) ^ m ^ (m >> 29));
}

typedef uint32_t (*Operation)(uint32_t);
static uint32_t twice(uint32_t v) { return v * 2 + 1; }
static uint32_t rotate(uint32_t v) { return (v >> 3) | (v << 29); }
static uint32_t negate(uint32_t v) { return ~v + 7; }
static const Operation operations[] = {twice, rotate, negate};

static uint32_t choose(uint32_t v)
{
    switch (v % 7) {
    case 0: return v + 11;
    case 1: return v ^ 0x55aa55aa;
    case 2: return v * 3;
    case 3: return v - 1000;
    case 4: return v >> 2;
    case 5: return v << 1;
    default: return v | 1;
    }
}

static uint32_t fibonacci(uint32_t n)
{
    return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

static jmp_buf escape;

// Jumps out from the bottom of a few calls, unless v is 0 there.
static int deep(int level, uint32_t v)
{
    if (level == 0) {
        // Gives setjmp a value in 1..5, never 0. Seed 1 grows over four levels as 4, 13, 40, 121,
        // and 121 % 5 + 1 is 2.
        if (v != 0)
            longjmp(escape, (int)(v % 5) + 1);
        return 0;
    }
    return deep(level - 1, v * 3 + 1) + 1;
}

static int ascending(const void *a, const void *b)
{
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    // Comparing instead of subtracting avoids overflow when x and y are far apart.
    return (x > y) - (x < y);
}

static uint32_t pass(uint32_t seed)
{
    uint32_t h = 2166136261u;
    h = mix(h, arithmetic(seed));
    h = mix(h, wide(seed));
    h = mix(h, operations[seed % 3](seed));
    h = mix(h, choose(seed));
    h = mix(h, fibonacci(seed % 12));
    // h is not modified between setjmp and longjmp, so its value is still defined after the jump.
    int jumped = setjmp(escape);
    if (jumped == 0)
        jumped = -deep(4, seed);
    h = mix(h, (uint32_t)jumped);

    int32_t values[12];
    for (int i = 0; i < 12; i++)
        values[i] = (int32_t)((seed + (uint32_t)i * 2654435761u) >> 7) - (1 << 23);
    qsort(values, 12, sizeof values[0], ascending);
    for (int i = 0; i < 12; i++)
        h = mix(h, (uint32_t)values[i]);

    char text[48];
    memset(text, 'a' + (int)(seed % 26), sizeof text);
    text[seed % 40 + 1] = '\0';
    char copy[48];
    memcpy(copy, text, sizeof text);
    // The length must be taken before the store of 'z', which can replace the terminator: seed 40
    // gives length 1 and index 1. strcmp still ends there, at the terminator of text.
    h = mix(h, (uint32_t)strlen(copy));
    copy[seed % 3] = 'z';
    int order = strcmp(text, copy);
    // Only the sign of strcmp is specified, so its magnitude is kept out of the hash.
    h = mix(h, (uint32_t)((order > 0) - (order < 0)));
    return h;
}

int main(int argc, char **argv)
{
    uint32_t passes = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 10) : 100000;
    printf("cold: %08x\n", pass(1));
    uint32_t total = 0;
    for (uint32_t i = 0; i < passes; i++)
        total = mix(total, pass(i));
    printf("hot: %08x\n", total);
    return 0;
}
