/* FISTP m64 gives back the exact integer FILD m64 loaded, also above 2^53, when a jump between
 * them ends the block: the exact integer crosses from one block to the next, in every pairing
 * of interpreted and translated blocks as the rounds make them hot. */
#include <stdint.h>
#include <stdio.h>

static int64_t fistp64AcrossJump(int64_t v)
{
    int64_t r;
    __asm__ volatile("fildll %1\n\tjmp 1f\n1:\tfistpll %0" : "=m"(r) : "m"(v));
    return r;
}

int main(void)
{
    static const int64_t exact[] = {9007199254740993LL, -9007199254740993LL, INT64_MAX, 3};
    int wrong = 0;
    for (int round = 0; round < 40; ++round) {
        for (unsigned j = 0; j < sizeof exact / sizeof exact[0]; ++j) {
            int64_t r = fistp64AcrossJump(exact[j]);
            if (r != exact[j] && wrong++ < 8)
                printf("round %d: %016llx -> %016llx\n", round, (unsigned long long)exact[j],
                       (unsigned long long)r);
        }
    }
    printf("%d wrong\n", wrong);
    return 0;
}
