/* Chains of x87 double arithmetic on integers converted (FILD), the constants 0 and 1 and values
 * from memory, where invalid operations make NaNs in the middle of a chain (0 * inf, inf - inf,
 * 0 / 0, the root of a negative number) and NaNs from memory (either sign, with and without a
 * payload, the positive default NaN among them) pass through later operations: every fresh NaN
 * is the x87's negative indefinite, every carried one keeps its sign and payload. Integers are
 * 0, +-1, +-4 and 16, and the values from memory powers of two, so that every result is exact
 * and 80-bit and double registers agree. Rounds repeat the chains so that they run translated.
 * A second part carries four sums from step to step, as a numeric kernel does, over tables that
 * hold zeros, infinities and NaNs at some steps: a NaN made at one step stays in its sum. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 12
#define CHAINS 10

static volatile int integers[] = {0, 1, -1, 4, -4, 16};
#define INTEGERS (sizeof integers / sizeof integers[0])
static const unsigned long long memoryBits[] = {
    0x4000000000000000ull, /* 2 */
    0x0000000000000000ull, /* 0 */
    0xBFE0000000000000ull, /* -0.5 */
    0x7FF0000000000000ull, /* inf */
    0xFFF0000000000000ull, /* -inf */
    0x7FF8000000000000ull, /* the positive default NaN */
    0xFFF8000000000000ull, /* the x87's indefinite */
    0x7FF8000000000123ull, /* NaNs with payloads */
    0xFFFC000000000456ull,
};
#define VALUES (sizeof memoryBits / sizeof memoryBits[0])
static volatile double memory[VALUES];

static unsigned long long bitsOf(double v)
{
    unsigned long long b;
    memcpy(&b, &v, 8);
    return b;
}

static __attribute__((noinline)) void chains(int a, int b, int c, double m, double out[CHAINS])
{
    double x = a, y = b, z = c;
    out[0] = x / y + z;
    out[1] = x / y - z / y;
    out[2] = (x / y) * z;
    out[3] = sqrt(x) + z;
    out[4] = m * x + y;
    out[5] = (m + x) * (y * z);
    out[6] = sqrt(x * x) - m;
    out[7] = (x - z) / m;
    out[8] = (x + 1.0) / (y * z);
    out[9] = (x * y - z) * m + 1.0;
}

/* Inputs whose sums stay exact: y + 1 is a power of two, zero or infinite. The NaNs of the sums
 * are all made in them (the indefinite): two NaNs that differ never meet. */
static volatile double xs[] = {1, 2, 0.5, 0, 4, INFINITY, -2, 8, -0.25, -INFINITY, 1, 2, 0, 4, 0.5};
static volatile double ys[] = {0, 1, 3, -0.5, 7, -1, INFINITY, -2, 1, 3, 0, 7, -INFINITY, 3, -0.5, 1, 0};
#define XS (sizeof xs / sizeof xs[0])
#define YS (sizeof ys / sizeof ys[0])

static __attribute__((noinline)) void sums(unsigned start, unsigned steps, double out[4])
{
    double products = 0.0, polynomial = 0.0, quotients = 0.0, roots = 0.0;
    for (unsigned i = start; i < start + steps; i++) {
        double x = xs[i % XS], y = ys[(i * 7) % YS];
        products += x * y;
        polynomial += ((x * 0.5 - 3.0) * x + 1.25) * x;
        quotients += (x * y + x) / (y + 1.0);
        double k = (double)(int)(i & 7) - 3.0;
        roots += sqrt(k * k);
    }
    out[0] = products;
    out[1] = polynomial;
    out[2] = quotients;
    out[3] = roots;
}

int main(void)
{
    for (unsigned k = 0; k < VALUES; ++k)
        memcpy((void*)&memory[k], &memoryBits[k], 8);
    unsigned long long sum = 0;
    unsigned negativeNaNs = 0, positiveNaNs = 0;
    const unsigned combinations = INTEGERS * INTEGERS * INTEGERS * VALUES;
    for (int round = 0; round <= ROUNDS; ++round) {
        for (unsigned i = 0; i < combinations; ++i) {
            double out[CHAINS];
            const int a = integers[i % INTEGERS], b = integers[i / INTEGERS % INTEGERS];
            const int c = integers[i / (INTEGERS * INTEGERS) % INTEGERS];
            const double m = memory[i / (INTEGERS * INTEGERS * INTEGERS)];
            chains(a, b, c, m, out);
            for (int k = 0; k < CHAINS; ++k) {
                const unsigned long long bits = bitsOf(out[k]);
                sum = sum * 31 + bits;
                if (round == ROUNDS && isnan(out[k]))
                    ++*(bits >> 63 ? &negativeNaNs : &positiveNaNs);
            }
            if ((round == 0 || round == ROUNDS) && i % 41 == 0) {
                printf("%d %d %d %016llx:", a, b, c, bitsOf(m));
                for (int k = 0; k < CHAINS; ++k)
                    printf(" %016llx", bitsOf(out[k]));
                printf("\n");
            }
        }
    }
    printf("NaNs: %u negative, %u positive; sum %016llx\n", negativeNaNs, positiveNaNs, sum);
    sum = 0;
    for (int round = 0; round <= ROUNDS; ++round)
        for (unsigned start = 0; start < XS * YS; start += 2)
            for (unsigned steps = 1; steps <= 16; steps += 3) {
                double out[4];
                sums(start, steps, out);
                for (int k = 0; k < 4; ++k)
                    sum = sum * 31 + bitsOf(out[k]);
                if (round == ROUNDS && (start + steps) % 9 == 0)
                    printf("sums %u %u: %016llx %016llx %016llx %016llx\n", start, steps, bitsOf(out[0]),
                           bitsOf(out[1]), bitsOf(out[2]), bitsOf(out[3]));
            }
    printf("sums: %016llx\n", sum);
    return 0;
}
