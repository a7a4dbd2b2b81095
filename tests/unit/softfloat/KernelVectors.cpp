// Replays one recorded kernel, remainder or multiply-subtract call.
#include "KernelVectors.h"

#include "softfloat/ExtendedKernels.h"
#include "softfloat/X87Remainder.h"

namespace kernelvectors {

namespace {

// Dispatches a recorded vector to its kernel and packs the answer into words, condition codes and
// a step count. Operands a and b are rebuilt as floatx80 for every vector; the multiply-subtract
// builds its float128 operands from the raw words instead.
floatx80 x80(uint64_t high, uint64_t low)
{
    floatx80 a;
    a.high = bits16(high);
    a.low = low;
    return a;
}

KernelOutcome of(floatx80 r) { return {r.high, r.low, 0, 1}; }

KernelOutcome remainder(floatx80 a, floatx80 b, bool isFprem1, int8 rm)
{
    int c0 = 0, c1 = 0, c3 = 0, steps = 0;
    X87RemainderOutcome out;
    do {
        out = x87PartialRemainder(a, b, isFprem1, rm);
        // A step that sets no quotient bits must not overwrite those of an earlier step.
        if (out.quotientBitsSet) {
            c0 = out.c0;
            c1 = out.c1;
            c3 = out.c3;
        }
        // The partial remainder becomes the next dividend, while the divisor stays the same.
        a = out.value;
        ++steps;
    } while (out.c2 && steps < 1000);
    // C0 and C3 set alone give 1 | 8 = 9. If the limit of 1000 steps ends the loop, C2 is still
    // set and shows as bit 2.
    return {a.high, a.low, uint8_t(c0 | c1 << 1 | out.c2 << 2 | c3 << 3), steps};
}

} // namespace

KernelOutcome replayKernel(const KernelVector& v)
{
    floatx80 a = x80(v.a0, v.a1), b = x80(v.b0, v.b1);
    int8 rm = v.roundingMode;
    floatx80 s, c;
    switch (v.operation) {
    case KernelOperation::Sin: return of(extendedSin(a, rm));
    case KernelOperation::Cos: return of(extendedCos(a, rm));
    case KernelOperation::Tan: return of(extendedTan(a, rm));
    case KernelOperation::SinCosSine: extendedSinCos(a, &s, &c, rm); return of(s);
    case KernelOperation::SinCosCosine: extendedSinCos(a, &s, &c, rm); return of(c);
    case KernelOperation::Exp2MinusOne: return of(extendedExp2MinusOne(a, rm));
    case KernelOperation::Log2: return of(extendedLog2(a, rm));
    case KernelOperation::Log2OnePlus: return of(extendedLog2OnePlus(a, rm));
    case KernelOperation::Atan: return of(extendedAtan(a, b, rm));
    case KernelOperation::Fprem: return remainder(a, b, false, rm);
    case KernelOperation::Fprem1: return remainder(a, b, true, rm);
    case KernelOperation::MulSub: {
        // The minuend c comes first. float128 braces take the high word first, the opposite of
        // floatx80.
        float128 r = float128MulSub(float128{v.c0, v.c1}, float128{v.a0, v.a1}, float128{v.b0, v.b1}, rm);
        return {r.high, r.low, 0, 1};
    }
    }
    // Reached only by a value outside the enumeration; the step count 0 sets it apart from a
    // kernel's 1.
    return {0, 0, 0, 0};
}

} // namespace kernelvectors
