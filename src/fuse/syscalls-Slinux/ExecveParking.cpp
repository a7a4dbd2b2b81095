// The daemon channel around the host execve. A vfork child runs on a channel of its own, which
// it ends before the exec (the parent's listener must not see the child's socket read by the
// new process) and builds again when the exec fails.
#include "fuse/syscalls-Slinux/ExecveParking.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/syscalls-Slinux/ExecveCommandLine.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <fcntl.h>

namespace {

constexpr uint32_t kVforkChild = 1;

void setCloseOnExec(int descriptor, bool closeOnExec)
{
    int flags = fcntl(descriptor, F_GETFD);
    if (flags >= 0)
        fcntl(descriptor, F_SETFD, closeOnExec ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC);
}

} // namespace

ExecveChannelParking::ExecveChannelParking(Fuse* fuse, ThreadContext* thread)
    : fuse_(fuse), thread_(thread)
{
}

void ExecveChannelParking::park(ArgumentList* list)
{
    VellocServerChannel* channel = fuse_->getDaemonChannel();
    if (channel == nullptr || channel->ctrlFD == -1)
        return;
    insertHexOption(list, "-f", channel->ctrlFD);
    LT* listener = channel->getListener();
    if (thread_->cloneKind != kVforkChild) {
        setCloseOnExec(channel->ctrlFD, false);
        if (listener)
            listener->suspend();
    } else if (listener) {
        // The vfork child's listener polls with a time-out: it sees the request to end, and
        // its thread is then reaped.
        listener->waitForTermination();
        listener->stop(true);
    }
    parked_ = true;
}

void ExecveChannelParking::giveBack()
{
    if (!parked_)
        return;
    parked_ = false;
    if (thread_->cloneKind != kVforkChild) {
        VellocServerChannel* channel = fuse_->getDaemonChannel();
        setCloseOnExec(channel->ctrlFD, true);
        if (LT* listener = channel->getListener())
            listener->resume();
    } else {
        fuse_->recreateDaemonChannel(thread_, kRecreatedListener);
        if (LT* listener = fuse_->getDaemonChannel()->getListener())
            listener->waitForStart();
    }
}
