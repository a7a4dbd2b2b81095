// The first SIGSEGV handler of the chain: a fenced subject accessor that faulted because its
// page lives in another window than the one it addressed is pointed at that window and runs
// again, before anything treats the fault as the subject's.
#ifndef HELIART_TARGETINTERPRETER_KNOWNFAULTSITEPREFILTER_H
#define HELIART_TARGETINTERPRETER_KNOWNFAULTSITEPREFILTER_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HandleResponse.h"

#include <signal.h>

class ThreadContext;

// Answers 2 (run the access again) with r0 = window << 32 | subject address when the fault is a
// SEGV_MAPERR at a known fenced accessor on a page the subject has; 0 (pass on) otherwise.
HandleResponse prefilterKnownFaultSite(siginfo_t* info, ExceptionState* state, ThreadContext* t);

// For SIGSEGV and SIGBUS, ahead of every other handler: a fault at the decoder's load of a code
// byte answers 1 (return) with r10 set and the load skipped, so that the decoder ends its block
// there and the program meets the fault when it runs there; 0 (pass on) otherwise.
HandleResponse prefilterDecoderFetch(siginfo_t* info, ExceptionState* state, ThreadContext* t);

#endif
