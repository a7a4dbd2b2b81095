// The signal state a new program takes over from the one that called execve.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EXECVESIGNALHANDOVER_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EXECVESIGNALHANDOVER_H

class ThreadContext;
struct ExecHandOver;

// As Linux keeps them across execve: the blocked mask (the start adds what the host mask holds),
// the ignored actions, and the pending signals the translator kept, which wait for the mask.
// Call once the translator's own handlers are installed.
void takeOverExecSignals(ThreadContext* t, const ExecHandOver& handOver);

#endif
