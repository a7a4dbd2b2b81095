// c - a * b on 128-bit values with one rounding: the 226-bit product is kept whole, and the
// addend aligned with it loses only bits that a sticky bit stands for.
#include "softfloat/SoftFloatNaN.h"
#include "softfloat/X87Remainder.h"

namespace {

// A 256-bit magnitude, most significant word first.
struct Wide {
    bits64 w[4];
};

int leadingZeros(const Wide& v)
{
    for (int i = 0; i < 4; ++i)
        if (v.w[i])
            return 64 * i + countLeadingZeros64(v.w[i]);
    return 256;
}

Wide shiftLeft(const Wide& v, int n)
{
    Wide r{};
    for (int i = 0; i < 4; ++i) {
        int from = i + n / 64, bit = n % 64;
        bits64 high = from < 4 ? v.w[from] : 0, low = from + 1 < 4 ? v.w[from + 1] : 0;
        r.w[i] = bit ? (high << bit) | (low >> (64 - bit)) : high;
    }
    return r;
}

// Shifted right with the bits shifted out ORed into bit 0.
Wide shiftRightJamming(const Wide& v, int n)
{
    if (n <= 0)
        return v;
    if (n >= 256) {
        bool any = v.w[0] | v.w[1] | v.w[2] | v.w[3];
        return Wide{{0, 0, 0, bits64(any)}};
    }
    Wide r{};
    bool lost = false;
    for (int i = 0; i < 4; ++i) {
        int from = i - n / 64, bit = n % 64;
        bits64 high = from - 1 >= 0 ? v.w[from - 1] : 0, low = from >= 0 ? v.w[from] : 0;
        r.w[i] = bit ? (low >> bit) | (high << (64 - bit)) : low;
    }
    Wide back = shiftLeft(r, n);
    for (int i = 0; i < 4; ++i)
        lost |= back.w[i] != v.w[i];
    r.w[3] |= bits64(lost);
    return r;
}

int compare(const Wide& a, const Wide& b)
{
    for (int i = 0; i < 4; ++i)
        if (a.w[i] != b.w[i])
            return a.w[i] < b.w[i] ? -1 : 1;
    return 0;
}

Wide subtract(const Wide& a, const Wide& b)
{
    Wide r{};
    bits64 borrow = 0;
    for (int i = 3; i >= 0; --i) {
        bits64 d = a.w[i] - b.w[i];
        bits64 nextBorrow = (a.w[i] < b.w[i]) || (d < borrow);
        r.w[i] = d - borrow;
        borrow = nextBorrow;
    }
    return r;
}

// A normalised magnitude: leading one at bit 255, value w * 2^(exp - 16383 - 255).
struct Term {
    int32 exp;
    Wide sig;
};

Term normalisedTerm(int32 exp, const Wide& sig)
{
    int zeros = leadingZeros(sig);
    return Term{exp - zeros, shiftLeft(sig, zeros)};
}

} // namespace

float128 float128MulSub(float128 c, float128 a, float128 b, int8 rm)
{
    Float128Class cc = classifyFloat128(c), ac = classifyFloat128(a), bc = classifyFloat128(b);
    if (cc == Float128Class::NaN || ac == Float128Class::NaN || bc == Float128Class::NaN ||
        cc == Float128Class::Infinity || ac == Float128Class::Infinity || bc == Float128Class::Infinity) {
        float128 absA = {a.high & ~(1ull << 63), a.low}, absB = {b.high & ~(1ull << 63), b.low};
        float128 absC = {c.high & ~(1ull << 63), c.low};
        float128 r = float128_sub(absC, float128_mul(absA, absB, rm), rm);
        r.high ^= c.high & (1ull << 63);
        return r;
    }
    flag cSign = extractFloat128Sign(c);
    if (ac == Float128Class::Zero || bc == Float128Class::Zero)
        return c;
    UnpackedFloat128 ua = unpackFiniteFloat128(a), ub = unpackFiniteFloat128(b);
    // The product of two 113-bit significands (hidden bits at 112) has its top bit at 224 or 225:
    // as a term its value is P * 2^(expA + expB - 2 * 16383 - 224).
    bits64 p[4];
    mul128To256(bits64(ua.sig >> 64), bits64(ua.sig), bits64(ub.sig >> 64), bits64(ub.sig),
                &p[0], &p[1], &p[2], &p[3]);
    Term product = normalisedTerm(ua.exp + ub.exp - 16383 + 31, Wide{{p[0], p[1], p[2], p[3]}});
    if (cc == Float128Class::Zero) {
        Wide s = product.sig;
        bits64 sticky = (s.w[2] << 49) | s.w[3];
        return roundAndPackFloat128(!cSign, product.exp - 1, s.w[0] >> 15, (s.w[0] << 49) | (s.w[1] >> 15),
                                    (s.w[1] << 49) | (s.w[2] >> 15) | (sticky != 0), rm);
    }
    UnpackedFloat128 uc = unpackFiniteFloat128(c);
    Term addend = normalisedTerm(uc.exp + 15, Wide{{bits64(uc.sig >> 64), bits64(uc.sig), 0, 0}});
    // One bit of headroom, then the smaller term aligned to the larger exponent.
    product.sig = shiftRightJamming(product.sig, 1);
    addend.sig = shiftRightJamming(addend.sig, 1);
    int32 exp = product.exp > addend.exp ? product.exp : addend.exp;
    product.sig = shiftRightJamming(product.sig, exp - product.exp);
    addend.sig = shiftRightJamming(addend.sig, exp - addend.exp);
    int order = compare(addend.sig, product.sig);
    if (order == 0)
        return packFloat128(rm == float_round_down, 0, 0, 0);
    flag sign = order > 0 ? cSign : !cSign;
    Term difference = normalisedTerm(exp + 1, order > 0 ? subtract(addend.sig, product.sig)
                                                        : subtract(product.sig, addend.sig));
    const Wide& s = difference.sig;
    // Hidden bit at bit 48 of the first word: the top 113 bits, then 64 rounding bits and sticky.
    bits64 sticky = (s.w[2] << 49) | s.w[3];
    return roundAndPackFloat128(sign, difference.exp - 1, s.w[0] >> 15, (s.w[0] << 49) | (s.w[1] >> 15),
                                (s.w[1] << 49) | (s.w[2] >> 15) | bits64(sticky != 0), rm);
}
