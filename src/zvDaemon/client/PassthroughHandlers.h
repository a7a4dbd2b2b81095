// The packet handlers of other translator processes' /proc and ptrace requests (handlers 0
// and 1). STAND-IN: the remote /proc and ptrace services have not been built; until they are,
// each request is dropped with a warning (its requester gives up after its time-out).
#ifndef HELIART_ZVDAEMON_CLIENT_PASSTHROUGHHANDLERS_H
#define HELIART_ZVDAEMON_CLIENT_PASSTHROUGHHANDLERS_H

#include "zvDaemon/client/ReceivedMessage.h"

class ProcPassthroughPacketHandler : public PacketHandler {
public:
    void handlePacket(ThreadContext* listenerContext, ReceivedMessage* message) override;
};

class PtracePassthroughPacketHandler : public PacketHandler {
public:
    void handlePacket(ThreadContext* listenerContext, ReceivedMessage* message) override;
};

#endif
