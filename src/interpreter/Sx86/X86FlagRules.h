// The x86 condition flags of the arithmetic and logic instructions, computed eagerly from the
// operands and the result. Operands and results are 32-bit values of which the low `size` bits
// (8, 16 or 32) count; the shifts by 32 - size line the operation's sign bit up with bit 31.
#ifndef HELIART_INTERPRETER_SX86_X86FLAGRULES_H
#define HELIART_INTERPRETER_SX86_X86FLAGRULES_H

#include <stdint.h>

struct X86FlagValues {
    uint8_t of, sf, zf, af, pf, cf;
};

class X86FlagRules {
public:
    static X86FlagValues addition(uint32_t a, uint32_t b, uint32_t r, unsigned size);
    static X86FlagValues subtraction(uint32_t a, uint32_t b, uint32_t r, unsigned size);
    // ADC and SBB: b is the source sign-extended from `size`, c the carry taken in.
    static X86FlagValues additionWithCarry(uint32_t a, uint32_t b, uint32_t c, uint32_t r,
                                           unsigned size);
    static X86FlagValues subtractionWithBorrow(uint32_t a, uint32_t b, uint32_t c, uint32_t r,
                                               unsigned size);
    // AND, OR, XOR and TEST: OF, CF and AF clear.
    static X86FlagValues logic(uint32_t r, unsigned size);
    // NEG: the subtraction 0 - v.
    static X86FlagValues negation(uint32_t v, uint32_t r, unsigned size);

    static uint8_t parity(uint32_t r);
    static uint8_t sign(uint32_t r, unsigned size);
    static uint8_t zero(uint32_t r, unsigned size);
};

#endif
