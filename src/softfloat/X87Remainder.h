// The x87's partial remainder (FPREM, FPREM1) on 80-bit values, shared by the interpreter and
// the substitutes of both precisions, and the exact 128-bit multiply-subtract of its step.
#pragma once

#include "softfloat/softfloat.h"

// sign(c) * (|c| - |a| * |b|), rounded once in rm. Finite operands only.
float128 float128MulSub(float128 c, float128 a, float128 b, int8 rm);

// The outcome of one FPREM or FPREM1: the new ST(0) and the condition codes it sets. C2 and C1
// are always set (C1 is 0 for a NaN or an invalid operation, as the x87 clears it); C0 and C3
// only where `quotientBitsSet` says so (the NaN and invalid cases leave them; a partial step
// clears them).
struct X87RemainderOutcome {
    floatx80 value;
    int c0, c1, c2, c3;
    bool quotientBitsSet;
};

X87RemainderOutcome x87PartialRemainder(floatx80 st0, floatx80 st1, bool isFprem1, int8 rm);
