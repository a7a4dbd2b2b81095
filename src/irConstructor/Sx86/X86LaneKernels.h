// The lane kernels of the packed multiplies, host-independent: generated code's substitutes
// and the interpreter share them.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86LANEKERNELS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86LANEKERNELS_H

#include <stdint.h>

// Lane kernels of the packed multiplies; a and b are four signed 16-bit lanes, lane 0 the
// least significant. lane(a,2n)*lane(b,2n) + lane(a,2n+1)*lane(b,2n+1), wrapping in 32 bits.
int32_t multiplyAddLanePair(uint64_t a, uint64_t b, unsigned n);
// The 32-bit product of lane n: its high half when high is set, else its low half, either way
// sign-extended from 16 bits.
int32_t multiplyLane(uint64_t a, uint64_t b, unsigned n, bool high);

#endif
