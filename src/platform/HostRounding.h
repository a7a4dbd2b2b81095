// The host's binary rounding mode, and rounding to an integer, without the C library's
// rounding-mode calls: those run instructions (mtfsb0/mtfsb1, or mffscrn on newer processors)
// that a thread stepped to its next precise point must not meet, and a signal can land among
// them. One mtfsfi sets the mode.
#ifndef HELIART_PLATFORM_HOSTROUNDING_H
#define HELIART_PLATFORM_HOSTROUNDING_H

// x87 rounding control (0 nearest, 1 down, 2 up, 3 toward zero) to the host's RN field. Other
// bits of the FPSCR's last field (the inexact enable, non-IEEE mode) are left clear.
void setHostRoundingFromX87(unsigned roundingControl);

// The FPSCR RN value the x87 rounding control stands for (nearest 0, zero 1, up 2, down 3).
unsigned hostRoundingOfX87(unsigned roundingControl);

// The nearest integer, ties to even, in whatever rounding mode the host is: rint() in round to
// nearest. NaNs, infinities and values already integral come back as they are; a zero keeps
// the sign of the value.
double roundToNearestEven(double value);

#endif
