// The start's neighbours as a translator process has them: the daemon channel (created at
// start, its listener let run at the end), the adoption of inherited descriptors, the default
// signal handlers and the ptrace state of a traced program.
#include "fuse/Slinux/MachineStartHooks.h"

#include "configuration/VellocConfig.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/DescriptorAdoption.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/ExecData.h"
#include "fuse/ptrace-Slinux/PtraceExecHandOver.h"
#include "fuse/syscalls-Slinux/ExecveSignalHandOver.h"
#include "utility/ReplaceableHooks.h"

namespace {

class ProcessMachineStartHooks : public MachineStartHooks {
public:
    void createDaemonChannel(Fuse* fuse) override
    {
        // The socket an execve handed over ("-f") becomes the channel's; a secure start
        // never trusts a socket its caller left open.
        if (vellocConfig != nullptr) {
            refuseCallerDaemonSocketIfSecure(&vellocConfig->daemonSocketDescriptor);
            channelHandOverSocket = vellocConfig->daemonSocketDescriptor;
            vellocConfig->daemonSocketDescriptor = -1;
        }
        channelSecureStart = secureStartFlag != 0;
        fuse->setDaemonChannel(new VellocServerChannel());
    }
    void takeOverClientIdentity(Fuse* fuse, uint64_t seconds, uint64_t nanoseconds) override
    {
        VellocServerChannel* channel = fuse->getDaemonChannel();
        if (channel == nullptr)
            return;
        channel->clientIdSeconds = seconds;
        channel->clientIdNanoseconds = nanoseconds;
        channel->identitySet = true;
    }
    void startListener(Fuse* fuse, ThreadContext* t) override
    {
        if (VellocServerChannel* channel = fuse->getDaemonChannel())
            channel->startListener(t, 0, -1, false);
    }
    void letListenerStart(Fuse* fuse) override
    {
        VellocServerChannel* channel = fuse->getDaemonChannel();
        if (channel != nullptr && channel->getListener() != nullptr)
            channel->getListener()->letStart();
    }
    void takeOverPtraceState(ThreadContext* t, const ExecHandOver& handOver) override
    {
        PtraceExecHandOver::takeOver(t, handOver.record);
    }
    void registerDefaultHandlers(ThreadContext* t) override { Fuse::registerDefaultHandlers(t); }
    void takeOverSignals(ThreadContext* t, const ExecHandOver& handOver) override
    {
        takeOverExecSignals(t, handOver);
    }
    void adoptInheritedDescriptors(ThreadContext* t) override { ::adoptInheritedDescriptors(t); }
    void traceExecve(ThreadContext* t, SubjectExecutionState* state) override
    {
        PtraceExecHandOver::traceExecve(t, state);
    }
};

ProcessMachineStartHooks processHooks;
ReplaceableHooks<MachineStartHooks> hooksInUse(&processHooks);

} // namespace

MachineStartHooks* machineStartHooks()
{
    return hooksInUse.current();
}

void setMachineStartHooks(MachineStartHooks* hooks)
{
    hooksInUse.replace(hooks);
}
