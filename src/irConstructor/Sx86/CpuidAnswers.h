// What CPUID answers in the subject, for the interpreter and the translated instruction alike:
// leaf 0 gives the highest leaf (1) and the vendor "heliart"; every other leaf family 6,
// model 0, stepping 1 with FPU, TSC, CX8, CMOV and MMX but no SSE, so that C libraries pick
// routines without SSE.
#ifndef HELIART_IRCONSTRUCTOR_SX86_CPUIDANSWERS_H
#define HELIART_IRCONSTRUCTOR_SX86_CPUIDANSWERS_H

#include <stdint.h>

struct CpuidAnswer {
    uint32_t eax, ebx, ecx, edx;
};

CpuidAnswer cpuidAnswerFor(uint32_t leaf);

#endif
