// STAND-IN bodies of the 80-bit transcendental kernels, until the table-driven kernels come:
// weak, so that the real ones replace them. They evaluate the host's long double functions on
// the value split into two doubles and round the sum once into 80 bits.
#include "interpreter/Sx86/X87KernelStandIns.h"

#include <math.h>
#include <string.h>

namespace {

double asDouble(float64 bits)
{
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

float64 bitsOf(double value)
{
    float64 bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

long double widen(floatx80 x)
{
    float64 high = floatx80_to_float64(x, float_round_nearest_even);
    floatx80 rest = floatx80_sub(x, float64_to_floatx80(high), float_round_nearest_even);
    return (long double)asDouble(high) +
           (long double)asDouble(floatx80_to_float64(rest, float_round_nearest_even));
}

floatx80 narrow(long double value, int8 rm)
{
    double high = double(value);
    double low = double(value - (long double)high);
    return floatx80_add(float64_to_floatx80(bitsOf(high)), float64_to_floatx80(bitsOf(low)), rm);
}

} // namespace

__attribute__((weak)) floatx80 extendedLog2(floatx80 x, int8 rm)
{
    return narrow(log2l(widen(x)), rm);
}

__attribute__((weak)) floatx80 extendedLog2OnePlus(floatx80 x, int8 rm)
{
    return narrow(log1pl(widen(x)) / logl(2.0L), rm);
}

__attribute__((weak)) floatx80 extendedExp2MinusOne(floatx80 x, int8 rm)
{
    return narrow(expm1l(widen(x) * logl(2.0L)), rm);
}

__attribute__((weak)) floatx80 extendedSin(floatx80 x, int8 rm)
{
    return narrow(sinl(widen(x)), rm);
}

__attribute__((weak)) floatx80 extendedCos(floatx80 x, int8 rm)
{
    return narrow(cosl(widen(x)), rm);
}

__attribute__((weak)) void extendedSinCos(floatx80 x, floatx80* sine, floatx80* cosine, int8 rm)
{
    *sine = extendedSin(x, rm);
    *cosine = extendedCos(x, rm);
}

__attribute__((weak)) floatx80 extendedTan(floatx80 x, int8 rm)
{
    return narrow(tanl(widen(x)), rm);
}

__attribute__((weak)) floatx80 extendedAtan(floatx80 x, floatx80 y, int8 rm)
{
    return narrow(atan2l(widen(y), widen(x)), rm);
}
