// sin, cos and tan at 80 bits: the argument reduced modulo 2pi in 128-bit arithmetic, a table row
// below it (a finer set where the result is near zero) and the series of sin d and cos d.
#include "softfloat/ExtendedKernelArithmetic.h"
#include "softfloat/ExtendedKernelSteps.h"
#include "softfloat/ExtendedKernels.h"

namespace kernelsteps {

floatx80 reduceModTwoPi(floatx80 x, int8 rm, floatx80* r, int32* k)
{
    float128 reduced = float128_rem(floatx80_to_float128(absolute(x)), kTwoPiQuad, rm);
    if (reduced.high >> 63)
        reduced = float128_add(reduced, kTwoPiQuad, rm);
    *r = float128_to_floatx80(reduced, rm);
    float128 scaled = float128_div(float128_mul(reduced, int32_to_float128(840), rm), kTwoPiQuad, rm);
    int32 row = float128_to_int32_round_to_zero(scaled);
    // A remainder that rounds up to 2pi itself stays in the last row.
    *k = row < 0 ? 0 : row >= int32(mainTrigTables.rows) ? int32(mainTrigTables.rows) - 1 : row;
    return floatx80_sub(*r, mainTrigTables.points[*k], rm);
}

namespace {

// The terms d^n / n! for n = 2..7, each from the one before.
struct Terms {
    floatx80 p[8];
};

Terms seriesTerms(floatx80 d, const Arithmetic& a)
{
    Terms t;
    t.p[2] = a.mul(d, a.div(d, integer(2)));
    for (int n = 3; n <= 7; ++n)
        t.p[n] = a.mul(t.p[n - 1], a.div(d, integer(n)));
    return t;
}

// Row j of a fine set: the integer part of (r - lower) rows / width.
int32 fineRow(floatx80 r, floatx80 lower, floatx80 width, const TrigTableSet& set, const Arithmetic& a)
{
    floatx80 scaled = a.mul(a.sub(r, lower), int32_to_floatx80(int32(set.rows)));
    return tableIndex(a.div(scaled, width), int32(set.rows));
}

bool strictlyInside(floatx80 r, floatx80 lower, floatx80 upper)
{
    return !floatx80_le(r, lower) && floatx80_lt(r, upper);
}

} // namespace

floatx80 sinFromTable(floatx80 x, floatx80 d, const TrigTableSet& set, int32 k, int8 rm)
{
    const Arithmetic a{rm};
    Terms t = seriesTerms(d, a);
    // The additions interleave as the terms come: cos d, then sin d, then cos d ...
    floatx80 c = a.sub(one(), t.p[2]);
    floatx80 s = a.sub(d, t.p[3]);
    c = a.add(c, t.p[4]);
    s = a.add(s, t.p[5]);
    c = a.sub(c, t.p[6]);
    s = a.sub(s, t.p[7]);
    floatx80 result = a.add(a.mul(set.sines[k], c), a.mul(set.cosines[k], s));
    return signBit(x) ? negated(result) : result;
}

floatx80 cosFromTable(floatx80 d, const TrigTableSet& set, int32 k, int8 rm)
{
    const Arithmetic a{rm};
    Terms t = seriesTerms(d, a);
    // ms is -sin d.
    floatx80 c = a.sub(one(), t.p[2]);
    floatx80 ms = a.add(negated(absolute(d)), t.p[3]);
    c = a.add(c, t.p[4]);
    ms = a.sub(ms, t.p[5]);
    c = a.sub(c, t.p[6]);
    ms = a.add(ms, t.p[7]);
    return a.add(a.mul(set.sines[k], ms), a.mul(set.cosines[k], c));
}

floatx80 sinByRegion(floatx80 x, floatx80 d, floatx80 r, int32 k, int8 rm)
{
    const Arithmetic a{rm};
    const TrigTableSet* set = nullptr;
    floatx80 lower;
    if (strictlyInside(r, kLowerNearPi, kUpperNearPi)) {
        set = &sinNearPiTables;
        lower = kLowerNearPi;
    } else if (strictlyInside(r, kLowerNearTwoPi, kUpperNearTwoPi)) {
        set = &sinNearTwoPiTables;
        lower = kLowerNearTwoPi;
    }
    if (!set)
        return sinFromTable(x, d, mainTrigTables, k, rm);
    int32 j = fineRow(r, lower, kWidthNearPi, *set, a);
    return sinFromTable(x, a.sub(r, set->points[j]), *set, j, rm);
}

floatx80 cosByRegion(floatx80 d, floatx80 r, int32 k, int8 rm)
{
    const Arithmetic a{rm};
    const TrigTableSet* set = nullptr;
    floatx80 lower;
    if (strictlyInside(r, kLowerNearHalfPi, kUpperNearHalfPi)) {
        set = &cosNearHalfPiTables;
        lower = kLowerNearHalfPi;
    } else if (strictlyInside(r, kLowerNearThreeHalfPi, kUpperNearThreeHalfPi)) {
        set = &cosNearThreeHalfPiTables;
        lower = kLowerNearThreeHalfPi;
    }
    if (!set)
        return cosFromTable(d, mainTrigTables, k, rm);
    int32 j = fineRow(r, lower, kWidthNearHalfPi, *set, a);
    return cosFromTable(a.sub(r, set->points[j]), *set, j, rm);
}

} // namespace kernelsteps

using namespace kernelsteps;

floatx80 extendedSin(floatx80 x, int8 rm)
{
    floatx80 r;
    int32 k;
    floatx80 d = reduceModTwoPi(x, rm, &r, &k);
    return sinByRegion(x, d, r, k, rm);
}

floatx80 extendedCos(floatx80 x, int8 rm)
{
    floatx80 r;
    int32 k;
    floatx80 d = reduceModTwoPi(x, rm, &r, &k);
    return cosByRegion(d, r, k, rm);
}

void extendedSinCos(floatx80 x, floatx80* sine, floatx80* cosine, int8 rm)
{
    floatx80 r;
    int32 k;
    floatx80 d = reduceModTwoPi(x, rm, &r, &k);
    *sine = sinByRegion(x, d, r, k, rm);
    *cosine = cosByRegion(d, r, k, rm);
}

floatx80 extendedTan(floatx80 x, int8 rm)
{
    floatx80 sine, cosine;
    extendedSinCos(x, &sine, &cosine, rm);
    return floatx80_div(sine, cosine, rm);
}
