// The host signal context that a host signal handler receives (64-bit PowerPC ucontext_t).
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_EXCEPTIONSTATE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_EXCEPTIONSTATE_H

#include <ucontext.h>

typedef ucontext_t ExceptionState;

#endif
