// Answers of the signal handler functions and their common signature.
#ifndef HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HANDLERESPONSE_H
#define HELIART_SUBJECTMACHINESTATEMANAGER_COMMON_HANDLERESPONSE_H

#include "subjectMachineStateManager/common/ExceptionState.h"

#include <signal.h>

class ThreadContext;

enum HandleResponse : int {
    HANDLE_PASS_ON = 0,  // consult the next handler, then the next slot
    HANDLE_RESTART = 1,  // resume subject execution
    HANDLE_RETURN = 2,   // settled: return from the host handler
    HANDLE_ERROR = 3,    // unresolved
};

typedef HandleResponse (*SignalHandlerFunction)(siginfo_t* info, ExceptionState* state,
                                                ThreadContext* t);

#endif
