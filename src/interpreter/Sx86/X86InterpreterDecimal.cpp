// The ASCII and decimal adjusts, computed as the front end's IR computes them (the same digit
// tests and the same flags, bit for bit), so that interpreted and generated code agree.
#include "interpreter/Sx86/X86Interpreter.h"
#include "interpreter/Sx86/X86FlagRules.h"
#include "interpreter/Sx86/X86TrapCodes.h"

#include <signal.h>

namespace {

// AF, or a low digit above 9.
uint32_t lowDigitAdjust(uint32_t value, uint32_t af)
{
    return (af | ((value & 15) > 9 ? 1u : 0u)) & 1;
}

// The flags of an adjust with an 8-bit result: SF from bit 7 (or clear), ZF and PF from the
// low byte, OF clear.
X86FlagValues byteResultFlags(uint32_t result, bool signFromBit7, uint32_t af, uint32_t cf)
{
    X86FlagValues f;
    f.of = 0;
    f.sf = signFromBit7 ? uint8_t((result >> 7) & 1) : 0;
    f.zf = (result & 0xFF) == 0 ? 1 : 0;
    f.af = uint8_t(af);
    f.pf = X86FlagRules::parity(result & 0xFF);
    f.cf = uint8_t(cf);
    return f;
}

} // namespace

// AAA, AAS: AX := (AX +/- 0x106 when adjusting) AND 0xFF0F; AF and CF say whether it adjusted.
void X86Interpreter::decodeAsciiAdjust(uint8_t subtract)
{
    uint32_t ax = getOperand(0, 0) & 0xFFFF;
    uint32_t adjust = lowDigitAdjust(ax, readRegister(REG_AF));
    uint32_t step = adjust * 0x106;
    uint32_t result = (subtract ? ax - step : ax + step) & 0xFF0F;
    writeResult(result, 0, false);
    storeFlags(byteResultFlags(result, false, adjust, adjust));
}

// AAM: AH := AL / base, AL := AL modulo base; a base of 0 divides by zero.
void X86Interpreter::decodeAsciiAdjustMultiply(uint8_t)
{
    uint32_t al = getOperand(0, 0) & 0xFF;
    uint32_t base = getOperand(1, 0) & 0xFF;
    if (base == 0) {
        raiseFault(SIGFPE, kTrapDivideError, FPE_INTDIV, origPC);
        return;
    }
    writeResult(al / base, 2, false);
    writeResult(al % base, 0, false);
    storeFlags(byteResultFlags(al % base, true, 0, 0));
}

// AAD: AL := AL + AH * base, AH := 0.
void X86Interpreter::decodeAsciiAdjustDivide(uint8_t)
{
    uint32_t al = getOperand(0, 0) & 0xFF;
    uint32_t base = getOperand(1, 0) & 0xFF;
    uint32_t ah = getOperand(2, 0) & 0xFF;
    uint32_t result = (al + ah * base) & 0xFF;
    writeResult(0, 2, false);
    writeResult(result, 0, false);
    storeFlags(byteResultFlags(result, true, 0, 0));
}

// DAA, DAS: the low digit adjusted by 6, then the high one by 0x60. CF is the flag rule's,
// which also counts the carry (or borrow) of the low adjust.
void X86Interpreter::decodeDecimalAdjust(uint8_t subtract)
{
    uint32_t al = getOperand(0, 0) & 0xFF;
    uint32_t af = readRegister(REG_AF) & 1;
    uint32_t cf = carryFlag();
    uint32_t adjustLow = lowDigitAdjust(al, af);
    uint32_t t = subtract ? al - adjustLow * 6 : al + adjustLow * 6;
    uint32_t adjustHigh;
    if (subtract) {
        adjustHigh = al > 0x99 ? 1 : 0;
    } else {
        uint32_t carryOut = (t >> 8) & adjustLow;
        adjustHigh = carryOut | ((t & 0xF0) > 0x90 ? 1u : 0u);
    }
    adjustHigh = (adjustHigh | cf) & 1;
    uint32_t result = subtract ? t - adjustHigh * 0x60 : t + adjustHigh * 0x60;
    uint32_t carry;
    if (subtract) {
        carry = cf | (al > 0x99 ? 1u : 0u) | (af & (al < 6 ? 1u : 0u));
    } else {
        uint32_t plus6 = al + 6;
        uint32_t high = ((plus6 & 0xF0) > 0x90 ? 1u : 0u) | cf;
        uint32_t carryOf6 = ((al ^ plus6) >> 8) & 1;
        carry = high | (carryOf6 & adjustLow);
    }
    writeResult(result & 0xFF, 0, false);
    storeFlags(byteResultFlags(result, true, adjustLow, carry & 1));
}
