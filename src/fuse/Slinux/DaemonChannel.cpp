// The parts of the daemon channel that the descriptor helpers touch.
#include "fuse/Slinux/DaemonChannel.h"

#include "utility/Utility.h"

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
