// Dispatch of received datagrams to the services, the handshake and goodbye, and the status
// replies of the protocol.
#include "daemon/MessageDispatch.h"

#include "daemon/ClientManager.h"
#include "daemon/DaemonConfig.h"
#include "daemon/DaemonLog.h"
#include "daemon/DaemonReplies.h"
#include "daemon/ServiceSlots.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void releaseMessage(ClientMessage& message)
{
    if (message.header->descriptor >= 0)
        close(message.header->descriptor);
    free(message.header);
    message.header = nullptr;
    if (message.client)
        message.client->releaseReference();
    message.client = nullptr;
}

// The main thread answers everyone: a sender that does not read its socket gets no grace here
// (a flood of such datagrams would hold every other client's requests).
constexpr int kNoWait = MSG_DONTWAIT;

// True when the message went to a service (which now owns it).
bool queueForService(ClientMessage& message)
{
    DaemonMessageHeader& header = *message.header;
    message.client = clientManager.findOrCreateClient(
        message.credentials.pid, header.clientIdSeconds, header.clientIdNanoseconds);
    if (message.client == nullptr) {
        sendStatusReply(message.replyAddress, header, STATUS_UNAVAILABLE, kNoWait);
        return false;
    }
    DaemonService* service = serviceSlots[header.service];
    if (service != nullptr && service->isEnabled()) {
        service->addToWorkQueue(message);
        return true;
    }
    daemonLog("Request for unavailable service %d\n", header.service);
    sendStatusReply(message.replyAddress, header, STATUS_UNAVAILABLE, kNoWait);
    return false;
}

void handleGoodbye(ClientMessage& message)
{
    if (!LISTENER_IS_PTHREAD) {
        clientManager.sweepDeadClients();
        return;
    }
    // Only the sender itself may end its record: the kernel's credentials say who it is.
    if (message.header->senderPid != message.credentials.pid) {
        daemonLog("client attempt to delete another client - pids don't match");
        return;
    }
    clientManager.retire(message.credentials.pid);
}

} // namespace

void handleMessage(ClientMessage& message)
{
    DaemonMessageHeader& header = *message.header;
    message.client = nullptr;
    if (header.api != kDaemonApiVersion) {
        daemonLog("handleMessage incorrect API from %d\n", message.credentials.pid);
        sendStatusReply(message.replyAddress, header, STATUS_WRONG_API, kNoWait);
    } else if (header.service < SERVICE_SLOT_COUNT) {
        if (queueForService(message)) {
            message.header = nullptr;
            message.client = nullptr;
            return;
        }
    } else if (header.service == SERVICE_HANDSHAKE) {
        // Nothing: the handshake only proves that the daemon is there.
    } else if (header.service == SERVICE_GOODBYE) {
        handleGoodbye(message);
    } else {
        daemonLog("handleMessage unknown request %d %d\n", header.service, header.code);
        sendStatusReply(message.replyAddress, header, STATUS_UNRECOGNISED, kNoWait);
    }
    releaseMessage(message);
}
