#include "fuse/proc-Slinux/ThreadTraceState.h"

// STAND-IN until subject threads can trace one another: every thread is untraced.
ThreadTraceState threadTraceState(ThreadContext*)
{
    return ThreadTraceState{-1, false};
}
