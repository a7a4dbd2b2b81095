/* FLD of a single or double signalling NaN: the x87 makes it quiet (the quiet bit set, the
 * payload kept) and flags invalid at the load; a quiet NaN, an infinity or a number loads as
 * it is and flags nothing. Each row loads its value, reads the status word, stores the value
 * as a double and as a single and reads the status word again. The rounds repeat until the
 * blocks are hot. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 300

static const struct {
    int single;
    uint64_t bits;
} rows[] = {
    {1, 0x7F800001u}, {1, 0xFFA00000u}, {1, 0x7FBFFFFFu}, {1, 0x7FC00000u}, {1, 0xFF800000u}, {1, 0x3F800000u},
    {0, 0x7FF0000000000001ull}, {0, 0xFFF4000000000000ull}, {0, 0x7FF7FFFFFFFFFFFFull},
    {0, 0x7FF8000000000000ull}, {0, 0xFFF0000000000000ull}, {0, 0x3FF0000000000000ull},
};

static void loadAndStore(int single, uint64_t bits, unsigned short sw[2], uint64_t *asDouble, uint32_t *asSingle)
{
    uint32_t s = (uint32_t)bits;
    uint64_t d = bits;
    if (single)
        __asm__ volatile("fninit\n\tflds %[s]\n\tfnstsw %[sw0]\n\tfstl %[od]\n\tfstps %[os]\n\tfnstsw %[sw1]"
                         : [sw0] "=m"(sw[0]), [sw1] "=m"(sw[1]), [od] "=m"(*asDouble), [os] "=m"(*asSingle)
                         : [s] "m"(s));
    else
        __asm__ volatile("fninit\n\tfldl %[d]\n\tfnstsw %[sw0]\n\tfstl %[od]\n\tfstps %[os]\n\tfnstsw %[sw1]"
                         : [sw0] "=m"(sw[0]), [sw1] "=m"(sw[1]), [od] "=m"(*asDouble), [os] "=m"(*asSingle)
                         : [d] "m"(d));
}

int main(void)
{
    for (int round = 0; round < ROUNDS; round++) {
        for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
            unsigned short sw[2];
            uint64_t asDouble;
            uint32_t asSingle;
            loadAndStore(rows[i].single, rows[i].bits, sw, &asDouble, &asSingle);
            if (round == 0 || round == ROUNDS - 1)
                printf("round %d fld m%d %016llx: sw %04x; stored %016llx %08x sw %04x\n", round ? 2 : 1,
                       rows[i].single ? 32 : 64, (unsigned long long)rows[i].bits, sw[0] & 0x02FF,
                       (unsigned long long)asDouble, (unsigned)asSingle, sw[1] & 0x02FF);
        }
    }
    return 0;
}
