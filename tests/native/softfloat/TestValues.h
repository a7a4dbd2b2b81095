// Operands for the comparisons against the reference units: tables of edge values of each format
// and a seeded generator of values that favour the hard cases (near-halfway significands, close
// exponents, the ends of the range, special encodings).
#pragma once

#include "softfloat/softfloat.h"

#include <cstdint>
#include <vector>

namespace softfloattest {

// Zeros, denormals, pseudo-denormals, unnormals, pseudo-NaNs and pseudo-infinities, infinities,
// NaNs, the largest and smallest values, and values at the rounding boundaries of the narrower
// formats and of the integers.
const std::vector<floatx80>& floatx80EdgeValues();
const std::vector<float128>& float128EdgeValues();
const std::vector<float64>& float64EdgeValues();
const std::vector<float32>& float32EdgeValues();
const std::vector<int64>& integerEdgeValues();

class ValueGenerator {
public:
    explicit ValueGenerator(uint64_t seed) : state_(seed) {}

    uint64_t next();
    floatx80 floatx80Value();
    // A second operand near `a` in exponent, sometimes equal or nearly equal in value.
    floatx80 floatx80Near(floatx80 a);
    // Values that keep to the supported encodings (no unnormals, pseudo-NaNs or NaNs).
    floatx80 floatx80Finite();
    float128 float128Value();
    float128 float128Near(float128 a);
    float64 float64Value();
    float32 float32Value();
    int64 integerValue();

private:
    bits64 significand();
    uint64_t state_;
};

inline floatx80 makeFloatx80(bits16 high, bits64 low)
{
    floatx80 a;
    a.high = high;
    a.low = low;
    return a;
}

inline float128 makeFloat128(bits64 high, bits64 low)
{
    float128 a;
    a.high = high;
    a.low = low;
    return a;
}

} // namespace softfloattest
