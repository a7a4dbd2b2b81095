/*
 * Derives the six status flags from the operands and an already computed result, then writes them
 * to the interpreter's slots. Bits above size may hold leftovers, since the shifts and masks drop
 * them.
 */
#include "interpreter/Sx86/InterpreterFlagRules.h"

#include "interpreter/Sx86/X86Interpreter.h"

namespace flagRules {

StatusFlags ofAddition(uint32_t a, uint32_t b, uint32_t r, unsigned size)
{
    const unsigned s = 32 - size;
    StatusFlags f;
    // A sum that wrapped is below a: at 8 bits 0xF0 + 0x20 gives 0x10, so CF is 1.
    f.cf = (a << s) > (r << s) ? 1 : 0;
    f.of = sign((a ^ r) & (b ^ r), size);
    f.af = (((a & 15) + (b & 15)) >> 4) & 1;
    f.sf = sign(r, size);
    f.zf = zero(r, size);
    f.pf = parity(r);
    return f;
}

// OF: the sign of the result disagrees with the true order of a and b.
StatusFlags ofSubtraction(uint32_t a, uint32_t b, uint32_t r, unsigned size)
{
    const unsigned s = 32 - size;
    StatusFlags f;
    f.cf = (b << s) > (a << s) ? 1 : 0;
    f.sf = sign(r, size);
    // At 8 bits 0x80 - 1 gives 0x7F: SF is 0 but b > a holds as signed, so OF is 1.
    f.of = f.sf ^ (int32_t(b << s) > int32_t(a << s) ? 1 : 0);
    f.af = (((a & 15) - (b & 15)) >> 4) & 1;
    f.zf = zero(r, size);
    f.pf = parity(r);
    return f;
}

void store(X86Interpreter& interpreter, const StatusFlags& flags)
{
    interpreter.writeSlot(REG_OF, flags.of);
    interpreter.writeSlot(REG_SF, flags.sf);
    interpreter.writeSlot(REG_ZF, flags.zf);
    interpreter.writeSlot(REG_AF, flags.af);
    interpreter.writeSlot(REG_PF, flags.pf);
    interpreter.writeSlot(REG_CF, flags.cf);
}

} // namespace flagRules
