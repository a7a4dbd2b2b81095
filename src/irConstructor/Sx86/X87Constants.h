// x87 constant nodes by kind (a row of the constant table; kind 7 the indefinite value planted
// on stack underflow and overflow).
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87CONSTANTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87CONSTANTS_H

#include <cstdint>

class Expression;

constexpr unsigned kX87OneKind = 0;  // as FLD1
constexpr unsigned kX87ZeroKind = 1; // as FLDZ
constexpr unsigned kX87IndefiniteKind = 7;

// representation: 4 the double form, 5 the 80-bit form.
Expression* makeX87Constant(unsigned kind, unsigned representation);

#endif
