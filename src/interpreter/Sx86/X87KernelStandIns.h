// The 80-bit transcendental kernels the interpreter's 80-bit x87 calls. Each takes the x87
// rounding control as its last argument.
#ifndef HELIART_INTERPRETER_SX86_X87KERNELSTANDINS_H
#define HELIART_INTERPRETER_SX86_X87KERNELSTANDINS_H

#include "softfloat/softfloat.h"

floatx80 extendedLog2(floatx80 x, int8 rm);
floatx80 extendedLog2OnePlus(floatx80 x, int8 rm);
floatx80 extendedExp2MinusOne(floatx80 x, int8 rm);
floatx80 extendedSin(floatx80 x, int8 rm);
floatx80 extendedCos(floatx80 x, int8 rm);
void extendedSinCos(floatx80 x, floatx80* sine, floatx80* cosine, int8 rm);
floatx80 extendedTan(floatx80 x, int8 rm);
floatx80 extendedAtan(floatx80 x, floatx80 y, int8 rm);

#endif
