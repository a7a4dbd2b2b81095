// The ptrace state across execve: written into the hand-over record by the old translator
// process, taken over by the new one, whose first stops are the exec stops.
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACEEXECHANDOVER_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACEEXECHANDOVER_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

struct ExecData;
class ThreadContext;

class PtraceExecHandOver {
public:
    static void fillRecord(ThreadContext* t, ExecData* record);
    static void takeOver(ThreadContext* t, const ExecData& record);
    // In the new process of a traced program: the system-call stop of the execve (with
    // PTRACE_SYSCALL) and the exec stop.
    static void traceExecve(ThreadContext* t, SubjectExecutionState* state);
};

#endif
