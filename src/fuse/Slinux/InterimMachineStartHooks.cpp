// TEMPORARY: least bodies of the start's neighbours until the daemon channel is linked in.
// Each does nothing but the adoption of inherited descriptors, the default signal handlers and
// the ptrace state of a traced program, which are the real ones.
#include "fuse/Slinux/MachineStartHooks.h"

#include "fuse/Slinux/DescriptorAdoption.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/ExecData.h"
#include "fuse/ptrace-Slinux/PtraceExecHandOver.h"

namespace {

class InterimMachineStartHooks : public MachineStartHooks {
public:
    void createDaemonChannel(Fuse*) override {}
    void takeOverClientIdentity(Fuse*, uint64_t, uint64_t) override {}
    void startListener(Fuse*, ThreadContext*) override {}
    void letListenerStart(Fuse*) override {}
    void takeOverPtraceState(ThreadContext* t, const ExecHandOver& handOver) override
    {
        PtraceExecHandOver::takeOver(t, handOver.record);
    }
    void registerDefaultHandlers(ThreadContext* t) override { Fuse::registerDefaultHandlers(t); }
    void adoptInheritedDescriptors(ThreadContext* t) override { ::adoptInheritedDescriptors(t); }
    void traceExecve(ThreadContext* t, SubjectExecutionState* state) override
    {
        PtraceExecHandOver::traceExecve(t, state);
    }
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
