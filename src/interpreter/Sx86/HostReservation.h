// The PowerPC load-reserve/store-conditional loop on the host word or doubleword that holds a
// subject operand. Each reserving and each conditional store is an interpreter fault site, so
// an unmapped or protected subject page faults as the interpreted instruction's access.
#ifndef HELIART_INTERPRETER_SX86_HOSTRESERVATION_H
#define HELIART_INTERPRETER_SX86_HOSTRESERVATION_H

#include "interpreter/Sx86/InterpreterFaultSites.h"

#include <stdint.h>

namespace hostReservation {

inline void fullBarrier()
{
    __asm__ volatile("sync" ::: "memory");
}

inline uint32_t loadReserveWord(uint64_t host)
{
    uint32_t v;
    __asm__ volatile(HELIART_INTERPRETER_DATA_SITE "lwarx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return v;
}

// True when the store went through; EQ of CR0 tells (bit 29 of the CR image).
inline bool storeConditionalWord(uint64_t host, uint32_t v)
{
    uint32_t cr;
    __asm__ volatile(HELIART_INTERPRETER_DATA_SITE "stwcx. %1,0,%2\n\tmfcr %0"
                     : "=r"(cr)
                     : "r"(v), "r"(host)
                     : "cr0", "memory");
    return ((cr >> 29) & 1) != 0;
}

inline uint64_t loadReserveDoubleword(uint64_t host)
{
    uint64_t v;
    __asm__ volatile(HELIART_INTERPRETER_DATA_SITE "ldarx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return v;
}

inline bool storeConditionalDoubleword(uint64_t host, uint64_t v)
{
    uint32_t cr;
    __asm__ volatile(HELIART_INTERPRETER_DATA_SITE "stdcx. %1,0,%2\n\tmfcr %0"
                     : "=r"(cr)
                     : "r"(v), "r"(host)
                     : "cr0", "memory");
    return ((cr >> 29) & 1) != 0;
}

// Replaces the word at `host` (4-aligned) by replace(loaded) indivisibly and returns the
// loaded word. The store-conditional is retried until it holds; the full barriers on both
// sides order the operation against the thread's other accesses, as a locked x86 instruction.
template <typename Replace>
uint32_t replaceWord(uint64_t host, Replace replace)
{
    fullBarrier();
    uint32_t loaded;
    do
        loaded = loadReserveWord(host);
    while (!storeConditionalWord(host, replace(loaded)));
    fullBarrier();
    return loaded;
}

// The same on the 8-aligned doubleword at `host`.
template <typename Replace>
uint64_t replaceDoubleword(uint64_t host, Replace replace)
{
    fullBarrier();
    uint64_t loaded;
    do
        loaded = loadReserveDoubleword(host);
    while (!storeConditionalDoubleword(host, replace(loaded)));
    fullBarrier();
    return loaded;
}

} // namespace hostReservation

#endif
