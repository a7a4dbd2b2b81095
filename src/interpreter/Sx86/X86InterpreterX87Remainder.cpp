// FPREM and FPREM1: the partial remainder with its quotient bits in C0, C3 and C1. The
// quotient is computed exactly from the significands, and the remainder itself is exact.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X87Values.h"

namespace {

struct Unpacked {
    uint64_t significand; // integer bit set
    int32_t exponent;     // the exponent field, below 1 for a denormal
};

Unpacked normalised(floatx80 v)
{
    Unpacked u{v.low, int32_t(v.high & x87::kExponentMask)};
    if (u.exponent == 0)
        u.exponent = 1;
    while (u.significand && !(u.significand & x87::kIntegerBit)) {
        u.significand <<= 1;
        --u.exponent;
    }
    return u;
}

// The quotient |a| / |b| rounded toward zero or to nearest even, for exponent differences
// of at most 63 (so that it fits 64 bits).
uint64_t exactQuotient(Unpacked a, Unpacked b, bool nearest)
{
    int32_t diff = a.exponent - b.exponent;
    if (diff < 0) {
        if (!nearest || diff < -1)
            return 0;
        return a.significand > b.significand ? 1 : 0; // a half exactly rounds to 0, even
    }
    unsigned __int128 dividend = (unsigned __int128)a.significand << diff;
    uint64_t q = uint64_t(dividend / b.significand);
    unsigned __int128 rest = dividend % b.significand;
    if (nearest && (rest * 2 > b.significand || (rest * 2 == b.significand && (q & 1))))
        ++q;
    return q;
}

// The dividend minus the truncated quotient times the divisor; exact, as |result| < |b|.
floatx80 truncatedRemainder(floatx80 a, floatx80 b)
{
    floatx80 r = floatx80_rem(a, b, float_round_nearest_even);
    if (x87::isZero(r) || x87::negative(r) == x87::negative(a))
        return x87::isZero(r) ? x87::withSign(r, x87::negative(a)) : r;
    return floatx80_add(r, x87::withSign(b, x87::negative(a)), float_round_nearest_even);
}

} // namespace

floatx80 X86Interpreter::interpreterFprem(floatx80 st0, floatx80 st1, bool isFprem1)
{
    x87::Class c0 = x87::classify(st0), c1 = x87::classify(st1);
    if (c0 == x87::Class::NaN || c1 == x87::Class::NaN) {
        writeSlot(REG_FPC2, 0);
        return x87::propagateNaN(st0, st1);
    }
    if (c1 == x87::Class::Zero || x87::isInfinity(st0)) {
        writeSlot(REG_FPC2, 0);
        return x87::kExtendedIndefinite;
    }
    if (x87::isInfinity(st1) || c0 == x87::Class::Zero) {
        setX87ConditionCodes(0, 0, 0, 0);
        return st0;
    }
    Unpacked a = normalised(st0), b = normalised(st1);
    int32_t diff = a.exponent - b.exponent;
    if (diff <= 63) {
        uint64_t q = exactQuotient(a, b, isFprem1);
        setX87ConditionCodes((q >> 1) & 1, 0, q & 1, (q >> 2) & 1);
        floatx80 divisor = x87::withSign(st1, false);
        return isFprem1 ? floatx80_rem(st0, divisor, float_round_nearest_even)
                        : truncatedRemainder(st0, divisor);
    }
    // One partial step by the divisor scaled by 2^k, leaving 32 to 63 bits of quotient.
    bool denormalDivisor = c1 == x87::Class::Denormal;
    int32_t k = denormalDivisor ? diff - 35 : (diff & ~31) - 32;
    if (b.exponent + k < 1)
        k = 1 - b.exponent;
    floatx80 scaled = {b.significand, uint16_t(b.exponent + k)};
    writeSlot(REG_FPC2, 1);
    return truncatedRemainder(st0, scaled);
}

void X86Interpreter::decode_fprem(uint8_t) { x87Remainder(false); }
void X86Interpreter::decode_fprem1(uint8_t) { x87Remainder(true); }

void X86Interpreter::x87Remainder(bool isFprem1)
{
    useTopOperands();
    if (x87Extended()) {
        floatx80 x = getOperandFP<floatx80>(0);
        floatx80 y = getOperandFP<floatx80>(1);
        writeTopExtended(interpreterFprem(x, y, isFprem1));
        return;
    }
    double x = getOperandFP<double>(0);
    double y = getOperandFP<double>(1);
    floatx80 r = interpreterFprem(float64_to_floatx80(x87::toBits(x)),
                                  float64_to_floatx80(x87::toBits(y)), isFprem1);
    writeTopDouble(x87::fromBits(floatx80_to_float64(r, int8(roundingControl()))));
}
