/*
 * Provides load instructions whose exact addresses a test can look up. Each function does its load
 * in inline assembly, and the same assembly stores the address of that load in a global 8-byte
 * word. Being neither inlined nor cloned matters, because a second copy of the assembly would
 * define the same global symbol twice.
 */
#include "TestFaultSites.h"

// The load carries a numeric label; its address goes into a named word of the data section.
#define HELIART_LOAD_SITE(function, site)                                                      \
    __attribute__((noinline, noclone)) uint32_t function(const volatile uint32_t* address)     \
    {                                                                                          \
        uint32_t value;                                                                        \
        asm volatile("0: lwz %0,0(%1)\n\t"                                                     \
                     ".pushsection .data\n\t"                                                  \
                     ".balign 8\n\t"                                                           \
                     ".globl " #site "\n" #site ":\n\t"                                        \
                     ".quad 0b\n\t"                                                            \
                     ".popsection"                                                             \
                     : "=r"(value)                                                             \
                     : "b"(address)                                                            \
                     : "memory");                                                              \
        return value;                                                                          \
    }

// Label 0 can be reused in each expansion, since 0b means the nearest 0 backwards. The "b"
// constraint keeps the address out of r0, which lwz would read as a base of zero.
HELIART_LOAD_SITE(loadAtPageMappedSite, pageMappedSite)
HELIART_LOAD_SITE(loadAtInterpreterSite, interpreterSite)
HELIART_LOAD_SITE(loadAtFetchSite, fetchSite)
HELIART_LOAD_SITE(loadAtUnknownKindSite, unknownKindSite)
HELIART_LOAD_SITE(loadAtUnlistedSite, unlistedSite)

__attribute__((noinline, noclone)) void loadWithSubjectRegisters(const volatile uint32_t* address,
                                                                 const uint32_t* values)
{
    // Word i goes to register 24 + i, so values[7] at offset 28 lands in r31. Naming r24 to r31 as
    // clobbered makes the compiler preserve them for the caller and keeps both pointers out of
    // them; otherwise an early load could overwrite a base still in use. The label stands on the
    // ninth load, so registersSite is the access that runs with all eight values in place. Its
    // result goes to r0 and is dropped.
    asm volatile("lwz 24,0(%1)\n\t"
                 "lwz 25,4(%1)\n\t"
                 "lwz 26,8(%1)\n\t"
                 "lwz 27,12(%1)\n\t"
                 "lwz 28,16(%1)\n\t"
                 "lwz 29,20(%1)\n\t"
                 "lwz 30,24(%1)\n\t"
                 "lwz 31,28(%1)\n\t"
                 "0: lwz 0,0(%0)\n\t"
                 ".pushsection .data\n\t"
                 ".balign 8\n\t"
                 ".globl registersSite\nregistersSite:\n\t"
                 ".quad 0b\n\t"
                 ".popsection"
                 :
                 : "b"(address), "b"(values)
                 : "r0", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31", "memory");
}
