// Whether a subject thread is traced and stopped for its tracer, as /proc shows it.
#ifndef HELIART_FUSE_PROC_SLINUX_THREADTRACESTATE_H
#define HELIART_FUSE_PROC_SLINUX_THREADTRACESTATE_H

#include <stdint.h>

class ThreadContext;

struct ThreadTraceState {
    int32_t tracerPid;  // -1 when untraced
    bool stoppedForTracer;
};

ThreadTraceState threadTraceState(ThreadContext* thread);

#endif
