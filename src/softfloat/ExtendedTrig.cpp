// sin, cos and tan at 80 bits: the argument reduced by pi/2 with 384 bits of 2/pi (exact for
// every |x| < 2^63), then the series of sin r and cos r for |r| <= pi/4 in 128-bit arithmetic,
// rounded once.
#include "softfloat/ExtendedKernels.h"
#include "softfloat/QuadKernelConstants.h"
#include "softfloat/QuadKernelSupport.h"

using namespace quadkernel;

namespace {

// The significand of pi/4 (and pi/2), rounded down.
constexpr uint64_t kQuarterPiSignificand = 0xC90FDAA22168C234ull;

struct Reduced {
    float128 r;         // |x| - n pi/2, in [-pi/4, pi/4]
    unsigned quadrant;  // n mod 4
};

// 448-bit unsigned integers, most significant word first.
struct Wide {
    uint64_t w[7];
};

Wide timesTwoOverPi(uint64_t m)
{
    Wide p{};
    for (int i = int(kTwoOverPiWords) - 1; i >= 0; --i) {
        const bits128 product = (bits128)m * kTwoOverPiBits[i];
        // Word i of the factor lands in words i and i + 1 of the 7-word product.
        bits128 low = (bits128)p.w[i + 1] + (uint64_t)product;
        p.w[i + 1] = (uint64_t)low;
        bits128 high = (bits128)p.w[i] + (uint64_t)(product >> 64) + (uint64_t)(low >> 64);
        p.w[i] = (uint64_t)high;
        // A carry out of word i runs up the words above.
        for (int k = i - 1; k >= 0 && (high >> 64); --k) {
            high = (bits128)p.w[k] + 1;
            p.w[k] = (uint64_t)high;
        }
    }
    return p;
}

Wide shiftedLeft(const Wide& a, unsigned n)
{
    Wide r{};
    const unsigned words = n / 64, bits = n % 64;
    for (unsigned i = 0; i < 7; ++i) {
        const unsigned from = i + words;
        if (from >= 7)
            break;
        r.w[i] = a.w[from] << bits;
        if (bits && from + 1 < 7)
            r.w[i] |= a.w[from + 1] >> (64 - bits);
    }
    return r;
}

Wide negatedWide(const Wide& a)
{
    Wide r{};
    bool carry = true;
    for (int i = 6; i >= 0; --i) {
        r.w[i] = ~a.w[i] + (carry ? 1 : 0);
        carry = carry && r.w[i] == 0;
    }
    return r;
}

// |x| >= pi/4 with x = m * 2^(e - 63): x * 2/pi = m * bits * 2^(e - 63 - 384), whose fraction
// starts (447 - e) bits up the 448-bit product.
Reduced reduce(uint64_t m, int32 e)
{
    const Wide product = timesTwoOverPi(m);
    const unsigned fractionBits = unsigned(447 - e);
    // n mod 4 from the two bits above the point, then the fraction moved to the top.
    unsigned quadrant = 0;
    for (unsigned b = 0; b < 2; ++b) {
        const unsigned bit = fractionBits + b;
        if (bit < 448 && ((product.w[6 - bit / 64] >> (bit % 64)) & 1))
            quadrant |= 1u << b;
    }
    Wide fraction = shiftedLeft(product, 448 - fractionBits);
    flag negative = 0;
    if (fraction.w[0] >> 63) {
        // Past one half: the distance to the next multiple, below it.
        fraction = negatedWide(fraction);
        negative = 1;
        ++quadrant;
    }
    unsigned lead = 0;
    while (lead < 6 && fraction.w[lead] == 0)
        ++lead;
    const int8 zeros = countLeadingZeros64(fraction.w[lead]);
    const Wide top = shiftedLeft(fraction, unsigned(64 * lead + zeros));
    // The 128 bits from the leading one: value = top * 2^-(64 lead + zeros + 128).
    const int32 k = -(64 * int32(lead) + zeros + 128);
    float128 f = normalizeRoundAndPackFloat128(negative, k + 0x3FFF + 111, top.w[0], top.w[1], kNearest);
    return Reduced{mul(f, kHalfPi), quadrant & 3};
}

Reduced reduceArgument(floatx80 x)
{
    const floatx80 ax = {x.low, bits16(x.high & 0x7FFF)};
    if (ax.low == 0)
        return Reduced{exactValue(ax), 0};
    // The significand normalised (a denormal or unnormal is taken by its value).
    uint64_t m = ax.low;
    const int8 shift = countLeadingZeros64(m);
    m <<= shift;
    const int32 e = (ax.high == 0 ? 1 : int32(ax.high)) - 16383 - shift;
    // Below pi/4 (2^-1 * 1.5707...) no reduction is needed.
    if (e < -1 || (e == -1 && m < kQuarterPiSignificand))
        return Reduced{exactValue(ax), 0};
    return reduce(m, e);
}

// The Taylor coefficients in r^2: (-1)^k / (2k + 1)! for sin r / r and (-1)^k / (2k)! for
// cos r, as far as (pi/4)^(2k) / (2k)! stays above 2^-116.
struct TrigSeries {
    float128 sine[16];
    float128 cosine[17];
};

const TrigSeries& trigSeries()
{
    static const TrigSeries series = [] {
        TrigSeries t;
        for (unsigned k = 0; k < 16; ++k)
            t.sine[k] = (k & 1) ? negated(kReciprocalFactorial[2 * k]) : kReciprocalFactorial[2 * k];
        t.cosine[0] = one();
        for (unsigned k = 1; k < 17; ++k)
            t.cosine[k] = (k & 1) ? negated(kReciprocalFactorial[2 * k - 1]) : kReciprocalFactorial[2 * k - 1];
        return t;
    }();
    return series;
}

float128 sineSeries(float128 r) { return mul(r, polynomial(trigSeries().sine, 16, mul(r, r))); }
float128 cosineSeries(float128 r) { return polynomial(trigSeries().cosine, 17, mul(r, r)); }

// sin |x| and cos |x| from the reduced argument. Where the series leave a tiny r itself (or 1),
// the exact sine lies below r, the cosine below 1 and the tangent above r.
struct Residuals {
    Residual sine = Residual::None, cosine = Residual::None, tangent = Residual::None;
};

void sineAndCosine(const Reduced& a, float128* sine, float128* cosine, Residuals* residuals = nullptr)
{
    const float128 s = sineSeries(a.r), c = cosineSeries(a.r);
    if (residuals && a.quadrant == 0 && !isZero(a.r)) {
        if (same(s, a.r))
            residuals->sine = Residual::TowardZero;
        if (same(c, one()))
            residuals->cosine = Residual::TowardZero;
        if (same(s, a.r) && same(c, one()))
            residuals->tangent = Residual::AwayFromZero;
    }
    switch (a.quadrant) {
    case 0:
        *sine = s;
        *cosine = c;
        break;
    case 1:
        *sine = c;
        *cosine = negated(s);
        break;
    case 2:
        *sine = negated(s);
        *cosine = negated(c);
        break;
    default:
        *sine = negated(c);
        *cosine = s;
        break;
    }
}

bool negativeX(floatx80 x) { return (x.high & 0x8000) != 0; }

} // namespace

floatx80 extendedSin(floatx80 x, int8 rm)
{
    Rounding rounding;
    float128 s, c;
    Residuals residuals;
    sineAndCosine(reduceArgument(x), &s, &c, &residuals);
    return rounding.finish(negativeX(x) ? negated(s) : s, 0, rm, residuals.sine);
}

floatx80 extendedCos(floatx80 x, int8 rm)
{
    Rounding rounding;
    float128 s, c;
    Residuals residuals;
    sineAndCosine(reduceArgument(x), &s, &c, &residuals);
    return rounding.finish(c, 0, rm, residuals.cosine);
}

void extendedSinCos(floatx80 x, floatx80* sine, floatx80* cosine, int8 rm)
{
    Rounding rounding;
    float128 s, c;
    Residuals residuals;
    sineAndCosine(reduceArgument(x), &s, &c, &residuals);
    *cosine = rounding.finish(c, 0, rm, residuals.cosine);
    Rounding second; // keeps the cosine's flags
    *sine = second.finish(negativeX(x) ? negated(s) : s, 0, rm, residuals.sine);
}

floatx80 extendedTan(floatx80 x, int8 rm)
{
    Rounding rounding;
    float128 s, c;
    Residuals residuals;
    sineAndCosine(reduceArgument(x), &s, &c, &residuals);
    const float128 t = div(s, c);
    return rounding.finish(negativeX(x) ? negated(t) : t, 0, rm, residuals.tangent);
}
