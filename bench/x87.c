/* Floating-point throughput on doubles: products, a Horner polynomial, divisions and square
 * roots whose operands keep few significant bits, so that every intermediate is exact. An
 * x87 with 80-bit registers, a double unit (with or without fused multiply-add) and the
 * translator in either precision then give the same bits. The sums restart every block of
 * 4096 steps, before they could outgrow a double's 53 bits. */
#include "kernel.h"

#include <math.h>

#define BLOCK 4096

/* The block's sum scaled to an integer (every term is a multiple of 2^-13). */
static uint32_t folded(uint32_t sum, double value)
{
    long long scaled = (long long)(value * 8192.0);
    sum = foldChecksum(sum, (uint32_t)scaled);
    return foldChecksum(sum, (uint32_t)((unsigned long long)scaled >> 32));
}

int main(int argc, char** argv)
{
    long steps = kernelSize(argc, argv, 2000000);
    uint32_t sum = CHECKSUM_START;
    double products = 0.0, polynomial = 0.0, quotients = 0.0, roots = 0.0;
    long above = 0;
    for (long i = 0; i < steps; i++) {
        double x = (double)(i & 1023) * 0.0625; /* 0 to 63.9375 */
        double y = (double)((i * 7) & 511) * 0.5; /* 0 to 255.5 */
        products += x * y;
        double p = ((x * 0.5 - 3.0) * x + 1.25) * x;
        polynomial += p;
        quotients += (x * y + x) / (y + 1.0); /* x again, exactly */
        double k = (double)(i & 4095);
        roots += sqrt(k * k);
        if (p > products)
            above++;
        if ((i + 1) % BLOCK == 0 || i + 1 == steps) {
            sum = folded(sum, products);
            sum = folded(sum, polynomial);
            sum = folded(sum, quotients);
            sum = folded(sum, roots);
            products = polynomial = quotients = roots = 0.0;
        }
    }
    sum = foldChecksum(sum, (uint32_t)above);
    printChecksum("x87", sum);
    return 0;
}
