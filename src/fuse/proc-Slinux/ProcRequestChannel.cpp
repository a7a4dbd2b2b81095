// The /proc request server on the daemon channel: the listener's handler 0 hands each request
// here, and the reply goes to the pid of the datagram's credentials, never the one its header
// claims.
#include "fuse/proc-Slinux/ProcRequestServer.h"

#include "daemonProtocol/DaemonMessageHeader.h"
#include "zvDaemon/client/DaemonPacket.h"
#include "zvDaemon/client/PassthroughHandlers.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int32_t kProcRequestHandler = 0;

class ReplyAsPacket : public ProcReplySink {
public:
    ReplyAsPacket(uint64_t requestID, int32_t requester)
        : requestID(requestID), requester(requester)
    {
    }
    void reply(const ProcRequestRecord& record, const void* data, size_t size) override
    {
        DaemonPacket packet(requestID, &record, requester, kProcRequestHandler);
        if (data != nullptr && size > 0)
            packet.addPayload(data, size);
        packet.sendAsReply();
    }

private:
    uint64_t requestID;
    int32_t requester;
};

void serveReceived(ThreadContext* listener, ReceivedMessage* received)
{
    if (received == nullptr || received->header == nullptr || received->size < kDaemonHeaderSize)
        return;
    ProcRequestPeer peer{received->credentials.pid, uid_t(received->credentials.uid)};
    ReplyAsPacket sink(received->header->requestID, received->credentials.pid);
    ProcRequestServer::serve(received->buffer + kDaemonHeaderSize,
                             received->size - kDaemonHeaderSize,
                             headerArgI32(*received->header, 60), pid_t(syscall(SYS_gettid)),
                             peer, &sink, listener);
}

} // namespace

void installProcRequestService()
{
    setProcRequestService(serveReceived);
}
