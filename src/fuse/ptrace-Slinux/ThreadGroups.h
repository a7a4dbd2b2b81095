// The host process (thread group) that a thread id belongs to, read from the host's
// /proc/<tid>/status: messages for a thread go to the socket of its process, and a message
// counts only when its sender thread belongs to the process that sent it.
#ifndef HELIART_FUSE_PTRACE_SLINUX_THREADGROUPS_H
#define HELIART_FUSE_PTRACE_SLINUX_THREADGROUPS_H

#include <stdint.h>

// -1 when there is no such thread.
int32_t hostThreadGroupOf(int32_t tid);
// The parent process of a process; -1 when there is no such process.
int32_t hostParentOf(int32_t pid);

#endif
