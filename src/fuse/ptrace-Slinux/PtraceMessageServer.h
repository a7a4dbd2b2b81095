// Serves the ptrace messages that other translator processes send to threads of this one: on
// the listener thread, one message at a time. Every message is checked before it counts: its
// sender thread must belong to the process that sent it, and only the tracer of a thread may
// work on it.
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACEMESSAGESERVER_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACEMESSAGESERVER_H

#include "fuse/ptrace-Slinux/PtraceMessage.h"

#include <stddef.h>
#include <stdint.h>

class PtraceStatus;
class ThreadContext;

// The sending process as the socket's credentials give it.
struct PtracePeer {
    int32_t pid;
    uint32_t uid;
    uint32_t gid;
};

class PtraceReplySink {
public:
    virtual ~PtraceReplySink() = default;
    virtual void reply(const PtraceMessage& message) = 0;
};

class PtraceMessageServer {
public:
    static void serve(ThreadContext* listener, const uint8_t* bytes, size_t size,
                      const PtracePeer& peer, PtraceReplySink* sink);

    // How long a request waits for its thread to reach a stop before it answers ESRCH
    // (FU_PROC_MS_TIMEOUT as the process starts; tests shorten it).
    static uint32_t stopWaitMilliseconds;

private:
    static void serveTracerRequest(ThreadContext* listener, ThreadContext* target,
                                   PtraceStatus* status, const PtraceMessage& message,
                                   PtraceMessage* reply);
    static void preparePoke(ThreadContext* listener, ThreadContext* target, PtraceStatus* status,
                            const PtraceMessage& message, PtraceMessage* reply,
                            PtraceReplySink* sink);
    // False when the report does not count (its sender is not a tracee of the target).
    static bool serveReport(ThreadContext* target, PtraceStatus* status,
                            const PtraceMessage& message, const PtracePeer& peer);
};

#endif
