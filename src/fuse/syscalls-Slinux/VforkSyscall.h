// The vfork path, shared by vfork and the clone that asks for a vfork on a new stack.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_VFORKSYSCALL_H
#define HELIART_FUSE_SYSCALLS_SLINUX_VFORKSYSCALL_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

// A new stack of 0 keeps the caller's ESP for the child.
SyscallReturn doVfork(ThreadContext* t, bool* isError, uint32_t newStack);

// Where the host's vfork shared the parent's memory, the child's context is in the parent's
// thread map when the parent resumes: it leaves the map, the parent's access identifier staying
// the parent's.
void forgetVforkChildContext(ThreadContext* parent, ThreadContext* child);

#endif
