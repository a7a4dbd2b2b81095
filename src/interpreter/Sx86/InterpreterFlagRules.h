// The eager x86 flag rules of addition and subtraction at 8, 16 or 32 bits, on 32-bit values
// of which only the low `size` bits count, and the store of the six flags into their slots.
#ifndef HELIART_INTERPRETER_SX86_INTERPRETERFLAGRULES_H
#define HELIART_INTERPRETER_SX86_INTERPRETERFLAGRULES_H

#include <stdint.h>

class X86Interpreter;

struct StatusFlags {
    uint32_t of, sf, zf, af, pf, cf;
};

namespace flagRules {

inline uint32_t sign(uint32_t r, unsigned size)
{
    return (r >> (size - 1)) & 1;
}

inline uint32_t zero(uint32_t r, unsigned size)
{
    return (r << (32 - size)) == 0 ? 1 : 0;
}

// PF: the low byte has an even number of set bits.
inline uint32_t parity(uint32_t r)
{
    return (__builtin_popcount(r & 0xFF) & 1) ? 0 : 1;
}

StatusFlags ofAddition(uint32_t a, uint32_t b, uint32_t r, unsigned size);
// The flags of a - b = r, as CMP sets them.
StatusFlags ofSubtraction(uint32_t a, uint32_t b, uint32_t r, unsigned size);
void store(X86Interpreter& interpreter, const StatusFlags& flags);

} // namespace flagRules

#endif
