// A fault of generated code in the wrap guard (or the host's top page): an uncropped address
// sum that the x86 wraps. The faulting instruction is stepped at the wrapped address, or the
// fault made to read as one at that address, before any other handler sees it.
#ifndef HELIART_TARGETINTERPRETER_WRAPPEDACCESSPREFILTER_H
#define HELIART_TARGETINTERPRETER_WRAPPEDACCESSPREFILTER_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HandleResponse.h"

#include <signal.h>

class ThreadContext;

// Answers HANDLE_RETURN when the access was made at the wrapped address (the thread goes on
// after it); otherwise passes on, with the fault redirected to the wrapped address when that
// address is one the subject may not touch (a stack growth, a write to translated code or the
// subject's SIGSEGV follows as for a direct access there).
HandleResponse prefilterWrappedAccess(siginfo_t* info, ExceptionState* state, ThreadContext* t);

#endif
