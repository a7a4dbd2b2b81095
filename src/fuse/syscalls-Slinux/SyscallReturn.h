// The result of a system-call handler and the handler form shared by every call.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLRETURN_H
#define HELIART_FUSE_SYSCALLS_SLINUX_SYSCALLRETURN_H

#include <stdint.h>

class ThreadContext;

// With the handler's error flag clear the call's result; with it set a positive errno, which
// the subject sees negated in EAX.
typedef int32_t SyscallReturn;

// Every handler: the calling thread and the error flag, which the dispatcher clears first. A
// handler reads its arguments itself (SubjectConventions::getSyscallArg) and fails by setting
// the flag and returning the errno.
typedef SyscallReturn (*SyscallHandlerFunction)(ThreadContext* thread, bool* isError);

#endif
