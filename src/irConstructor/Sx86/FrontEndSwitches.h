// The switches of the x86 front end and of the IR builder and passes: one group, fixed at
// start-up (neither the configuration file nor the environment may change them).
#ifndef HELIART_IRCONSTRUCTOR_SX86_FRONTENDSWITCHES_H
#define HELIART_IRCONSTRUCTOR_SX86_FRONTENDSWITCHES_H

#include "irConstructor/common/IRPassSwitches.h"

#include <stdint.h>

// x86 front end.
extern int FE_OPT_MAXINSTRUCTIONS;
extern bool FE_OPT_FLAGS;
extern bool FE_OPT_REGS;
extern bool FE_EXTENDED_BLOCK;
extern bool FE_X87_FAST_STSW;
extern bool FE_X87_CONVERSION_WARN;
extern bool FE_ENABLE_SEGMENT_LIMIT_CHECKING;
extern bool X87_FAST_FSTSW;
extern bool X87_LAZY_FSTSW_AX;
extern bool FE_ENABLE_LEAVE_STATE_FALLBACK;
extern bool FE_INT_DIVS_IN_SUBSTITUTES;
extern bool FE_INT_DIVS_IN_OWN_BLOCK;
extern bool FE_80BIT_IR;

// IR builder and passes (OPTIMISE_ADDRESS_CROPPING among them): their variables are the IR's.

// The start-up defaults of the group, written over the static values before the configuration
// file is read.
void setFrontEndDefaultSwitchValues();

#endif
