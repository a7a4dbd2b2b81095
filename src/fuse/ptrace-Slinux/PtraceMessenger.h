// How ptrace messages leave this process: one interface, so that the stops and the serving
// handler can be followed with a recording messenger.
#ifndef HELIART_FUSE_PTRACE_SLINUX_PTRACEMESSENGER_H
#define HELIART_FUSE_PTRACE_SLINUX_PTRACEMESSENGER_H

#include "fuse/ptrace-Slinux/PtraceMessage.h"

class ThreadContext;

class PtraceMessenger {
public:
    virtual ~PtraceMessenger() = default;
    // Sends to the translator process `process` without waiting; false when it did not go.
    virtual bool post(int32_t process, const PtraceMessage& message) = 0;
    // Sends and waits for the reply; false when no reply came.
    virtual bool exchange(ThreadContext* t, int32_t process, const PtraceMessage& message,
                          PtraceMessage* reply, bool waitForEver) = 0;
};

// The messenger in force: the daemon channel's unless a test set another.
PtraceMessenger* ptraceMessenger();
void setPtraceMessenger(PtraceMessenger* messenger);

#endif
