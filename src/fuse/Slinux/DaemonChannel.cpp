// The parts of the daemon channel that the descriptor helpers touch.
#include "fuse/Slinux/DaemonChannel.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "utility/Utility.h"

#include <fcntl.h>
#include <stdlib.h>

void VellocServerChannel::tryMovingSocketFdBelowThisValue(int limit)
{
    if (socketDescriptor < 0) {
        return;
    }
    int moved = Utility::moveFileDescriptorBelow(socketDescriptor, limit);
    if (moved >= 0) {
        socketDescriptor = moved;
    }
}

// STAND-IN: moves the socket only; the listener and its mutex come with the channel.
void VellocServerChannel::protectSocketFd(int fd)
{
    if (socketDescriptor < 0 || socketDescriptor != fd)
        return;
    int moved = Utility::moveFileDescriptorHigh(fd, true);
    if (moved < 0) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "VSC: protectSocketFd could not find an alternative "
                                         "ctrlFD.\n");
        return;
    }
    fcntl(moved, F_SETFD, 0);
    socketDescriptor = moved;
}

HintAnswer* VellocServerChannel::getHints(ThreadContext*, uint64_t)
{
    return static_cast<HintAnswer*>(calloc(1, sizeof(HintAnswer)));
}

void VellocServerChannel::setHints(uint64_t, const HintMap&) {}

void VellocServerChannel::notifyExit() {}

// STAND-IN: sends nothing until the channel exists.
bool VellocServerChannel::sbcIgnoreThisClient(ThreadContext*)
{
    return false;
}

void freeHintAnswer(HintAnswer* answer)
{
    if (answer == nullptr)
        return;
    while (answer->head != nullptr) {
        PersistentHint* next = answer->head->next;
        free(answer->head);
        answer->head = next;
    }
    free(answer);
}
