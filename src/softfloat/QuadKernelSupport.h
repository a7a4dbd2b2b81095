// The arithmetic of the 80-bit transcendental kernels: 128-bit software floating point rounded
// to nearest (113 significant bits, so that a kernel's result carries about 2^-105 of relative
// error before its one rounding to 80 bits), series evaluation, and that final rounding.
#pragma once

#include "softfloat/SoftFloatNaN.h"

namespace quadkernel {

constexpr int8 kNearest = float_round_nearest_even;

inline float128 add(float128 a, float128 b) { return float128_add(a, b, kNearest); }
inline float128 sub(float128 a, float128 b) { return float128_sub(a, b, kNearest); }
inline float128 mul(float128 a, float128 b) { return float128_mul(a, b, kNearest); }
inline float128 div(float128 a, float128 b) { return float128_div(a, b, kNearest); }
inline float128 negated(float128 a) { return float128{a.high ^ 0x8000000000000000ull, a.low}; }
inline float128 absolute(float128 a) { return float128{a.high & 0x7FFFFFFFFFFFFFFFull, a.low}; }
inline bool isNegative(float128 a) { return (a.high >> 63) != 0; }
inline bool isZero(float128 a) { return (a.high << 1) == 0 && a.low == 0; }
inline bool same(float128 a, float128 b) { return a.high == b.high && a.low == b.low; }
inline float128 one() { return float128{0x3FFF000000000000ull, 0}; }
inline float128 fromInteger(int32 n) { return int32_to_float128(n); }

// The exact value of a finite 80-bit operand, read by its exponent and significand (so a
// denormal, a pseudo-denormal or an unnormal gives the value its bits stand for).
float128 exactValue(floatx80 a);
// The same times 2^n (a normal result for a suitable n, whatever the operand's magnitude).
float128 exactValueScaled(floatx80 a, int32 n);
// The exponent of a finite non-zero 80-bit operand with its significand normalised.
int32 normalisedExponent(floatx80 a);

// a * 2^n for a normal a whose result stays normal: the exponent field moves.
inline float128 scaled(float128 a, int32 n)
{
    return float128{a.high + ((bits64)(int64)n << 48), a.low};
}

// The unbiased exponent of a normal a.
inline int32 exponentOf(float128 a) { return int32((a.high >> 48) & 0x7FFF) - 0x3FFF; }

// sum c[i] * x^i for i below count, by Horner's rule.
float128 polynomial(const float128* c, unsigned count, float128 x);

// value * 2^scale rounded once to 80 bits in rm, with the flags of that rounding only: the
// kernel's own steps (whose inexact and underflow results say nothing of the x87's) leave the
// caller's flags as they were.
// Where the exact value lies from a value that the 128-bit steps gave exactly (a correction
// term below their precision): a directed rounding then goes the exact value's way.
// FlaggedInexact: the value is exact, but the x87 flags its result inexact all the same (and
// underflowing where it is tiny), with the value and C1 of the exact result.
enum class Residual { None, TowardZero, AwayFromZero, FlaggedInexact };

// The kernel's steps are hidden from the raise listener as well (a tiny intermediate power
// would otherwise reach the x87's flags as an underflow); finish's rounding is heard.
class Rounding {
public:
    floatx80 finish(float128 value, int32 scale, int8 rm, Residual residual = Residual::None);

private:
    HiddenFloatFlags hidden_;
};

} // namespace quadkernel
