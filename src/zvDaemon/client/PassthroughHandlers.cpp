// The /proc and ptrace packet handlers: each hands the message to its installed server.
#include "zvDaemon/client/PassthroughHandlers.h"

#include "utility/ReportHooks.h"

namespace {
// Routes each packet to a function pointer installed at run time, one for /proc requests and one
// for ptrace messages. The setters replace the pointer without a lock, and null turns the service
// off again. Each handler passes its arguments on unchanged, or logs the request number and sender
// pid when nobody is installed.
ProcRequestService procService = nullptr;
PtraceMessageService ptraceService = nullptr;
} // namespace

void setProcRequestService(ProcRequestService service)
{
    procService = service;
}

// The message is not destroyed on either path; it still belongs to the caller.
void ProcPassthroughPacketHandler::handlePacket(ThreadContext* listenerContext,
                                                ReceivedMessage* message)
{
    if (procService != nullptr) {
        procService(listenerContext, message);
        return;
    }
    reportThroughHooks(SEVERITY_WARNING, "Listener: /proc request %d from pid %d dropped\n",
                       int(message->header->requestID), int(message->credentials.pid));
}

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
