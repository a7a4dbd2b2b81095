// The process-wide precise-exception state: whether the fully precise mechanism is in force and
// at which level (0 until start-up sets them). The level decides how exact the subject state of
// translated code must be at a fault: 0 nothing recorded, 1 block entries and call-outs, 63
// every faulting instruction. The classic mechanism leaves it disabled at 64.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_PRECISEEXCEPTIONLEVEL_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_PRECISEEXCEPTIONLEVEL_H

#include <stdint.h>

extern bool preciseExceptionsEnabled;
extern uint32_t preciseExceptionLevel;

// Stores the level as given and has the code manager refresh the precise code of its
// descriptors.
void setPreciseExceptionLevel(uint32_t level);
// Raises the level for a new reason (bits: 1, 2 signal actions; 4 a code partition; 8 a
// thread; 16 shared memory; 63 tracing or a consistency switch). Nothing changes unless
// precise exceptions are enabled and the bits add a reason the level lacks; otherwise the level
// becomes 1 when the reasons together are exactly 1, else 63, and translated code made under
// the old level is flushed.
void raisePreciseExceptionLevel(uint32_t reasons);
// The word kept with saved code so that it is reused only under the same precision:
// level << 1 | enabled.
uint32_t preciseCodeWord();

#endif
