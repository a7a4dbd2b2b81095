// The host's long double (the x87's 80-bit format) and its x87 as the reference for the 80-bit
// kernels.
#pragma once

#include "softfloat/softfloat.h"

#include <cstring>

namespace kerneloracle {

inline long double toLong(floatx80 a)
{
    long double value = 0;
    unsigned char bytes[16] = {};
    std::memcpy(bytes, &a.low, 8);
    std::memcpy(bytes + 8, &a.high, 2);
    std::memcpy(&value, bytes, 10);
    return value;
}

inline floatx80 fromLong(long double value)
{
    unsigned char bytes[16] = {};
    std::memcpy(bytes, &value, 10);
    floatx80 a;
    std::memcpy(&a.low, bytes, 8);
    std::memcpy(&a.high, bytes + 8, 2);
    return a;
}

// The host x87's own FSIN, FCOS and FPTAN (|x| < 2^63): the trigonometric kernels reduce by the
// x87's pi as it does, which the long-double library's exactly reduced functions do not.
inline long double x87Sin(long double x)
{
    __asm__("fsin" : "+t"(x));
    return x;
}

inline long double x87Cos(long double x)
{
    __asm__("fcos" : "+t"(x));
    return x;
}

inline long double x87Tan(long double x)
{
    __asm__("fptan\n\tfstp %%st(0)" : "+t"(x));
    return x;
}

// |got - ref| <= 2^power * max(1, |ref|).
inline bool within(long double got, long double ref, int power)
{
    long double scale = ref < 0 ? -ref : ref;
    if (scale < 1)
        scale = 1;
    long double error = got - ref;
    if (error < 0)
        error = -error;
    return error <= __builtin_ldexpl(scale, power);
}

} // namespace kerneloracle
