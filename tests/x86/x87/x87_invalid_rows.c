/* Rows of x87 double arithmetic with an invalid operation (0 * inf, inf - inf, 0 / 0, inf / inf,
 * the root of a negative number) at each place of the row: every result that is a NaN is the
 * x87's indefinite, negative, also after later operations carried it along, and the values of
 * the other results stay exact. Operands are zeros, infinities and small numbers, never NaNs,
 * so that no two NaNs of different signs meet. Rounds repeat the rows so that they also run
 * translated. A second set of rows takes singles from a table at computed indices and integers
 * converted in the loop, so that integer arithmetic interleaves with the double operations. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 30

static volatile double inputs[] = {0.0, -0.0, INFINITY, -INFINITY, 1.5, -3.0};
#define COUNT (sizeof inputs / sizeof inputs[0])

static unsigned long long bitsOf(double v)
{
    unsigned long long b;
    memcpy(&b, &v, 8);
    return b;
}

/* The rows, each a few operations in a row, results kept in memory. */
static void rows(double a, double b, double c, double d, double out[6])
{
    double p = a * b;
    out[0] = p;
    out[1] = (p + c) / d;
    out[2] = (a * b) - (c * d);
    out[3] = sqrt(c * d) - a;
    out[4] = (a / b + c / d) * (a - d);
    out[5] = ((a * 0.5 - c) * b + d) * a;
}

static volatile float singles[] = {0.0f, INFINITY, -2.0f, 0.75f, -INFINITY, 3.0f, -0.0f, 1.0f};

static void indexedRows(unsigned i, double out[4])
{
    double x = (double)(int)(i & 15) - 4.0;
    float s = singles[(i * 3) & 7], t = singles[(i + 5) & 7], u = singles[(i >> 3) & 7];
    double p = x * s;
    out[0] = p * t + u;
    out[1] = (x * t - s * u) / (p + t);
    out[2] = sqrt(s * t) * x;
    out[3] = (double)(int)(i * 5 & 31) * u - p;
}

int main(void)
{
    unsigned long long sum = 0;
    unsigned negativeNaNs = 0, positiveNaNs = 0;
    for (int round = 0; round <= ROUNDS; ++round) {
        int printing = round == 0 || round == ROUNDS;
        for (unsigned i = 0; i < COUNT * COUNT * COUNT * COUNT; ++i) {
            double out[6];
            double a = inputs[i % COUNT], b = inputs[i / COUNT % COUNT];
            double c = inputs[i / (COUNT * COUNT) % COUNT], d = inputs[i / (COUNT * COUNT * COUNT)];
            rows(a, b, c, d, out);
            for (int k = 0; k < 6; ++k) {
                unsigned long long bits = bitsOf(out[k]);
                sum = sum * 31 + bits;
                if (round == ROUNDS && isnan(out[k]))
                    ++*(bits >> 63 ? &negativeNaNs : &positiveNaNs);
            }
            if (printing && i % 97 == 0)
                printf("%g %g %g %g: %016llx %016llx %016llx %016llx %016llx %016llx\n", a, b, c, d,
                       bitsOf(out[0]), bitsOf(out[1]), bitsOf(out[2]), bitsOf(out[3]), bitsOf(out[4]),
                       bitsOf(out[5]));
        }
    }
    printf("NaNs: %u negative, %u positive; sum %016llx\n", negativeNaNs, positiveNaNs, sum);
    sum = 0;
    negativeNaNs = positiveNaNs = 0;
    for (int round = 0; round <= ROUNDS; ++round)
        for (unsigned i = 0; i < 512; ++i) {
            double out[4];
            indexedRows(i, out);
            for (int k = 0; k < 4; ++k) {
                unsigned long long bits = bitsOf(out[k]);
                sum = sum * 31 + bits;
                if (round == ROUNDS && isnan(out[k]))
                    ++*(bits >> 63 ? &negativeNaNs : &positiveNaNs);
            }
            if (round == ROUNDS && i % 37 == 0)
                printf("%u: %016llx %016llx %016llx %016llx\n", i, bitsOf(out[0]), bitsOf(out[1]),
                       bitsOf(out[2]), bitsOf(out[3]));
        }
    printf("indexed NaNs: %u negative, %u positive; sum %016llx\n", negativeNaNs, positiveNaNs, sum);
    return 0;
}
