// Tracing of a tracee's translator process with the host's own ptrace: it makes the tracee's
// host thread a child of the tracer's process for the kernel, so that the tracer can stop it,
// write its memory and see it end. Hosts without ptrace (qemu user mode answers ENOSYS) run the
// relationship on messages alone; one probe at first use chooses the form.
#ifndef HELIART_FUSE_PTRACE_SLINUX_HOSTTRACING_H
#define HELIART_FUSE_PTRACE_SLINUX_HOSTTRACING_H

#include <stdint.h>
#include <sys/resource.h>
#include <sys/types.h>

// The raw host calls behind the host form; tests put a recording fake in their place.
class HostPtraceCalls {
public:
    virtual ~HostPtraceCalls() = default;
    // The result, or -1 with *error set.
    virtual long ptrace(long request, pid_t tid, uint64_t address, uint64_t data, int* error) = 0;
    virtual pid_t wait4(pid_t tid, int* status, int options, struct rusage* usage,
                        int* error) = 0;
    virtual int tkill(pid_t tid, int signo) = 0;
};

class HostTracing {
public:
    virtual ~HostTracing() = default;
    // False for the messages-only form.
    virtual bool available() const = 0;
    // Host attach, the wait for its stop, the exec option and the continue (with the host
    // restart signal when asked). 0 or the errno of the attach.
    virtual int attach(pid_t tid, bool withRestart) = 0;
    // Host waits until the thread is in a host stop (fatal when it is not).
    virtual void waitForStop(pid_t tid) = 0;
    // Continues a host stop of a traced thread by the rules of its stop signal.
    virtual void continueStop(pid_t tid, int status) = 0;
    // Host detach; 0 or the errno.
    virtual int detach(pid_t tid) = 0;
    // A vfork child asks its parent's process to trace it; 0 or the errno.
    virtual int traceMe() = 0;
    // A traced child's first host trap: the exec option and a continue without signal.
    virtual void adoptVforkChild(pid_t tid) = 0;
    // One host state change of the thread without blocking: its id, 0 for none, -1 on error.
    virtual pid_t poll(pid_t tid, int* status, struct rusage* usage) = 0;
    // Stops the thread, writes the 32-bit little-endian value into the 8-byte host word that
    // holds it, writes 1 at the completion flag and continues the thread. 0 or the errno of
    // the write.
    virtual int pokeWord(pid_t tid, uint64_t hostAddress, uint64_t completionFlag,
                         uint32_t value) = 0;
    // Stops the thread for a read of its memory and continues it afterwards.
    virtual int stopForRead(pid_t tid) = 0;
    virtual void continueAfterRead(pid_t tid) = 0;
};

// The form in force: the probe's choice unless a test set another.
HostTracing* hostTracing();
void setHostTracing(HostTracing* tracing);
// The host form over the given calls (owned by the caller), for tests and the probe.
HostTracing* newHostPtraceTracing(HostPtraceCalls* calls);
HostTracing* messagesOnlyTracing();
// The host's own calls.
HostPtraceCalls* realHostPtraceCalls();

#endif
