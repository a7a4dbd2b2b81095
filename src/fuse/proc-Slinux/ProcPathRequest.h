// One /proc path operation's view of its path: the proc path behind the world root (slash runs
// collapsed), the process it names, its relation to the caller, and its classification.
#ifndef HELIART_FUSE_PROC_SLINUX_PROCPATHREQUEST_H
#define HELIART_FUSE_PROC_SLINUX_PROCPATHREQUEST_H

#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/common/BaseFuse.h"

class ThreadContext;

struct ProcPathRequest {
    char procPath[BaseFuse::kPathBufferSize];
    ProcessInformation owner;
    bool numericPid;
    int index;
    char* rest;

    // False (with the errno) for a path that is not under /proc or too long.
    bool parse(ThreadContext* thread, const char* jailedPath, int* error);
    // The caller may act on the entry: its own process (a thread of it for task/<tid>), another
    // translated process or pid 1; otherwise the errno to answer.
    int ownEntryError(ThreadContext* thread);
};

#endif
