// The 10-byte packed-decimal format of FBLD and FBSTP: 18 digits, two a byte with the less
// significant in the low four bits, byte 0 the least significant pair; bit 7 of byte 9 the sign.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87PACKEDDECIMAL_H
#define HELIART_IRCONSTRUCTOR_SX86_X87PACKEDDECIMAL_H

#include "softfloat/softfloat.h"

#include <stdint.h>

class ThreadContext;

namespace x87sub {

// The value at `at`, exact as an 80-bit value. Digits above 9 are not checked: they enter the
// sum with their value. A negative zero stays negative, as the x87 loads it.
floatx80 readPackedDecimal(ThreadContext* t, uint32_t at);

// The image of x rounded to an integer by roundingMode (x87 encoding), as packDecimal gives it,
// written at `at`.
void writePackedDecimal(floatx80 x, int8 roundingMode, uint32_t at);

// x rounded to an integer by roundingMode (x87 encoding) as 10 packed-decimal bytes. The range is
// judged after rounding: infinities, NaNs and values that round to 10^18 or more in magnitude
// have no 18-digit image and write the packed-decimal indefinite, as an x87 does. The sign
// comes from x's sign bit (-0.0 writes byte 9 = 0x80). The indefinite raises invalid alone;
// an image of a value that was not an integer raises precision.
void packDecimal(floatx80 x, int8 roundingMode, uint8_t (&bytes)[10]);

} // namespace x87sub

#endif
