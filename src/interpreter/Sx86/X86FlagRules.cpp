/*
 * Computes the flags of ADC, SBB and NEG from the operands and a finished result. ADC and SBB fold
 * the carry into b first; that sum can itself wrap, so their carry rules test for it separately.
 */
#include "interpreter/Sx86/X86FlagRules.h"

X86FlagValues X86FlagRules::additionWithCarry(uint32_t a, uint32_t b, uint32_t c, uint32_t r,
                                              unsigned size)
{
    unsigned s = shiftOf(size);
    uint32_t b1 = b + c;
    X86FlagValues f;
    f.of = bit((a ^ r) & (b ^ r), size - 1);
    // With b's low nibble 15 and c 1, b1's nibble is 0 and the sum misses the carry; the second
    // term supplies it.
    f.af = uint8_t(bit((a & 15) + (b1 & 15), 4) | (c == 1 && (b1 & 15) == 0));
    // b + c wrapping to 0 at the operation's size carries whatever a is.
    f.cf = uint8_t(((a << s) > (r << s)) || (c == 1 && (b1 << s) < (b << s)));
    f.sf = sign(r, size);
    f.zf = zero(r, size);
    f.pf = parity(r);
    return f;
}

X86FlagValues X86FlagRules::subtractionWithBorrow(uint32_t a, uint32_t b, uint32_t c,
                                                  uint32_t r, unsigned size)
{
    unsigned s = shiftOf(size);
    uint32_t b1 = b + c;
    int32_t bs = int32_t(b << s), as = int32_t(a << s);
    X86FlagValues f;
    // The exact a - b - c is negative when b exceeds a, or equals it with a borrow coming in.
    uint8_t negative = uint8_t(bs > as || (bs == as && c == 1));
    f.of = uint8_t(sign(r, size) ^ negative);
    f.af = uint8_t(bit((a & 15) - (b1 & 15), 4) | (c == 1 && (b1 & 15) == 0));
    // b sign-extended: all ones plus the borrow is 0 on 32 bits, a borrow whatever a is.
    f.cf = uint8_t(((b1 << s) > (a << s)) || (c == 1 && b1 == 0));
    f.sf = sign(r, size);
    f.zf = zero(r, size);
    f.pf = parity(r);
    return f;
}

X86FlagValues X86FlagRules::negation(uint32_t v, uint32_t r, unsigned size)
{
    unsigned s = shiftOf(size);
    X86FlagValues f;
    // CF and ZF test all 32 bits, so v and r must arrive zero-extended from size.
    f.cf = uint8_t(v != 0);
    f.sf = sign(r, size);
    f.zf = uint8_t(r == 0);
    f.pf = parity(r);
    // At 8 bits 0x80 negates to itself: SF is 1 and v is not positive, so OF is 1.
    f.of = uint8_t(f.sf ^ uint8_t(int32_t(v << s) > 0));
    f.af = bit(v ^ r, 4);
    return f;
}
