// Raw host system calls: number in r0, arguments in r3..r8, result in r3, error in CR0.SO.
#include "platform/HostSyscall.h"

#if defined(__powerpc64__)

uint64_t rawHostSyscall(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3,
                        uint64_t a4, uint64_t a5, uint64_t a6)
{
    register uint64_t r0 __asm__("r0") = number;
    register uint64_t r3 __asm__("r3") = a1;
    register uint64_t r4 __asm__("r4") = a2;
    register uint64_t r5 __asm__("r5") = a3;
    register uint64_t r6 __asm__("r6") = a4;
    register uint64_t r7 __asm__("r7") = a5;
    register uint64_t r8 __asm__("r8") = a6;
    uint64_t cr;
    // The kernel may change r0, r3..r12, CTR, XER and CR0; mfcr copies CR0.SO out before the
    // compiler can reuse the field.
    __asm__ __volatile__("sc\n\t"
                         "mfcr %7"
                         : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8),
                           "=r"(cr)
                         :
                         : "r9", "r10", "r11", "r12", "ctr", "xer", "cr0", "memory");
    // CR0 is the top nibble of CR; SO is its lowest bit.
    *isError = (cr & 0x10000000u) != 0;
    return r3;
}

#else
#error "rawHostSyscall needs a 64-bit PowerPC host"
#endif
