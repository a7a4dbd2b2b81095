// x86 raises the divide error when the quotient does not fit its destination, as for a zero
// divisor; the IR divides and PowerPC's divw/divd do not (divw leaves 0x80000000 / -1
// undefined). These guards hand the divide a divisor of 0 instead, so that the divide's own
// zero-divisor check raises the error at the instruction.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X86DIVIDEGUARDS_H
#define HELIART_IRCONSTRUCTOR_SX86_X86DIVIDEGUARDS_H

class Expression;

// The divisor when the quotient fits, else 0.
Expression* guardDivisor(Expression* fits, Expression* divisor);

// Unsigned: the dividend's upper half (AH, DX or EDX) is below the divisor.
Expression* unsignedQuotientFits(Expression* upperHalf, Expression* divisor);
// Signed, a 32-bit dividend and a divisor sign-extended from bits (8 or 16): the quotient fits
// in bits, decided on magnitudes without dividing.
Expression* signedNarrowQuotientFits(Expression* dividend, Expression* divisor, unsigned bits);
// Signed EDX:EAX by a 32-bit divisor.
Expression* signedWideQuotientFits(Expression* edx, Expression* eax, Expression* divisor);
// Signed EAX (EDX its sign) by a 32-bit divisor: only 0x80000000 / -1 overflows.
Expression* signedShortQuotientFits(Expression* eax, Expression* divisor);

#endif
