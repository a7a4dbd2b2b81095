// The host rounding mode set without the C library, and rounding to the nearest even integer in
// any mode.
#include "platform/HostRounding.h"

#include <gtest/gtest.h>

#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

namespace {

uint64_t bitsOf(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(HostRounding, EachX87ControlSetsTheMatchingHostMode)
{
    const int expected[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    volatile double one = 1.0, three = 3.0;
    double third[4];
    for (unsigned rc = 0; rc < 4; ++rc) {
        setHostRoundingFromX87(rc);
        EXPECT_EQ(fegetround(), expected[rc]) << rc;
        third[rc] = one / three;
    }
    setHostRoundingFromX87(0);
    EXPECT_EQ(fegetround(), FE_TONEAREST);
    // 1/3 lies between two doubles: down and toward zero give the lower, up the upper one.
    EXPECT_LT(third[1], third[2]);
    EXPECT_EQ(third[1], third[3]);
    EXPECT_TRUE(third[0] == third[1] || third[0] == third[2]);
}

TEST(HostRounding, NearestEvenAgreesWithRintInEveryMode)
{
    const double values[] = {0.0,   -0.0,  0.3,   -0.3,  0.5,        -0.5,       1.5,
                             2.5,   -2.5,  -1.5,  3.4999, 1e15 + 0.5, -1e15 - 0.5, 4503599627370495.5,
                             4503599627370496.0, 1e300, -1e300, INFINITY, -INFINITY,
                             123456.75, -7.5};
    for (unsigned rc = 0; rc < 4; ++rc) {
        for (double value : values) {
            fesetround(FE_TONEAREST);
            const double oracle = rint(value);
            setHostRoundingFromX87(rc);
            const double got = roundToNearestEven(value);
            EXPECT_EQ(bitsOf(got), bitsOf(oracle)) << value << " rc " << rc;
        }
    }
    fesetround(FE_TONEAREST);
    EXPECT_TRUE(isnan(roundToNearestEven(NAN)));
}

} // namespace
