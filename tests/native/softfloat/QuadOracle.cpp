// The __float128 reference operations.
#include "QuadOracle.h"

#include <cfenv>
#include <cstring>
#include <quadmath.h>

namespace quadoracle {

namespace {

// Copies the 64-bit halves low first, the byte order of a __float128 on little-endian x86. A bit
// copy keeps NaN payloads and raises no exception flag.
__float128 toQuad(float128 a)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &a.low, 8);
    std::memcpy(bytes + 8, &a.high, 8);
    __float128 q;
    std::memcpy(&q, bytes, 16);
    return q;
}

// The inverse of toQuad, with the same low-then-high order; the two must change together.
float128 fromQuad(__float128 q)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &q, 16);
    float128 a;
    std::memcpy(&a.low, bytes, 8);
    std::memcpy(&a.high, bytes + 8, 8);
    return a;
}

// Indexed by the library's rounding mode: 0 nearest, 1 down, 2 up, 3 toward zero. A number outside
// 0 to 3 would read past the table.
const int roundingModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

// Runs `operation` in the rounding mode with cleared flags; returns the flags it raised.
template <typename Operation>
int inEnvironment(int roundingMode, Operation operation)
{
    std::fesetround(roundingModes[roundingMode]);
    std::feclearexcept(FE_ALL_EXCEPT);
    operation();
    // The flags are read before the environment is reset, since the feclearexcept below would
    // erase them. Going back to nearest keeps one case's mode out of the next.
    int raised = std::fetestexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
    std::feclearexcept(FE_ALL_EXCEPT);
    return raised & x87oracle::comparedFlags;
}

template <typename Operation>
Result<float128> binary(float128 a, float128 b, int roundingMode, Operation operation)
{
    // The volatile operands and result keep the compiler from folding the operation or moving it
    // out of the span where the mode is set.
    volatile __float128 x = toQuad(a), y = toQuad(b);
    volatile __float128 r = 0;
    int flags = inEnvironment(roundingMode, [&] { r = operation(x, y); });
    return {fromQuad(r), flags};
}

} // namespace

Result<float128> add(float128 a, float128 b, int roundingMode)
{
    return binary(a, b, roundingMode, [](__float128 x, __float128 y) { return x + y; });
}

Result<float128> sub(float128 a, float128 b, int roundingMode)
{
    return binary(a, b, roundingMode, [](__float128 x, __float128 y) { return x - y; });
}

Result<float128> mul(float128 a, float128 b, int roundingMode)
{
    return binary(a, b, roundingMode, [](__float128 x, __float128 y) { return x * y; });
}

Result<float128> div(float128 a, float128 b, int roundingMode)
{
    return binary(a, b, roundingMode, [](__float128 x, __float128 y) { return x / y; });
}

float128 rem(float128 a, float128 b)
{
    // An IEEE remainder is exact, so mode 0 serves for all callers. Taking `.value` drops the
    // flags.
    return binary(a, b, 0, [](__float128 x, __float128 y) { return remainderq(x, y); }).value;
}

float128 roundToInt(float128 a, int roundingMode)
{
    volatile __float128 x = toQuad(a);
    volatile __float128 r = 0;
    inEnvironment(roundingMode, [&] { r = rintq(x); });
    return fromQuad(r);
}

Result<int32> toInt32RoundToZero(float128 a)
{
    volatile __float128 x = toQuad(a);
    volatile int32 r = 0;
    // The cast truncates whatever the mode, so 2.75 gives 2 and -2.75 gives -2.
    int flags = inEnvironment(0, [&] { r = (int32)x; });
    return {r, flags};
}

Result<floatx80> toFloatx80(float128 a, int roundingMode)
{
    volatile __float128 x = toQuad(a);
    volatile long double r = 0;
    // The narrowing from 113 to 64 significand bits happens inside the environment, so it follows
    // the mode and leaves its flags there.
    int flags = inEnvironment(roundingMode, [&] { r = (long double)x; });
    long double value = r;
    unsigned char bytes[16] = {};
    // Ten bytes hold the value; the rest of a long double is padding.
    std::memcpy(bytes, &value, 10);
    floatx80 z;
    std::memcpy(&z.low, bytes, 8);
    std::memcpy(&z.high, bytes + 8, 2);
    return {z, flags};
}

Result<float128> fromFloatx80(floatx80 a)
{
    unsigned char bytes[16] = {};
    std::memcpy(bytes, &a.low, 8);
    std::memcpy(bytes + 8, &a.high, 2);
    long double value;
    std::memcpy(&value, bytes, sizeof value);
    volatile long double x = value;
    volatile __float128 r = 0;
    // Widening is exact, so the mode has no effect.
    int flags = inEnvironment(0, [&] { r = (__float128)x; });
    return {fromQuad(r), flags};
}

Result<float128> fromInt32(int32 a)
{
    volatile int32 x = a;
    volatile __float128 r = 0;
    // A 113-bit significand holds every int32 exactly.
    int flags = inEnvironment(0, [&] { r = (__float128)x; });
    return {fromQuad(r), flags};
}

} // namespace quadoracle
