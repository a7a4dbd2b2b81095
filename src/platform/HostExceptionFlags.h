// The host's sticky floating-point exception bits, in the x87 status word's positions. Double
// arithmetic of an x87 thread runs on the host unit, whose FPSCR keeps them (VX, ZX, OX, UX,
// XX) at no cost per instruction; they are read when the subject reads its status word and
// cleared when it clears its flags.
#ifndef HELIART_PLATFORM_HOSTEXCEPTIONFLAGS_H
#define HELIART_PLATFORM_HOSTEXCEPTIONFLAGS_H

#include <stdint.h>

// The x87 flags: invalid 0x01, zero divide 0x04, overflow 0x08, underflow 0x10, precision 0x20.
constexpr unsigned kHostReportedX87Flags = 0x3D;

// The x87's denormal flag (0x02), which the FPSCR has no bit for: software raises it (80-bit
// arithmetic), and it is kept per thread beside the FPSCR's bits, read and cleared with them.
// Generated code reads the byte at this offset from the thread pointer (r13).
constexpr unsigned kHostKeptDenormalFlag = 0x02;
extern thread_local uint8_t hostDenormalFlag;
intptr_t hostDenormalFlagThreadOffset();

// The flags the FPSCR holds now (any invalid-operation bit is the x87's invalid), and the kept
// denormal flag.
unsigned readHostExceptionFlags();

// Clears every sticky exception bit; the rounding mode and the enables stay.
void clearHostExceptionFlags();

// Sets the sticky bits of the given x87 flags (invalid through the software-request bit), and
// the kept denormal flag.
void raiseHostExceptionFlags(unsigned x87Flags);

// Adds the sticky exception bits of another context's FPSCR (the low word of its saved image,
// say the one a signal interrupted) to the live ones.
void raiseHostExceptionFlagsFromImage(uint64_t fpscrImage);

#endif
