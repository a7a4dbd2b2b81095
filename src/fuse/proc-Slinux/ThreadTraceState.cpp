/*
 * Pairs a thread's tracer pid with its stopped flag in one returned value.
 */
#include "fuse/proc-Slinux/ThreadTraceState.h"

#include "subjectMachineStateManager/common/PtraceStatus.h"

ThreadTraceState threadTraceState(ThreadContext* thread)
{
    return ThreadTraceState{tracerPidOf(thread), isStoppedForTracer(thread)};
}
