// STAND-IN bodies: every call whose handler is not built yet answers ENOSYS silently (never the
// fatal default: glibc's start-up calls, ugetrlimit among them, must not end the process). The
// change that builds a handler deletes its line here and defines it in its family's file.
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#define STANDIN_SYSCALL(Owner, handler)                              \
    SyscallReturn Owner::handler(ThreadContext*, bool* isError)      \
    {                                                                \
        *isError = true;                                             \
        return SyscallHandler::kEnosys;                              \
    }

STANDIN_SYSCALL(SyscallHandler, Linux_ptrace)
STANDIN_SYSCALL(PSyscalls, Linux_ipc)
STANDIN_SYSCALL(SyscallHandler, sched_setparam)
STANDIN_SYSCALL(SyscallHandler, sched_getparam)
STANDIN_SYSCALL(SyscallHandler, sched_setscheduler)
STANDIN_SYSCALL(SyscallHandler, sched_rr_get_interval)
STANDIN_SYSCALL(SyscallHandler, sched_setaffinity)
STANDIN_SYSCALL(SyscallHandler, sched_getaffinity)
STANDIN_SYSCALL(SyscallHandler, Linux_io_setup)
STANDIN_SYSCALL(SyscallHandler, Linux_io_destroy)
STANDIN_SYSCALL(SyscallHandler, Linux_io_getevents)
STANDIN_SYSCALL(SyscallHandler, Linux_io_submit)
STANDIN_SYSCALL(SyscallHandler, Linux_io_cancel)
STANDIN_SYSCALL(SyscallHandler, Linux_epoll_create)
STANDIN_SYSCALL(SyscallHandler, Linux_epoll_ctl)
STANDIN_SYSCALL(SyscallHandler, Linux_epoll_wait)
STANDIN_SYSCALL(SyscallHandler, mq_open)
STANDIN_SYSCALL(SyscallHandler, mq_unlink)
STANDIN_SYSCALL(SyscallHandler, mq_timedsend)
STANDIN_SYSCALL(SyscallHandler, mq_timedreceive)
STANDIN_SYSCALL(SyscallHandler, mq_notify)
STANDIN_SYSCALL(SyscallHandler, mq_getsetattr)
STANDIN_SYSCALL(SyscallHandler, Linux_add_key)
STANDIN_SYSCALL(SyscallHandler, Linux_request_key)
STANDIN_SYSCALL(SyscallHandler, Linux_keyctl)
STANDIN_SYSCALL(SyscallHandler, ioprio_set)
STANDIN_SYSCALL(SyscallHandler, ioprio_get)
STANDIN_SYSCALL(SyscallHandler, Linux_inotify_init)
STANDIN_SYSCALL(SyscallHandler, Linux_inotify_add_watch)
STANDIN_SYSCALL(SyscallHandler, Linux_inotify_rm_watch)
