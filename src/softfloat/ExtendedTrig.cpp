// sin, cos and tan at 80 bits as the x87 computes them: the argument reduced exactly by half
// the x87's 66-bit pi (for every |x| < 2^63), then the series of sin r and cos r for
// |r| <= pi/4 in 128-bit arithmetic, rounded once.
#include "softfloat/ExtendedKernels.h"
#include "softfloat/QuadKernelConstants.h"
#include "softfloat/QuadKernelSupport.h"

using namespace quadkernel;

namespace {

// The x87 reduces by its own pi: 66 bits of it, Q * 2^-66 with this 68-bit Q (whose last two
// bits are zero). Arguments reduced by it, rather than by pi itself, give the x87's results:
// sin(pi) is the distance from the x87's pi, and large arguments drift as on the x87.
constexpr uint64_t kX87PiHigh = 0xC;                  // Q's top four bits
constexpr uint64_t kX87PiLow = 0x90FDAA22168C234Cull; // and its low 64

struct Reduced {
    float128 r;         // |x| - n pi'/2, within pi'/4, exactly
    unsigned quadrant;  // n mod 4
};

// |x| = m * 2^(e - 63) with -1 <= e < 63, in units of 2^-67: X = m * 2^(e + 4), below 2^130.
// n = X / Q rounded to nearest (ties to even), r = (X - n Q) * 2^-67, exact in 128-bit
// floating point since |X - n Q| <= Q / 2 < 2^67.
Reduced reduce(uint64_t m, int32 e)
{
    const bits128 q = (bits128)kX87PiHigh << 64 | kX87PiLow;
    const unsigned bits = unsigned(64 + e + 4);
    bits128 remainder = 0;
    uint64_t quotient = 0;
    // Long division, one bit of X at a time from the top; the remainder stays below Q.
    for (int i = int(bits) - 1; i >= 0; --i) {
        const unsigned shift = unsigned(i) - unsigned(e + 4);
        const uint64_t bit = i >= e + 4 && shift < 64 ? (m >> shift) & 1 : 0;
        remainder = remainder << 1 | bit;
        quotient <<= 1;
        if (remainder >= q) {
            remainder -= q;
            quotient |= 1;
        }
    }
    flag negative = 0;
    const bits128 twice = remainder << 1;
    if (twice > q || (twice == q && (quotient & 1))) {
        remainder = q - remainder;
        negative = 1;
        ++quotient;
    }
    float128 r = {0, 0};
    if (remainder != 0) {
        const uint64_t high = uint64_t(remainder >> 64), low = uint64_t(remainder);
        // remainder * 2^-67 as a float128: the integer's 113-bit significand moved into place.
        const int8 zeros = high ? countLeadingZeros64(high) : int8(64 + countLeadingZeros64(low));
        const bits128 top = remainder << zeros; // leading one at bit 127
        const int32 exponent = 127 - zeros - 67;
        r = packFloat128(negative, exponent + 0x3FFF, uint64_t(top >> 79) & 0xFFFFFFFFFFFFull,
                         uint64_t(top >> 15));
    }
    return Reduced{r, unsigned(quotient & 3)};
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
    // Below pi'/4 (m * 2^(e - 63) with e < -1) no reduction is needed.
    if (e < -1)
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
    if (residuals && !isZero(a.r)) {
        // The exact sin r lies below r and cos r below 1 in magnitude; in the odd quadrants
        // the sine is the cosine's and the tangent -cos r / sin r, below 1/r.
        const Residual ofSine = same(s, a.r) ? Residual::TowardZero : Residual::None;
        const Residual ofCosine = same(c, one()) ? Residual::TowardZero : Residual::None;
        const bool odd = (a.quadrant & 1) != 0;
        residuals->sine = odd ? ofCosine : ofSine;
        residuals->cosine = odd ? ofSine : ofCosine;
        if (same(s, a.r) && same(c, one()))
            residuals->tangent = odd ? Residual::TowardZero : Residual::AwayFromZero;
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
