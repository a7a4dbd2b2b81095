/* Prints what CPUID answers for leaves 0, 1 and 0x80000000, and the vendor text. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs CPUID once per listed leaf, with ECX zero, and prints the four result registers. */
int main(void)
{
    static const uint32_t leaves[] = {0, 1, 0x80000000u};
    for (unsigned i = 0; i < sizeof leaves / sizeof leaves[0]; ++i) {
        uint32_t a, b, c, d;
        __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaves[i]), "c"(0));
        printf("leaf 0x%08x: eax 0x%08x ebx 0x%08x ecx 0x%08x edx 0x%08x\n", leaves[i], a, b, c, d);
        if (leaves[i] == 0) {
            char vendor[13];
            /* The twelve characters lie in EBX, EDX, ECX, in that order, and have no terminator,
               so a thirteenth byte holds it. */
            memcpy(vendor, &b, 4);
            memcpy(vendor + 4, &d, 4);
            memcpy(vendor + 8, &c, 4);
            vendor[12] = 0;
            printf("vendor \"%s\"\n", vendor);
        }
    }
    return 0;
}
