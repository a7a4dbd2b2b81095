// The steps of the 80-bit transcendental kernels, exposed so that tests can reach each table
// region and series on its own.
#pragma once

#include "softfloat/ExtendedKernelTables.h"

namespace kernelsteps {

// Region bounds of the fine trigonometric sets and the switch points of the series.
extern const floatx80 kLowerNearPi, kUpperNearPi, kWidthNearPi;
extern const floatx80 kLowerNearTwoPi, kUpperNearTwoPi;
extern const floatx80 kLowerNearHalfPi, kUpperNearHalfPi, kWidthNearHalfPi;
extern const floatx80 kLowerNearThreeHalfPi, kUpperNearThreeHalfPi;
extern const floatx80 kLogThreshold, kExpThreshold, kNarrowLogWidth, kAtanSeriesThreshold;
extern const floatx80 kTwoOverLn2, kHalfPi;
extern const float128 kTwoPiQuad;

floatx80 log2OnePlusSeries(floatx80 x, int8 rm);
floatx80 log2OnePlusWideTable(floatx80 m, int8 rm);
floatx80 log2OnePlusNarrowTable(floatx80 x, int8 rm);
floatx80 exp2MinusOneSeries(floatx80 x, int8 rm);
floatx80 exp2MinusOneTable(floatx80 x, int8 rm);
// r receives |x| mod 2pi (0 <= r < 2pi), k the row of mainTrigTables below it; returns r - t_k.
floatx80 reduceModTwoPi(floatx80 x, int8 rm, floatx80* r, int32* k);
floatx80 sinByRegion(floatx80 x, floatx80 d, floatx80 r, int32 k, int8 rm);
floatx80 cosByRegion(floatx80 d, floatx80 r, int32 k, int8 rm);
floatx80 sinFromTable(floatx80 x, floatx80 d, const TrigTableSet& set, int32 k, int8 rm);
floatx80 cosFromTable(floatx80 d, const TrigTableSet& set, int32 k, int8 rm);
floatx80 atanCordic(floatx80 x, floatx80 y, floatx80 q, int8 rm);

} // namespace kernelsteps
