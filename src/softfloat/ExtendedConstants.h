// The 80-bit constants of the x87 emulation: the values the constant loads give (rounded to
// nearest) with the indefinite and both infinities, and the small integers 0 to 9. The
// interpreter, the substitutes and the transcendental kernels all read these rows.
#pragma once

#include "softfloat/softfloat.h"

constexpr unsigned kX87ConstantTableRows = 10;

// 1, +0, log2(10), log2(e), pi, ln 2, log10(2), the real indefinite, +infinity, -infinity.
extern const floatx80 x87ConstantTable[kX87ConstantTableRows];
// The value an x87 constant load of row `row` gives under rounding control `rc` (0 nearest, 1
// down, 2 up, 3 toward zero): the x87 rounds its 66-bit internal constants by rc, so that
// log2(10) rounded up, and the other four rounded down or toward zero, lie one unit in the
// last place from the rows above. Other rows are exact and come back as they are.
floatx80 x87ConstantUnderRounding(unsigned row, unsigned rc);

// Row i holds the integer i exactly.
extern const floatx80 extendedIntegerConstants[10];
