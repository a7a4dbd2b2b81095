// Recorded calls of the 80-bit kernels, the partial remainder and the 128-bit multiply-subtract,
// so that the target replays the bits the native build gave (and the host's x87 approved).
#pragma once

#include "softfloat/softfloat.h"

#include <cstdint>

namespace kernelvectors {

enum class KernelOperation : uint8_t {
    Sin, Cos, Tan, SinCosSine, SinCosCosine, Exp2MinusOne, Log2, Log2OnePlus, Atan,
    // FPREM or FPREM1 repeated until C2 is clear; codes C0 | C1 << 1 | C2 << 2 | C3 << 3.
    Fprem, Fprem1,
    // float128MulSub(c, a, b): a in (a0, a1), b in (b0, b1), c in (c0, c1).
    MulSub,
};

struct KernelVector {
    KernelOperation operation;
    uint8_t roundingMode;
    uint64_t a0, a1, b0, b1, c0, c1;
    uint64_t r0, r1;
    uint8_t codes;
};

struct KernelOutcome {
    uint64_t r0, r1;
    uint8_t codes;
    // Steps the remainder took (1 when it completed at once).
    int steps;
};

// floatx80 operands are (sign and exponent, significand); float128 ones (high, low).
KernelOutcome replayKernel(const KernelVector& vector);

} // namespace kernelvectors
