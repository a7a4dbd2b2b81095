/* Tight loops over thread-local data: every access goes through the GS segment, whose base the
   loop reads and never writes, so a group member that loops into itself can load it once before
   its loop head. Each loop prints a checksum. */
#include <stdio.h>

static __thread unsigned counters[8];
static __thread unsigned history[256];

__attribute__((noinline)) static unsigned sumHistory(unsigned rounds)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < rounds; ++i)
        sum += history[i & 255] ^ i;
    return sum;
}

int main(void)
{
    for (unsigned i = 0; i < 256; ++i)
        history[i] = i * 2654435761u;
    for (unsigned round = 0; round < 20000; ++round)
        counters[round & 7] += round ^ (round >> 3);
    unsigned total = 0;
    for (unsigned i = 0; i < 8; ++i)
        total = total * 31 + counters[i];
    printf("counters %u\n", total);
    printf("history %u\n", sumHistory(30000));
    return 0;
}
