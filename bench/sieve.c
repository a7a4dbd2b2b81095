/* Sieve of Eratosthenes: count and sum the primes below the size, several rounds. */
#include "kernel.h"

#include <string.h>

/* Marks the multiples of each prime up to and including limit in a byte array, four times over,
   and folds each round's prime count and wrapped sum into the checksum. */
int main(int argc, char** argv)
{
    long limit = kernelSize(argc, argv, 2000000);
    unsigned char* composite = malloc(limit + 1);
    if (composite == NULL)
        return 1;
    uint32_t sum = CHECKSUM_START;
    for (int round = 0; round < 4; round++) {
        memset(composite, 0, limit + 1);
        uint32_t count = 0, total = 0;
        for (long i = 2; i <= limit; i++) {
            /* An unmarked i has no smaller prime factor, so it is prime. */
            if (composite[i])
                continue;
            count++;
            total += (uint32_t)i;
            for (long j = i * 2; j <= limit; j += i)
                composite[j] = 1;
        }
        sum = foldChecksum(foldChecksum(sum, count), total);
    }
    free(composite);
    printChecksum("sieve", sum);
    return 0;
}
