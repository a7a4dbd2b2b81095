/* qsort of generated integers with a comparator called through a pointer. */
#include "kernel.h"

/* Generates 32-bit values with a xorshift, sorts them and folds a sample of the sorted array into
   the checksum. The comparator uses two comparisons, since a difference of unsigned values would
   wrap. */
static int compareValues(const void* a, const void* b)
{
    uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    long count = kernelSize(argc, argv, 300000);
    uint32_t* values = malloc(count * sizeof *values);
    if (values == NULL)
        return 1;
    uint32_t seed = 2463534242u;
    for (long i = 0; i < count; i++) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        values[i] = seed;
    }
    qsort(values, count, sizeof *values, compareValues);
    uint32_t sum = CHECKSUM_START;
    for (long i = 0; i < count; i += 97)
        sum = foldChecksum(sum, values[i]);
    /* The largest value is folded even where the step of 97 misses it. */
    sum = foldChecksum(sum, values[count - 1]);
    free(values);
    printChecksum("qsort", sum);
    return 0;
}
