/* What every kernel shares: its size argument and its one checksum line. The checksum is
 * built from values only (never bytes of memory), so a big-endian 64-bit build and a
 * little-endian 32-bit build of one kernel print the same line. */
#ifndef BENCH_KERNEL_H
#define BENCH_KERNEL_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The size argument, or the kernel's own default. */
static inline long kernelSize(int argc, char** argv, long fallback)
{
    if (argc < 2)
        return fallback;
    long n = strtol(argv[1], NULL, 10);
    return n > 0 ? n : fallback;
}

/* Folds one value into a running checksum (FNV-1a over the value's four bytes in value order). */
static inline uint32_t foldChecksum(uint32_t sum, uint32_t value)
{
    for (int i = 0; i < 4; i++) {
        sum ^= (value >> (8 * i)) & 0xFF;
        sum *= 16777619u;
    }
    return sum;
}

#define CHECKSUM_START 2166136261u

static inline void printChecksum(const char* kernel, uint32_t sum)
{
    printf("%s checksum %08x\n", kernel, (unsigned)sum);
}

#endif
