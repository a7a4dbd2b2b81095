// The region bounds and switch points of the 80-bit kernels. The bounds are doubles widened to
// 80 bits (and pi plus those doubles, rounded to nearest), the widths the doubles' differences.
#include "softfloat/ExtendedKernelSteps.h"

namespace kernelsteps {

const floatx80 kLowerNearPi = {0xC8FDF3B645A1C800ull, 0x4000};          // 3.1405
const floatx80 kUpperNearPi = {0xC921D53CDDD6E000ull, 0x4000};          // 3.14269
const floatx80 kWidthNearPi = {0x8F861A60D4600000ull, 0x3FF6};          // 3.14269 - 3.1405
const floatx80 kLowerNearTwoPi = {0xC906E72C3385451Aull, 0x4001};       // pi + 3.1405
const floatx80 kUpperNearTwoPi = {0xC918D7EF7F9FD11Aull, 0x4001};       // pi + 3.14269
const floatx80 kLowerNearHalfPi = {0xC8EBEDFA43FE6000ull, 0x3FFF};      // 1.5697
const floatx80 kUpperNearHalfPi = {0xC93404EA4A8C1800ull, 0x3FFF};      // 1.5719
const floatx80 kWidthNearHalfPi = {0x902DE00D1B700000ull, 0x3FF6};      // 1.5719 - 1.5697
const floatx80 kLowerNearThreeHalfPi = {0x96C2E8CFA1B3F91Aull, 0x4001}; // pi + 1.5697
const floatx80 kUpperNearThreeHalfPi = {0x96D4EE8BA357671Aull, 0x4001}; // pi + 1.5719
const floatx80 kLogThreshold = {0xD1B71758E2196800ull, 0x3FF0};         // the double 5e-5
const floatx80 kExpThreshold = {0xD1B71758E2196800ull, 0x3FF1};         // the double 1e-4
const floatx80 kNarrowLogWidth = {0x95F619980C4336F8ull, 0x3FFE};       // 2 - sqrt(2)
const floatx80 kAtanSeriesThreshold = {0x8000000000000000ull, 0x3FF9};  // 1/64
const floatx80 kTwoOverLn2 = {0xB8AA3B295C17F0BCull, 0x4000};
const floatx80 kHalfPi = {0xC90FDAA22168C235ull, 0x3FFF};
const float128 kTwoPiQuad = {0x4001921FB54442D1ull, 0x8469898CC51701B8ull};

} // namespace kernelsteps
