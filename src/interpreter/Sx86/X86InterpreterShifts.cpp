// Execution handlers for the shift and rotate group and the double shifts. Where x86 leaves a
// flag undefined each handler has a fixed rule, so that interpreted results are reproducible.
#include "interpreter/Sx86/X86Interpreter.h"

#include "interpreter/Sx86/X86FlagRules.h"

namespace {

uint32_t parity(uint32_t r)
{
    return X86FlagRules::parity(r);
}

uint32_t sign(uint32_t r, unsigned size)
{
    return X86FlagRules::sign(r, size);
}

uint32_t zero(uint32_t r, unsigned size)
{
    return X86FlagRules::zero(r, size);
}

// 32-bit shifts by any amount: 32 or more, or a negative amount, shifts everything out.
inline uint32_t shiftLeft(uint32_t v, int n)
{
    return n < 0 || n >= 32 ? 0 : v << n;
}

inline uint32_t shiftRight(uint32_t v, int n)
{
    return n < 0 || n >= 32 ? 0 : v >> n;
}

inline uint32_t bit(uint32_t v, int n)
{
    return shiftRight(v, n) & 1;
}

} // namespace

// SHL, SHR, SAR, ROL and ROR by the group's ModRM register field (0 ROL, 1 ROR, 4 SHL, 5 SHR,
// 7 SAR): the result, and the flags each sets once the result is written. For SAR, v is
// sign-extended to 32 bits, so the bits shifted in and out beyond size are the sign.
uint32_t X86Interpreter::shiftResult(unsigned kind, uint32_t v, unsigned c, unsigned size)
{
    switch (kind) {
    case kShiftLeft: return shiftLeft(v, int(c));
    case kShiftRight: return shiftRight(v, int(c));
    case kShiftArithmeticRight: return uint32_t(int32_t(v) >> c);
    case kRotateLeft: {
        const unsigned n = c % size;
        return shiftLeft(v, int(n)) | shiftRight(v, int(size - n));
    }
    default: {
        const unsigned n = c % size;
        return shiftRight(v, int(n)) | shiftLeft(v, int(size - n));
    }
    }
}

// A count of 0 changes no flag.
void X86Interpreter::setShiftFlags(unsigned kind, uint32_t v, unsigned c, unsigned size, uint32_t r)
{
    if (c == 0)
        return;
    if (kind == kRotateLeft || kind == kRotateRight) {
        const unsigned n = c % size;
        const uint32_t cf = kind == kRotateLeft ? r & 1 : bit(r, int(size) - 1);
        writeSlot(REG_CF, cf);
        if (n == 1)
            writeSlot(REG_OF, bit(r, int(size) - (kind == kRotateLeft ? 1 : 2)) ^ cf);
        return;
    }
    if (kind == kShiftLeft) {
        const uint32_t cf = c > size ? 0 : bit(v, int(size - c));
        writeSlot(REG_OF, c == 1 ? bit(v, int(size) - 2) ^ cf : 0);
        writeSlot(REG_CF, cf);
    } else if (kind == kShiftRight) {
        writeSlot(REG_OF, c == 1 ? bit(v, int(size) - 1) : 0);
        writeSlot(REG_CF, c < size ? bit(v, int(c) - 1) : 0);
    } else {
        writeSlot(REG_OF, 0);
        if (c == 1)
            writeSlot(REG_AF, 0);
        writeSlot(REG_CF, bit(v, int(c) - 1));
    }
    writeSlot(REG_SF, sign(r, size));
    writeSlot(REG_ZF, zero(r, size));
    writeSlot(REG_PF, parity(r));
}

// The count of every shift and rotate is taken modulo 32, as x86 masks it.
void X86Interpreter::shiftOperand0(unsigned kind)
{
    const unsigned size = operands[0].size;
    const uint32_t v = getOperand(0, kind == kShiftArithmeticRight ? 1 : 0);
    const unsigned c = getOperand(1, 0) & 31;
    const uint32_t r = shiftResult(kind, v, c, size);
    writeResult(r, 0, false);
    setShiftFlags(kind, v, c, size, r);
}

void X86Interpreter::decodeShiftLeft(uint8_t)
{
    shiftOperand0(kShiftLeft);
}

void X86Interpreter::decodeShiftRight(uint8_t)
{
    shiftOperand0(kShiftRight);
}

void X86Interpreter::decodeShiftArithmeticRight(uint8_t)
{
    shiftOperand0(kShiftArithmeticRight);
}

void X86Interpreter::decodeRotateLeft(uint8_t)
{
    shiftOperand0(kRotateLeft);
}

void X86Interpreter::decodeRotateRight(uint8_t)
{
    shiftOperand0(kRotateRight);
}

#define SHIFT_OPERANDS(extend)                                                                 \
    const unsigned size = operands[0].size;                                                    \
    const uint32_t v = getOperand(0, extend);                                                  \
    const unsigned c = getOperand(1, 0) & 31

// RCL and RCR rotate the size + 1 bits of CF and the operand.
void X86Interpreter::decodeRotateCarryLeft(uint8_t)
{
    SHIFT_OPERANDS(0);
    const unsigned n = c % (size + 1);
    if (n == 0)
        return;
    const uint32_t carry = readRegister(REG_CF) & 1;
    const uint32_t r = shiftLeft(v, int(n)) | shiftLeft(carry, int(n) - 1) |
                       shiftRight(v, int(size + 1 - n));
    writeResult(r, 0, false);
    const uint32_t cf = bit(v, int(size - n));
    writeSlot(REG_CF, cf);
    if (n == 1)
        writeSlot(REG_OF, bit(r, int(size) - 1) ^ cf);
}

void X86Interpreter::decodeRotateCarryRight(uint8_t)
{
    SHIFT_OPERANDS(0);
    const unsigned n = c % (size + 1);
    if (n == 0)
        return;
    const uint32_t carry = readRegister(REG_CF) & 1;
    const uint32_t r = shiftRight(v, int(n)) | shiftLeft(carry, int(size - n)) |
                       shiftLeft(v, int(size + 1 - n));
    writeResult(r, 0, false);
    writeSlot(REG_CF, bit(v, int(n) - 1));
    if (n == 1)
        writeSlot(REG_OF, bit(r, int(size) - 1) ^ bit(r, int(size) - 2));
}

#undef SHIFT_OPERANDS

// SHLD and SHRD: operand 0 the destination, 1 the count, 2 the register shifted in.
void X86Interpreter::decodeDoubleShiftLeft(uint8_t)
{
    const unsigned size = operands[0].size;
    const uint32_t d = getOperand(0, 0);
    const uint32_t x = getOperand(2, 0);
    const unsigned c = getOperand(1, 0) & 31;
    uint32_t r;
    uint32_t carry;
    if (size == 16) {
        // Counts 17 to 31 are undefined on x86; they shift the 48 bits destination:source:
        // destination, as qemu-i386 and generated code do.
        const uint32_t wide = (x << 16) | d;
        r = (shiftLeft(d, int(c)) | shiftRight(wide, 32 - int(c))) & 0xFFFF;
        carry = bit(shiftLeft(d, int(c) - 1) | shiftRight(wide, 33 - int(c)), 15);
    } else {
        r = shiftLeft(d, int(c)) | shiftRight(x, int(size) - int(c));
        carry = bit(d, int(size - c));
    }
    writeResult(r, 0, false);
    if (c == 0)
        return;
    if (c == 1)
        writeSlot(REG_OF, bit(r ^ d, int(operandSize) - 1));
    writeSlot(REG_CF, carry);
    writeSlot(REG_SF, sign(r, size));
    writeSlot(REG_ZF, r == 0 ? 1 : 0);
    writeSlot(REG_PF, parity(r));
}

void X86Interpreter::decodeDoubleShiftRight(uint8_t)
{
    const unsigned size = operands[0].size;
    const uint32_t d = getOperand(0, 0);
    const uint32_t x = getOperand(2, 0);
    const unsigned c = getOperand(1, 0) & 31;
    uint32_t r = shiftRight(d, int(c)) | shiftLeft(x, int(size) - int(c));
    uint32_t carry = bit(d, int(c) - 1);
    if (size == 16) {
        // Counts 17 to 31 (undefined on x86) shift the 48 bits destination:source:destination.
        const uint32_t wide = (x << 16) | d;
        r = (shiftRight(wide, int(c)) | shiftLeft(d, 32 - int(c))) & 0xFFFF;
        carry = bit(wide, int(c) - 1);
    }
    writeResult(r, 0, false);
    if (c == 0)
        return;
    if (c == 1)
        writeSlot(REG_OF, bit(r ^ d, int(operandSize) - 1));
    writeSlot(REG_CF, carry);
    writeSlot(REG_SF, sign(r, size));
    writeSlot(REG_ZF, r == 0 ? 1 : 0);
    writeSlot(REG_PF, parity(r));
}
