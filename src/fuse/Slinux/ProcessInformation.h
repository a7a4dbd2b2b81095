// The process a /proc path or a process id names, and its relation to the caller. Built on the
// stack as {pid, -1, -1, -1, cloneKind}; the operations fill the rest once, on demand.
#ifndef HELIART_FUSE_SLINUX_PROCESSINFORMATION_H
#define HELIART_FUSE_SLINUX_PROCESSINFORMATION_H

#include <stdint.h>
#include <sys/types.h>

struct ProcessInformation {
    int32_t pid;
    int32_t threadGroupId;  // -1 until resolved
    int32_t relation;       // -1 unresolved, 0 own process, 1 another translated process,
                            // 2 a host process (init, or one no translator carries)
    int32_t hostState;      // -1 not read; R 0, S 1, T 2, Z 3, D 4, X 5 (also: no status file)
    int32_t cloneKind;

    static void resolveRelation(ProcessInformation* owner);
    static void resolveThreadGroup(ProcessInformation* owner, pid_t* ownPid);
    static void resolveHostState(ProcessInformation* owner);
    // The thread-group id of `pid` from the host's status file (-1 when unreadable); the state
    // code through `hostState`.
    static int32_t readHostStatus(pid_t pid, int32_t* hostState);
};

// Where host status files are read ("/proc" unless a test points it at fixtures).
void setProcessStatusRoot(const char* root);
// The daemon channel's listener thread, which no process shows (0: none).
void setListenerThreadId(pid_t tid);

#endif
