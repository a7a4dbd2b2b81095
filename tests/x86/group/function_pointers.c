/* A loop that calls through a table of function pointers: computed calls and returns whose
   targets are hot blocks of their own. */
#include <stdio.h>

typedef unsigned (*operation)(unsigned, unsigned);

static unsigned add(unsigned a, unsigned b) { return a + b; }
static unsigned mix(unsigned a, unsigned b) { return (a ^ b) * 31u; }
static unsigned rotate(unsigned a, unsigned b) { return (a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)); }
static unsigned pick(unsigned a, unsigned b) { return a > b ? a - b : b - a; }

static operation table[4] = {add, mix, rotate, pick};

int main(void)
{
    unsigned value = 7, counts[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < 250000; ++i) {
        unsigned which = (value >> 3) & 3;
        value = table[which](value, i) + 1;
        ++counts[which];
    }
    printf("value %u, calls %u %u %u %u\n", value, counts[0], counts[1], counts[2], counts[3]);
    return 0;
}
