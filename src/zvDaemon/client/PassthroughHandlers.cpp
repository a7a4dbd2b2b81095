// STAND-IN bodies of the /proc and ptrace packet handlers: the request is dropped.
#include "zvDaemon/client/PassthroughHandlers.h"

#include "utility/ReportHooks.h"

void ProcPassthroughPacketHandler::handlePacket(ThreadContext*, ReceivedMessage* message)
{
    reportThroughHooks(SEVERITY_WARNING, "Listener: /proc request %d from pid %d dropped\n",
                       int(message->header->requestID), int(message->credentials.pid));
}

void PtracePassthroughPacketHandler::handlePacket(ThreadContext*, ReceivedMessage* message)
{
    reportThroughHooks(SEVERITY_WARNING, "Listener: ptrace message %d from pid %d dropped\n",
                       int(message->header->requestID), int(message->credentials.pid));
}
