// The /proc and ptrace packet handlers. STAND-IN for /proc: the request is dropped.
#include "zvDaemon/client/PassthroughHandlers.h"

#include "utility/ReportHooks.h"

void ProcPassthroughPacketHandler::handlePacket(ThreadContext*, ReceivedMessage* message)
{
    reportThroughHooks(SEVERITY_WARNING, "Listener: /proc request %d from pid %d dropped\n",
                       int(message->header->requestID), int(message->credentials.pid));
}

namespace {
PtraceMessageService ptraceService = nullptr;
} // namespace

void setPtraceMessageService(PtraceMessageService service)
{
    ptraceService = service;
}

void PtracePassthroughPacketHandler::handlePacket(ThreadContext* listenerContext,
                                                  ReceivedMessage* message)
{
    if (ptraceService != nullptr) {
        ptraceService(listenerContext, message);
        return;
    }
    reportThroughHooks(SEVERITY_WARNING, "Listener: ptrace message %d from pid %d dropped\n",
                       int(message->header->requestID), int(message->credentials.pid));
}
