/* A loop with if/else and a switch that the compiler turns into a jump table: the loop's
   blocks and the table's targets run hot together. */
#include <stdio.h>

static volatile unsigned sink;

static unsigned step(unsigned kind, unsigned x)
{
    switch (kind) {
    case 0: return x + 3;
    case 1: return x ^ 0x5a5a;
    case 2: return x * 7;
    case 3: return x >> 1;
    case 4: return x - 11;
    case 5: return (x << 3) | (x >> 29);
    case 6: return ~x;
    case 7: return x + (x >> 4);
    default: return x;
    }
}

int main(void)
{
    unsigned x = 1, evens = 0, odds = 0, big = 0;
    for (unsigned i = 0; i < 300000; ++i) {
        x = step((x ^ i) & 7, x);
        if (x & 1)
            ++odds;
        else
            ++evens;
        if (x > 0x80000000u)
            ++big;
        else if ((x & 0xff) == 0x42)
            big += 2;
        sink = x;
    }
    printf("x %u, evens %u, odds %u, big %u\n", x, evens, odds, big);
    return 0;
}
