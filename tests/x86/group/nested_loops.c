/* Nested loops hot enough to become group blocks: a matrix product, a triangular sum and a
   bubble sort, each printing a checksum. */
#include <stdio.h>

/* Runs three loop nests with different inner bounds: fixed at 40, growing with the outer index,
   and shrinking with it. The inputs come from fixed formulas, so the printed checksums repeat on
   each run. */
#define N 40

static int a[N][N], b[N][N], c[N][N];
static unsigned sortData[600];

int main(void)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            a[i][j] = (i * 7 + j * 3) % 17 - 8;
            b[i][j] = (i * 5 + j * 11) % 13 - 6;
        }
    long long checksum = 0;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                int sum = 0;
                for (int k = 0; k < N; ++k)
                    sum += a[i][k] * b[k][j];
                /* The last round overwrites c with sum + 2, so the printed c[3][5] is the
                   product's element plus 2. */
                c[i][j] = sum + round;
                checksum += sum * (i + 1) - j;
            }
    printf("matrix checksum %lld, c[3][5] %d\n", checksum, c[3][5]);

    unsigned triangle = 0;
    for (unsigned i = 0; i < 700; ++i)
        for (unsigned j = 0; j <= i; ++j)
            triangle += (i ^ j) & 0xff;
    printf("triangle %u\n", triangle);

    unsigned seed = 12345;
    for (unsigned i = 0; i < 600; ++i) {
        seed = seed * 1103515245u + 12345u;
        sortData[i] = seed >> 8;
    }
    /* After pass i the largest i + 1 values sit at the end, so the bound shrinks; at i = 599 it is
       1 and the inner loop does not run. */
    for (unsigned i = 0; i < 600; ++i)
        for (unsigned j = 0; j + 1 < 600 - i; ++j)
            if (sortData[j] > sortData[j + 1]) {
                unsigned t = sortData[j];
                sortData[j] = sortData[j + 1];
                sortData[j + 1] = t;
            }
    unsigned ordered = 1;
    for (unsigned i = 0; i + 1 < 600; ++i)
        ordered &= sortData[i] <= sortData[i + 1];
    printf("sorted %u, first %u, last %u\n", ordered, sortData[0], sortData[599]);
    return 0;
}
