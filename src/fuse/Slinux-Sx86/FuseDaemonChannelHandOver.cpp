// The process's daemon channel across fork, vfork and a failed execve. The process holds one
// live channel, and during a vfork child also the parent's, kept aside.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/DaemonChannel.h"
#include "zvDaemon/client/DaemonPacket.h"

#include <fcntl.h>

namespace {

VellocServerChannel* currentProcessChannel()
{
    return theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
}

// Data packets to other translator processes go out on whichever channel is current.
const bool packetChannelSourceSet = (setPacketChannelSource(currentProcessChannel), true);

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
    channel->startListener(t, 0, pollTimeoutMs);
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
