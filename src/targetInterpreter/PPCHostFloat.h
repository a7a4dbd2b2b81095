// Floating-point conversions that must be exactly the host's: the widening of lfs and the
// narrowing of stfs.
#ifndef HELIART_TARGETINTERPRETER_PPCHOSTFLOAT_H
#define HELIART_TARGETINTERPRETER_PPCHOSTFLOAT_H

#include <stdint.h>

// The double pattern lfs gives for a single pattern; no FPSCR change.
uint64_t hostWidenSingle(uint32_t single);
// The single pattern stfs stores for a double pattern. The processor's stfs converts without
// rounding and leaves the FPSCR alone (generated code rounds with frsp first where it must), so
// a stepped stfs does the same.
uint32_t hostStoreSingle(uint64_t bits);

#endif
