// The services of the six slots. Slots 0 and 3 hold disabled generic services.
#include "daemon/ServiceFactory.h"

#include "daemon/DaemonReplies.h"
#include "daemon/DaemonService.h"
#include "daemonProtocol/DaemonMessageHeader.h"

namespace standin {

// STAND-IN: a service that is not built yet. It runs a thread, so the daemon has services to
// start, and answers every request with status -2 (service unavailable).
class UnavailableService : public DaemonService {
public:
    UnavailableService() : DaemonService(true) {}
    void handleRequest(WorkItem* item) override
    {
        sendStatusReply(item->message.replyAddress, *item->message.header, STATUS_UNAVAILABLE);
    }
};

} // namespace standin

DaemonService* createServiceForSlot(int slot)
{
    switch (slot) {
    case SERVICE_PROCESS_MONITOR:
    case SERVICE_CPU_LOAD_MONITOR:
    case SERVICE_PERSISTENT_HINTS:
        return new standin::UnavailableService();
    default:
        // Slot 2 stays a disabled generic service until the block cache exists.
        return new DaemonService(false);
    }
}
