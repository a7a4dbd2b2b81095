// The x86 condition flags of the arithmetic and logic instructions, computed eagerly from the
// operands and the result. Operands and results are 32-bit values of which the low `size` bits
// (8, 16 or 32) count; the shifts by 32 - size line the operation's sign bit up with bit 31.
#ifndef HELIART_INTERPRETER_SX86_X86FLAGRULES_H
#define HELIART_INTERPRETER_SX86_X86FLAGRULES_H

#include <stdint.h>

struct X86FlagValues {
    uint8_t of, sf, zf, af, pf, cf;
};

// The commonest rules are inline: every interpreted ALU instruction computes one.
class X86FlagRules {
public:
    static X86FlagValues addition(uint32_t a, uint32_t b, uint32_t r, unsigned size)
    {
        const unsigned s = shiftOf(size);
        X86FlagValues f;
        f.cf = uint8_t((a << s) > (r << s));
        f.of = bit((a ^ r) & (b ^ r), size - 1);
        f.af = bit((a & 15) + (b & 15), 4);
        f.sf = sign(r, size);
        f.zf = zero(r, size);
        f.pf = parity(r);
        return f;
    }
    static X86FlagValues subtraction(uint32_t a, uint32_t b, uint32_t r, unsigned size)
    {
        const unsigned s = shiftOf(size);
        X86FlagValues f;
        f.cf = uint8_t((b << s) > (a << s));
        // The exact difference is negative exactly when b > a as signed numbers.
        f.of = uint8_t(sign(r, size) ^ uint8_t(int32_t(b << s) > int32_t(a << s)));
        f.af = bit((a & 15) - (b & 15), 4);
        f.sf = sign(r, size);
        f.zf = zero(r, size);
        f.pf = parity(r);
        return f;
    }
    // ADC and SBB: b is the source sign-extended from `size`, c the carry taken in.
    static X86FlagValues additionWithCarry(uint32_t a, uint32_t b, uint32_t c, uint32_t r,
                                           unsigned size);
    static X86FlagValues subtractionWithBorrow(uint32_t a, uint32_t b, uint32_t c, uint32_t r,
                                               unsigned size);
    // AND, OR, XOR and TEST: OF, CF and AF clear.
    static X86FlagValues logic(uint32_t r, unsigned size)
    {
        X86FlagValues f{};
        f.sf = sign(r, size);
        f.zf = zero(r, size);
        f.pf = parity(r);
        return f;
    }
    // NEG: the subtraction 0 - v.
    static X86FlagValues negation(uint32_t v, uint32_t r, unsigned size);

    static uint8_t parity(uint32_t r) { return uint8_t(!__builtin_parity(r & 0xFF)); }
    static uint8_t sign(uint32_t r, unsigned size) { return bit(r, size - 1); }
    static uint8_t zero(uint32_t r, unsigned size) { return uint8_t((r << shiftOf(size)) == 0); }

private:
    static unsigned shiftOf(unsigned size) { return 32 - size; }
    static uint8_t bit(uint32_t value, unsigned n) { return uint8_t((value >> n) & 1); }
};

#endif
