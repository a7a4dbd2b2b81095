// The channel's requests to the daemon that the run needs at start and at exit.
#include "zvDaemon/client/VellocServerChannel.h"

#include "zvDaemon/client/ChannelDebug.h"

#include <stdlib.h>

// STAND-IN: no hints are asked for until the daemon requests are built.
HintAnswer* VellocServerChannel::getHints(ThreadContext*, uint64_t)
{
    return static_cast<HintAnswer*>(calloc(1, sizeof(HintAnswer)));
}

// STAND-IN: nothing is sent until the daemon requests are built.
void VellocServerChannel::setHints(uint64_t, const HintMap&) {}

void VellocServerChannel::notifyExit()
{
    writeDebugMessage(DEBUG_CATEGORY_CHANNEL, 1, "VSC: %s: Shutting Down", "notifyExit");
    closeConnection();
}

// STAND-IN: sends nothing until the daemon requests are built.
bool VellocServerChannel::sbcIgnoreThisClient(ThreadContext*)
{
    return sbcIgnored;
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
