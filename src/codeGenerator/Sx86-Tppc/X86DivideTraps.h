// The divides' zero-divisor check asks the x86 front end whether divides trap.
#ifndef HELIART_CODEGENERATOR_SX86_TPPC_X86DIVIDETRAPS_H
#define HELIART_CODEGENERATOR_SX86_TPPC_X86DIVIDETRAPS_H

class X86FrontEnd;

// Start-up, once the front end exists: the divides ask it from then on.
void askFrontEndAboutDivideTraps(X86FrontEnd* frontEnd);

#endif
