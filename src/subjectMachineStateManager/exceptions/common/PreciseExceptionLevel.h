// The process-wide precise-exception state: whether the fully precise mechanism is in force and
// at which level (0 until start-up sets them). The level decides how exact the subject state of
// translated code must be at a fault.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_PRECISEEXCEPTIONLEVEL_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_EXCEPTIONS_COMMON_PRECISEEXCEPTIONLEVEL_H

#include <stdint.h>

extern bool preciseExceptionsEnabled;
extern uint32_t preciseExceptionLevel;
void setPreciseExceptionLevel(uint32_t level);

#endif
