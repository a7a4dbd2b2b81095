// The lookup tables of the 80-bit transcendental kernels. Every row is the 80-bit value nearest
// its formula, produced on the build machine from a wider computation (the generator in
// tests/native/softfloat) and kept in ExtendedKernelTables.cpp.
#pragma once

#include "softfloat/softfloat.h"

// A set of points with the sine and cosine of each (of the stored point).
struct TrigTableSet {
    const floatx80* points;
    const floatx80* sines;
    const floatx80* cosines;
    unsigned rows;
};

// Points a_k with a function value f(a_k) each.
struct PointValueTable {
    const floatx80* points;
    const floatx80* values;
    unsigned rows;
};

// t_k = k 2pi / 840.
extern const TrigTableSet mainTrigTables;
// Fine sets around pi and 2pi (sine), pi/2 and 3pi/2 (cosine): row 0 is the region's lower bound.
extern const TrigTableSet sinNearPiTables;
extern const TrigTableSet sinNearTwoPiTables;
extern const TrigTableSet cosNearHalfPiTables;
extern const TrigTableSet cosNearThreeHalfPiTables;
// a_k = k / 500 with log2(1 + a_k).
extern const PointValueTable log2WideTables;
// b_k = (k - 195) (2 - sqrt(2)) / 390 with log2(1 + b_k): b_0 = -(1 - sqrt(2)/2), b_195 = 0.
extern const PointValueTable log2NarrowTables;
// u_k = (k - 200) / 200 with 2^u_k.
extern const PointValueTable exp2Tables;
// atan(2^-i), i = 0..64.
constexpr unsigned kCordicAngleRows = 65;
extern const floatx80 cordicAngleTable[kCordicAngleRows];
