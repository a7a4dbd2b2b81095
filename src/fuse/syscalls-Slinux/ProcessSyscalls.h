// The steps that the process and thread calls share: the clear-tid store of both exits, the
// waits behind waitpid, wait4 and waitid, and the three ways a clone becomes a host process or
// thread.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_PROCESSSYSCALLS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_PROCESSSYSCALLS_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class SubjectConventions;
class ThreadContext;

// Linux clone flags; the low byte is the signal the parent gets when the child ends.
enum CloneFlag : uint32_t {
    CLONE_FLAG_SIGNAL_MASK = 0xff,
    CLONE_FLAG_VM = 0x100,
    CLONE_FLAG_FS = 0x200,
    CLONE_FLAG_FILES = 0x400,
    CLONE_FLAG_SIGHAND = 0x800,
    CLONE_FLAG_PTRACE = 0x2000,
    CLONE_FLAG_VFORK = 0x4000,
    CLONE_FLAG_THREAD = 0x10000,
    CLONE_FLAG_SYSVSEM = 0x40000,
    CLONE_FLAG_SETTLS = 0x80000,
    CLONE_FLAG_PARENT_SETTID = 0x100000,
    CLONE_FLAG_CHILD_CLEARTID = 0x200000,
    CLONE_FLAG_DETACHED = 0x400000,
    CLONE_FLAG_UNTRACED = 0x800000,
    CLONE_FLAG_CHILD_SETTID = 0x1000000,
};

// The flag set of the x86 POSIX threads library, CLONE_SYSVSEM and CLONE_SETTLS included.
constexpr uint32_t kPosixThreadCloneFlags = 0x3d0f00;
// What a thread is: the ThreadContext's cloneKind.
enum CloneKind : uint32_t {
    CLONE_KIND_THREAD = 0,
    CLONE_KIND_VFORK_CHILD = 1,
    CLONE_KIND_OWN_PROCESS = 2,
};
constexpr uint32_t kTidPlaceholder = 0xdeadbeef;
constexpr uint8_t kSigchld = 17;

// At a thread's end: 0 into its clear-tid word and one waiter woken; the field is cleared.
void clearChildTidOnExit(ThreadContext* t);

SyscallReturn waitForChild(ThreadContext* t, bool* isError, int32_t pid, uint32_t statusAddress,
                           int32_t options, uint32_t rusageAddress);
SyscallReturn waitForChildInfo(ThreadContext* t, bool* isError, int32_t idType, int32_t id,
                               uint32_t siginfoAddress, int32_t options, uint32_t rusageAddress);

SyscallReturn doFork(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                     uint8_t exitSignal, uint32_t newStack, uint32_t parentTidAddress,
                     uint32_t childTidAddress, uint32_t clearTidAddress, bool traceChild);
// Whether the tracer asked for vfork's events; then the vfork is a host fork whose parent
// reports them and waits until the child execs or ends.
bool vforkIsReported(ThreadContext* t);
SyscallReturn doReportedVfork(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                              uint32_t newStack);
SyscallReturn doPthreadClone(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                             uint32_t flags, uint32_t newStack, uint32_t parentTidAddress,
                             uint32_t tlsAddress, uint32_t childTidAddress, bool traceChild);
SyscallReturn doMiscClone(ThreadContext* t, bool* isError, SubjectConventions* conventions,
                          uint32_t flags, uint32_t newStack, uint32_t parentTidAddress,
                          uint32_t tlsAddress, uint32_t childTidAddress, bool traceChild);

// The host clone of threads that are processes of their own (the C library's clone by default).
// Replaceable where the host refuses CLONE_VM without CLONE_THREAD, as qemu user mode does.
typedef int (*HostCloneFunction)(int (*function)(void*), void* stack, int flags, void* argument);
extern HostCloneFunction hostCloneFunction;

// A thread that caches a code partition drops it and asks its run loop to look it up again.
void dropCachedPartition(ThreadContext* t);

#endif
