/* Bitwise MMX operations (PAND, PANDN, POR, PXOR, each way round, from memory and from a
 * register) on a register whose value MOVD gave from a 32-bit constant of the same block: the
 * upper doubleword is zero and takes part in the operation, whatever the constant's bit 31. */
#include <stdint.h>
#include <stdio.h>

static uint64_t mem = 0xf2200880c95f5ff3ull;

#define RUN(name, k, op)                                                                       \
    {                                                                                          \
        uint32_t lo, hi;                                                                       \
        __asm__ volatile("mov $" #k ", %%esi\n\tmovd %%esi, %%mm2\n\t" op "\n\t"               \
                         "movd %%mm2, %0\n\tpsrlq $32, %%mm2\n\tmovd %%mm2, %1\n\temms"        \
                         : "=r"(lo), "=r"(hi) : "m"(mem) : "esi", "memory", "cc");             \
        printf("%-10s %-10s %08x%08x\n", name, #k, hi, lo);                                  \
    }
#define ALL(k)                                                                                 \
    RUN("pandn mem", k, "pandn %2, %%mm2")                                                     \
    RUN("pand mem", k, "pand %2, %%mm2")                                                       \
    RUN("por mem", k, "por %2, %%mm2")                                                         \
    RUN("pxor mem", k, "pxor %2, %%mm2")                                                       \
    RUN("pandn reg", k, "movq %2, %%mm3\n\tpandn %%mm3, %%mm2")                                \
    RUN("mem pandn", k, "movq %2, %%mm3\n\tpandn %%mm2, %%mm3\n\tmovq %%mm3, %%mm2")           \
    RUN("mem pand", k, "movq %2, %%mm3\n\tpand %%mm2, %%mm3\n\tmovq %%mm3, %%mm2")             \
    RUN("mem por", k, "movq %2, %%mm3\n\tpor %%mm2, %%mm3\n\tmovq %%mm3, %%mm2")               \
    RUN("mem pxor", k, "movq %2, %%mm3\n\tpxor %%mm2, %%mm3\n\tmovq %%mm3, %%mm2")             \
    RUN("pandn self", k, "pandn %%mm2, %%mm2")

int main(void)
{
    ALL(0x12345678)
    ALL(0xf7f10884)
    ALL(0)
    ALL(0xffffffff)
    ALL(0x0000ffff)
    ALL(0xffff0000)
    ALL(0x80000000)
    ALL(0x8000)
    return 0;
}
