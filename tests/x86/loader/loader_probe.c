/* A program whose image the loader tests read back: initialised data with a known pattern, a
   large zero-filled tail, and two names for one function. */
#include <stdio.h>
#include <string.h>

unsigned char loaderProbePattern[8192] = {0x5a, 0xa5, 0x3c, 0xc3, [8191] = 0x7e};
unsigned char loaderProbeZeroTail[65536];

int loaderProbeTarget(int value)
{
    return value * 3 + loaderProbePattern[value & 7];
}
int loaderProbeAliasA(int value) __attribute__((alias("loaderProbeTarget")));
int loaderProbeAliasB(int value) __attribute__((alias("loaderProbeTarget")));

int main(int argc, char** argv)
{
    (void)argv;
    memset(loaderProbeZeroTail, argc, 16);
    printf("probe %d\n", loaderProbeAliasB(argc) + loaderProbeZeroTail[0]);
    return 0;
}
