// Inline loads of instruction bytes for the fast path, marked as interpreter fetch sites: the
// fast path has checked that the whole instruction lies on one fetchable page, so it needs none
// of the general accessors' checks, only the site that lets a fault be the fetch's.
#ifndef HELIART_INTERPRETER_SX86_FASTCODELOADS_H
#define HELIART_INTERPRETER_SX86_FASTCODELOADS_H

#include "interpreter/Sx86/InterpreterFaultSites.h"

#include <stdint.h>

inline uint8_t fastCodeLoad8(uint64_t host)
{
    uint32_t v;
    __asm__ volatile(HELIART_INTERPRETER_CODE_SITE "lbz %0,0(%1)" : "=r"(v) : "b"(host) : "memory");
    return uint8_t(v);
}

inline uint16_t fastCodeLoad16(uint64_t host)
{
    uint32_t v;
    __asm__ volatile(HELIART_INTERPRETER_CODE_SITE "lhbrx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return uint16_t(v);
}

inline uint32_t fastCodeLoad32(uint64_t host)
{
    uint32_t v;
    __asm__ volatile(HELIART_INTERPRETER_CODE_SITE "lwbrx %0,0,%1" : "=r"(v) : "r"(host) : "memory");
    return v;
}

#endif
