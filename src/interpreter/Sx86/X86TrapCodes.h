// x86 trap numbers and the si_code values with which x86 Linux reports the traps that the
// interpreter raises.
#ifndef HELIART_INTERPRETER_SX86_X86TRAPCODES_H
#define HELIART_INTERPRETER_SX86_X86TRAPCODES_H

constexpr int kTrapDivideError = 0;
constexpr int kTrapDebug = 1;
constexpr int kTrapBreakpoint = 3;
constexpr int kTrapOverflow = 4;
constexpr int kTrapBoundRange = 5;
constexpr int kTrapInvalidOpcode = 6;
constexpr int kTrapStackSegment = 12;
constexpr int kTrapGeneralProtection = 13;
constexpr int kTrapPageFault = 14;
constexpr int kTrapMathFault = 16; // #MF
constexpr int kTrapAlignmentCheck = 17;
// Raised by the kernel itself, no address: INT3, INTO and #GP.
constexpr int kSiKernel = 0x80;

#endif
