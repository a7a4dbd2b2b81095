// TEMPORARY: least bodies of the start's neighbours until the daemon channel and ptrace are
// linked in. Each does nothing (the ptrace state thereby keeps the thread untraced) but the
// adoption of inherited descriptors and the default signal handlers, which are the real ones.
#include "fuse/Slinux/MachineStartHooks.h"

#include "fuse/Slinux/DescriptorAdoption.h"
#include "fuse/Slinux-Sx86/Fuse.h"

namespace {

class InterimMachineStartHooks : public MachineStartHooks {
public:
    void createDaemonChannel(Fuse*) override {}
    void takeOverClientIdentity(Fuse*, uint64_t, uint64_t) override {}
    void startListener(Fuse*, ThreadContext*) override {}
    void letListenerStart(Fuse*) override {}
    void takeOverPtraceState(ThreadContext*, const ExecHandOver&) override {}
    void registerDefaultHandlers(ThreadContext* t) override { Fuse::registerDefaultHandlers(t); }
    void adoptInheritedDescriptors(ThreadContext* t) override { ::adoptInheritedDescriptors(t); }
    void traceExecve(ThreadContext*, SubjectExecutionState*) override {}
};

InterimMachineStartHooks interimHooks;
MachineStartHooks* currentHooks = &interimHooks;

} // namespace

MachineStartHooks* machineStartHooks()
{
    return currentHooks;
}

void setMachineStartHooks(MachineStartHooks* hooks)
{
    currentHooks = hooks != nullptr ? hooks : &interimHooks;
}
