// TEMPORARY: the x87 constant node of the x87 operations (kind 7: the indefinite value planted
// on stack underflow and overflow), until those operations provide it.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87CONSTANTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87CONSTANTS_H

#include <cstdint>

class Expression;

constexpr unsigned kX87ZeroKind = 1; // as FLDZ
constexpr unsigned kX87IndefiniteKind = 7;

// representation: 4 the double form, 5 the 80-bit form.
Expression* makeX87Constant(unsigned kind, unsigned representation);

#endif
