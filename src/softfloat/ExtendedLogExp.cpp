// log2, log2(1 + x) and 2^x - 1 at 80 bits: a table row near the argument and a short series
// in the distance from it.
#include "softfloat/ExtendedKernelArithmetic.h"
#include "softfloat/ExtendedKernelSteps.h"
#include "softfloat/ExtendedKernels.h"
#include "softfloat/SoftFloatInternals.h"

namespace kernelsteps {

floatx80 log2OnePlusSeries(floatx80 x, int8 rm)
{
    const Arithmetic a{rm};
    floatx80 s2 = a.mul(x, x);
    floatx80 acc = a.sub(x, a.div(s2, integer(2)));
    floatx80 s3 = a.mul(s2, x);
    acc = a.add(acc, a.div(s3, integer(3)));
    floatx80 s4 = a.mul(s3, x);
    acc = a.sub(acc, a.div(s4, integer(4)));
    return a.div(acc, ln2());
}

namespace {

// ln((1 + m) / (1 + a_k)) = 2 atanh(s) with s = (m - a_k) / (2 (1 + a_k) + (m - a_k)).
floatx80 log2FromRow(floatx80 m, const PointValueTable& table, int32 k, const Arithmetic& a)
{
    floatx80 d = a.sub(m, table.points[k]);
    floatx80 e = a.add(a.mul(a.add(table.points[k], one()), integer(2)), d);
    floatx80 s = a.div(d, e);
    floatx80 s2 = a.mul(s, s);
    floatx80 s3 = a.mul(s, s2);
    floatx80 acc = a.add(s, a.div(s3, integer(3)));
    floatx80 s5 = a.mul(s3, s2);
    acc = a.add(acc, a.div(s5, integer(5)));
    return a.add(table.values[k], a.mul(acc, kTwoOverLn2));
}

} // namespace

floatx80 log2OnePlusWideTable(floatx80 m, int8 rm)
{
    const Arithmetic a{rm};
    const PointValueTable& table = log2WideTables;
    int32 k = tableIndex(a.mul(a.sub(m, table.points[0]), int32_to_floatx80(500)), table.rows);
    return log2FromRow(m, table, k, a);
}

floatx80 log2OnePlusNarrowTable(floatx80 x, int8 rm)
{
    const Arithmetic a{rm};
    const PointValueTable& table = log2NarrowTables;
    floatx80 scaled = a.mul(a.sub(x, table.points[0]), int32_to_floatx80(390));
    int32 k = tableIndex(a.div(scaled, kNarrowLogWidth), table.rows);
    return log2FromRow(x, table, k, a);
}

floatx80 exp2MinusOneSeries(floatx80 x, int8 rm)
{
    const Arithmetic a{rm};
    floatx80 y = a.mul(x, ln2());
    floatx80 p = a.mul(y, a.div(y, integer(2)));
    floatx80 acc = a.add(y, p);
    for (int n = 3; n <= 7; ++n) {
        p = a.mul(p, a.div(y, integer(n)));
        acc = a.add(acc, p);
    }
    return acc;
}

floatx80 exp2MinusOneTable(floatx80 x, int8 rm)
{
    const Arithmetic a{rm};
    const PointValueTable& table = exp2Tables;
    floatx80 scaled = a.mul(a.add(x, one()), int32_to_floatx80(400));
    int32 k = tableIndex(a.div(scaled, integer(2)), table.rows);
    floatx80 y = a.mul(a.sub(x, table.points[k]), ln2());
    floatx80 acc = a.add(one(), y);
    floatx80 p = a.mul(y, a.div(y, integer(2)));
    acc = a.add(acc, p);
    for (int n = 3; n <= 6; ++n) {
        p = a.mul(p, a.div(y, integer(n)));
        acc = a.add(acc, p);
    }
    return a.sub(a.mul(table.values[k], acc), one());
}

} // namespace kernelsteps

using namespace kernelsteps;

floatx80 extendedLog2(floatx80 x, int8 rm)
{
    int32 exponent = exponentField(x);
    bits64 significand = x.low;
    if (!(significand >> 63)) {
        // A denormal or unnormal: log2 of its value, from the normalised significand.
        if (significand == 0)
            return x87ConstantTable[9];
        int32 shift = countLeadingZeros64(significand);
        significand <<= shift;
        exponent = (exponent == 0 ? 1 : exponent) - shift;
    }
    const Arithmetic a{rm};
    floatx80 e = int32_to_floatx80(exponent - 16383);
    // A power of two is its exponent exactly, +0 for 1 in every rounding mode (rounding down,
    // 1 - 1 would be -0).
    if (significand == 0x8000000000000000ull)
        return e;
    floatx80 m = a.sub(packFloatx80(signBit(x), 16383, significand), integer(1));
    floatx80 fraction = floatx80_le(absolute(m), kLogThreshold) ? log2OnePlusSeries(m, rm)
                                                                : log2OnePlusWideTable(m, rm);
    return a.add(e, fraction);
}

floatx80 extendedLog2OnePlus(floatx80 x, int8 rm)
{
    return floatx80_le(absolute(x), kLogThreshold) ? log2OnePlusSeries(x, rm)
                                                   : log2OnePlusNarrowTable(x, rm);
}

floatx80 extendedExp2MinusOne(floatx80 x, int8 rm)
{
    // 2^(+-0) - 1 is the zero itself, as on the x87; the series would make -0 into +0.
    if (exponentField(x) == 0 && x.low == 0)
        return x;
    return floatx80_lt(absolute(x), kExpThreshold) ? exp2MinusOneSeries(x, rm)
                                                   : exp2MinusOneTable(x, rm);
}

int16_t floatx80UnbiasedExponent(floatx80 x)
{
    return int16_t(exponentField(x) - 16383);
}
