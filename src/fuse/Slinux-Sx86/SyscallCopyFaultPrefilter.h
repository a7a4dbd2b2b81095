// The SIGSEGV and SIGBUS prefilter for system calls: an armed call's access to subject memory
// that the subject cannot reach (unmapped, or protected against the access) is skipped and
// noted, so that the call answers EFAULT; every other fault passes on.
#ifndef HELIART_FUSE_SLINUX_SX86_SYSCALLCOPYFAULTPREFILTER_H
#define HELIART_FUSE_SLINUX_SX86_SYSCALLCOPYFAULTPREFILTER_H

#include "subjectMachineStateManager/common/ExceptionState.h"
#include "subjectMachineStateManager/common/HandleResponse.h"

#include <signal.h>

class ThreadContext;

// Answers 2 (return) with the access skipped, or after growing the stack or finding the page
// reachable again (the access runs once more); 0 (pass on) otherwise.
HandleResponse prefilterSyscallCopyFault(siginfo_t* info, ExceptionState* state, ThreadContext* t);

#endif
