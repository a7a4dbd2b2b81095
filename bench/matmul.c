/* Integer matrix multiply, row by column, with wrapping 32-bit arithmetic. */
#include "kernel.h"

/* Fills two n by n matrices from index formulas, multiplies them into a third and folds all its
   elements, row by row, into the printed checksum. */
int main(int argc, char** argv)
{
    long n = kernelSize(argc, argv, 160);
    uint32_t* a = malloc(n * n * sizeof *a);
    uint32_t* b = malloc(n * n * sizeof *b);
    uint32_t* c = malloc(n * n * sizeof *c);
    if (a == NULL || b == NULL || c == NULL)
        return 1;
    for (long i = 0; i < n * n; i++) {
        a[i] = (uint32_t)(i * 7 + 3);
        b[i] = (uint32_t)(i * 13 + 5) ^ 0x55u;
    }
    for (long i = 0; i < n; i++)
        for (long j = 0; j < n; j++) {
            uint32_t total = 0;
            /* The walk along a is contiguous, while b is read down a column, n elements apart at
               each step. */
            for (long k = 0; k < n; k++)
                total += a[i * n + k] * b[k * n + j];
            c[i * n + j] = total;
        }
    uint32_t sum = CHECKSUM_START;
    for (long i = 0; i < n * n; i++)
        sum = foldChecksum(sum, c[i]);
    free(a);
    free(b);
    free(c);
    printChecksum("matmul", sum);
    return 0;
}
