// The front end's and the substitutes' view of the 80-bit x87 constants, which live beside the
// software floating point so that the transcendental kernels share them.
#ifndef HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDCONSTANTS_H
#define HELIART_IRCONSTRUCTOR_SX86_X87EXTENDEDCONSTANTS_H

#include "softfloat/ExtendedConstants.h"

#endif
