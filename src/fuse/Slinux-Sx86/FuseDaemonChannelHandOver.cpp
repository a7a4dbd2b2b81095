// The process's daemon channel across fork, vfork and a failed execve. The process holds one
// live channel, and during a vfork child also the parent's, kept aside.
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux/DaemonChannel.h"

#include <fcntl.h>

namespace {

void setCloseOnExec(VellocServerChannel* channel, bool closeOnExec)
{
    if (channel->socketDescriptor >= 0)
        fcntl(channel->socketDescriptor, F_SETFD, closeOnExec ? FD_CLOEXEC : 0);
}

VellocServerChannel* startChannel(ThreadContext* t, int listenerNumber)
{
    VellocServerChannel* channel = new VellocServerChannel();
    channel->startListener(t, 0, listenerNumber);
    channel->getListener()->letStart();
    return channel;
}

// The channel's socket stays open across the exec that may follow: the new translator takes
// it over.
void stopAndDestroy(VellocServerChannel* channel)
{
    setCloseOnExec(channel, false);
    channel->getListener()->stop(1);
    delete channel;
}

} // namespace

void Fuse::reinitialiseDaemonChannelAfterFork(ThreadContext* t)
{
    if (daemonChannel == nullptr)
        return;
    daemonChannel->handleFork(t);
    daemonChannel->getListener()->letStart();
}

void Fuse::beginVforkDaemonChannel(ThreadContext* t, int listenerNumber)
{
    if (daemonChannel == nullptr)
        return;
    setCloseOnExec(daemonChannel, false);
    daemonChannel->getListener()->suspend();
    savedDaemonChannel = daemonChannel;
    daemonChannel = startChannel(t, listenerNumber);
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
    daemonChannel->getListener()->resume();
}

void Fuse::recreateDaemonChannel(ThreadContext* t, int listenerNumber)
{
    if (daemonChannel != nullptr)
        stopAndDestroy(daemonChannel);
    daemonChannel = startChannel(t, listenerNumber);
}
