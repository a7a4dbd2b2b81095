// The packet handlers of other translator processes' /proc and ptrace requests (handlers 0
// and 1). Both are served by the process environment, which installs its servers as the
// program starts; until it has, a message is dropped with a warning (the requester gives up
// after its time-out).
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

// Who serves the /proc requests (null: nobody yet).
typedef void (*ProcRequestService)(ThreadContext* listenerContext, ReceivedMessage* message);
void setProcRequestService(ProcRequestService service);

// Who serves the ptrace messages (null: nobody yet).
typedef void (*PtraceMessageService)(ThreadContext* listenerContext, ReceivedMessage* message);
void setPtraceMessageService(PtraceMessageService service);

#endif
