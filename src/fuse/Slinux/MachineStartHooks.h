// What the start of the subject machine asks of the daemon channel, the signal delivery, the
// descriptor table and ptrace: one interface, so that the start can run before those owners
// exist.
#ifndef HELIART_FUSE_SLINUX_MACHINESTARTHOOKS_H
#define HELIART_FUSE_SLINUX_MACHINESTARTHOOKS_H

#include "subjectMachineStateManager/common/SubjectExecutionState.h"

#include <stddef.h>
#include <stdint.h>

class Fuse;
class ThreadContext;
struct ExecHandOver;

class MachineStartHooks {
public:
    virtual ~MachineStartHooks() = default;

    // The daemon channel: created unconnected, takes over an inherited identity, its listener
    // created held and let run at the end.
    virtual void createDaemonChannel(Fuse* fuse) = 0;
    virtual void takeOverClientIdentity(Fuse* fuse, uint64_t seconds, uint64_t nanoseconds) = 0;
    virtual void startListener(Fuse* fuse, ThreadContext* t) = 0;
    virtual void letListenerStart(Fuse* fuse) = 0;
    // The ptrace state of a hand-over start.
    virtual void takeOverPtraceState(ThreadContext* t, const ExecHandOver& handOver) = 0;
    virtual void registerDefaultHandlers(ThreadContext* t) = 0;
    // The signal state of a hand-over start: mask, ignored actions, kept pending signals.
    virtual void takeOverSignals(ThreadContext* t, const ExecHandOver& handOver) = 0;
    virtual void adoptInheritedDescriptors(ThreadContext* t) = 0;
    virtual void traceExecve(ThreadContext* t, SubjectExecutionState* state) = 0;
};

MachineStartHooks* machineStartHooks();
void setMachineStartHooks(MachineStartHooks* hooks);

#endif
