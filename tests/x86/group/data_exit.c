/* A loop whose exit depends on data: the Collatz lengths of many numbers and a search that
   stops at the first match in a table it built. */
#include <stdio.h>

static unsigned table[5000];

int main(void)
{
    unsigned longest = 0, at = 0;
    for (unsigned start = 1; start < 30000; ++start) {
        unsigned long long n = start;
        unsigned length = 0;
        while (n != 1) {
            n = (n & 1) ? 3 * n + 1 : n / 2;
            ++length;
        }
        if (length > longest) {
            longest = length;
            at = start;
        }
    }
    printf("longest chain %u at %u\n", longest, at);

    unsigned seed = 99;
    for (unsigned i = 0; i < 5000; ++i) {
        seed = seed * 69069u + 1u;
        table[i] = seed % 100000u;
    }
    unsigned found = 0, steps = 0;
    for (unsigned target = 0; target < 400; ++target) {
        for (unsigned i = 0; i < 5000; ++i) {
            ++steps;
            if (table[i] == target * 37u) {
                ++found;
                break;
            }
        }
    }
    printf("found %u after %u steps\n", found, steps);
    return 0;
}
