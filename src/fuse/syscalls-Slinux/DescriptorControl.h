// fcntl's command switch, shared by fcntl and fcntl64.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_DESCRIPTORCONTROL_H
#define HELIART_FUSE_SYSCALLS_SLINUX_DESCRIPTORCONTROL_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

class ThreadContext;

// `arg` is the subject's argument widened with its sign; lock commands read it as a subject
// address. Every command is offered to the descriptor kind's fcntl operation before the host.
SyscallReturn performFcntl(ThreadContext* thread, bool* isError, int fd, int cmd, long arg);

#endif
