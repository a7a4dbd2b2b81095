// Comparisons of 80-bit values: quiet and signalling forms; unordered operands compare false.
#include "softfloat/SoftFloatNaN.h"

namespace {

enum class Order { Less, Equal, Greater, Unordered };

// Orders two operands; invalid encodings are unordered. Raises invalid for every NaN or invalid
// encoding when `signalling`, else only for signalling NaNs and invalid encodings.
Order compareFloatx80(floatx80 a, floatx80 b, bool signalling)
{
    Floatx80Class aClass = classifyFloatx80(a);
    Floatx80Class bClass = classifyFloatx80(b);
    if (aClass == Floatx80Class::Invalid || bClass == Floatx80Class::Invalid
        || aClass == Floatx80Class::NaN || bClass == Floatx80Class::NaN) {
        if (signalling || aClass == Floatx80Class::Invalid || bClass == Floatx80Class::Invalid
            || floatx80_is_signaling_nan(a) || floatx80_is_signaling_nan(b)) {
            float_raise(float_flag_invalid);
        }
        return Order::Unordered;
    }
    if (aClass == Floatx80Class::Zero && bClass == Floatx80Class::Zero) {
        return Order::Equal;
    }
    flag aSign = extractFloatx80Sign(a);
    flag bSign = extractFloatx80Sign(b);
    if (aClass == Floatx80Class::Zero) {
        return bSign ? Order::Greater : Order::Less;
    }
    if (bClass == Floatx80Class::Zero) {
        return aSign ? Order::Less : Order::Greater;
    }
    if (aSign != bSign) {
        return aSign ? Order::Less : Order::Greater;
    }
    // Same sign: compare magnitudes on normalised exponents, so that pseudo-denormals meet the
    // normals of equal value.
    UnpackedFloatx80 ua = unpackFiniteFloatx80(a);
    UnpackedFloatx80 ub = unpackFiniteFloatx80(b);
    if (ua.exp == ub.exp && ua.sig == ub.sig) {
        return Order::Equal;
    }
    flag aMagnitudeLess = ua.exp < ub.exp || (ua.exp == ub.exp && ua.sig < ub.sig);
    return (aMagnitudeLess != aSign) ? Order::Less : Order::Greater;
}

} // namespace

flag floatx80_eq(floatx80 a, floatx80 b)
{
    return compareFloatx80(a, b, false) == Order::Equal;
}

flag floatx80_le(floatx80 a, floatx80 b)
{
    Order order = compareFloatx80(a, b, true);
    return order == Order::Less || order == Order::Equal;
}

flag floatx80_lt(floatx80 a, floatx80 b)
{
    return compareFloatx80(a, b, true) == Order::Less;
}

flag floatx80_eq_signaling(floatx80 a, floatx80 b)
{
    return compareFloatx80(a, b, true) == Order::Equal;
}

flag floatx80_le_quiet(floatx80 a, floatx80 b)
{
    Order order = compareFloatx80(a, b, false);
    return order == Order::Less || order == Order::Equal;
}

flag floatx80_lt_quiet(floatx80 a, floatx80 b)
{
    return compareFloatx80(a, b, false) == Order::Less;
}
