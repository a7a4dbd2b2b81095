// The process's daemon channel across fork, vfork and a failed execve. The process holds one
// live channel, and during a vfork child also the parent's, kept aside.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/DaemonChannel.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "zvDaemon/client/DaemonPacket.h"
#include "zvDaemon/client/ListenerThread.h"

#include <fcntl.h>

namespace {

VellocServerChannel* currentProcessChannel()
{
    return theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
}

// Data packets to other translator processes go out on whichever channel is current.
const bool packetChannelSourceSet = (setPacketChannelSource(currentProcessChannel), true);

// The queue a fork holds: the current channel's, noted so that the release finds the same one
// whatever the child makes current in between.
OutgoingQueue* heldOutgoingQueue = nullptr;

void holdOutgoingQueue(ThreadContext*)
{
    VellocServerChannel* channel = currentProcessChannel();
    LT* listener = channel != nullptr ? channel->getListener() : nullptr;
    heldOutgoingQueue = listener != nullptr ? &listener->outgoingQueue : nullptr;
    if (heldOutgoingQueue != nullptr)
        heldOutgoingQueue->holdForFork();
}

void releaseOutgoingQueue(ThreadContext*)
{
    if (heldOutgoingQueue != nullptr)
        heldOutgoingQueue->releaseAfterFork();
    heldOutgoingQueue = nullptr;
}

void holdCommandName(ThreadContext* t)
{
    if (theFuse != nullptr)
        theFuse->holdCommandNameForFork(t);
}

void releaseCommandName(ThreadContext* t)
{
    if (theFuse != nullptr)
        theFuse->releaseCommandNameAfterFork(t);
}

const bool forkLeafLocksSet =
    (setForkLeafLock(kForkLeafOutgoingMessages, holdOutgoingQueue, releaseOutgoingQueue),
     setForkLeafLock(kForkLeafCommandName, holdCommandName, releaseCommandName), true);

void setCloseOnExec(VellocServerChannel* channel, bool closeOnExec)
{
    if (channel->ctrlFD >= 0)
        fcntl(channel->ctrlFD, F_SETFD, closeOnExec ? FD_CLOEXEC : 0);
}

// A channel of its own for a vfork child or after a failed exec: bound under the process's
// pid with a new identity, its listener polling with the given time-out and let run at once.
VellocServerChannel* startChannel(ThreadContext* t, int pollTimeoutMs)
{
    VellocServerChannel* channel = new VellocServerChannel();
    channel->startListener(t, 0, pollTimeoutMs, true);
    if (LT* listener = channel->getListener())
        listener->letStart();
    return channel;
}

// The channel's socket stays open across the exec that may follow: the new translator takes
// it over.
void stopAndDestroy(VellocServerChannel* channel)
{
    setCloseOnExec(channel, false);
    if (LT* listener = channel->getListener())
        listener->stop(false);
    // Deleting a channel closes its socket; this one is left to the exec.
    channel->ctrlFD = -1;
    delete channel;
}

} // namespace

void Fuse::reinitialiseDaemonChannelAfterFork(ThreadContext* t)
{
    if (daemonChannel == nullptr)
        return;
    // What the parent queued for resending is the parent's to send.
    if (LT* listener = daemonChannel->getListener())
        listener->outgoingQueue.clear();
    daemonChannel->handleFork(t);
    if (LT* listener = daemonChannel->getListener())
        listener->letStart();
}

void Fuse::stopDaemonListenerForFork()
{
    LT* listener = daemonChannel != nullptr ? daemonChannel->getListener() : nullptr;
    if (listener != nullptr && listener->threadCreated)
        listener->stop(false);
}

void Fuse::restartDaemonListenerAfterFork()
{
    LT* listener = daemonChannel != nullptr ? daemonChannel->getListener() : nullptr;
    if (listener == nullptr || listener->threadCreated)
        return;
    listener->createListener();
    listener->letStart();
}

void Fuse::beginVforkDaemonChannel(ThreadContext* t, int pollTimeoutMs)
{
    if (daemonChannel == nullptr)
        return;
    setCloseOnExec(daemonChannel, false);
    if (LT* listener = daemonChannel->getListener())
        listener->suspend();
    savedDaemonChannel = daemonChannel;
    daemonChannel = startChannel(t, pollTimeoutMs);
}

void Fuse::endVforkDaemonChannel()
{
    if (savedDaemonChannel == nullptr)
        return;
    if (daemonChannel != nullptr && daemonChannel != savedDaemonChannel)
        stopAndDestroy(daemonChannel);
    daemonChannel = savedDaemonChannel;
    savedDaemonChannel = nullptr;
    setCloseOnExec(daemonChannel, true);
    if (LT* listener = daemonChannel->getListener())
        listener->resume();
}

void Fuse::recreateDaemonChannel(ThreadContext* t, int pollTimeoutMs)
{
    if (daemonChannel != nullptr)
        stopAndDestroy(daemonChannel);
    daemonChannel = startChannel(t, pollTimeoutMs);
}
