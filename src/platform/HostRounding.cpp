// mtfsfi takes its value as an immediate: one instruction per mode.
#include "platform/HostRounding.h"

#include <math.h>
#include <stdint.h>

unsigned hostRoundingOfX87(unsigned roundingControl)
{
    static const unsigned kHostModes[4] = {0, 3, 2, 1};
    return kHostModes[roundingControl & 3];
}

void setHostRoundingFromX87(unsigned roundingControl)
{
    switch (hostRoundingOfX87(roundingControl)) {
    case 0:
        __asm__ __volatile__("mtfsfi 7,0" ::: "memory");
        break;
    case 1:
        __asm__ __volatile__("mtfsfi 7,1" ::: "memory");
        break;
    case 2:
        __asm__ __volatile__("mtfsfi 7,2" ::: "memory");
        break;
    default:
        __asm__ __volatile__("mtfsfi 7,3" ::: "memory");
        break;
    }
}

double roundToNearestEven(double value)
{
    constexpr double kTwoTo52 = 4503599627370496.0;
    if (!(fabs(value) < kTwoTo52))
        return value;
    // Below 2^52 the conversions are exact and truncate whatever the mode, and so is the
    // difference: the value lies in [floor, floor + 1).
    int64_t below = int64_t(value);
    if (double(below) > value)
        --below;
    const double fraction = value - double(below);
    int64_t nearest = below;
    if (fraction > 0.5 || (fraction == 0.5 && (below & 1) != 0))
        ++nearest;
    const double result = double(nearest);
    return result == 0.0 ? copysign(0.0, value) : result;
}
