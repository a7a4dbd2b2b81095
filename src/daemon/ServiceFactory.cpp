// The services of the six slots. Slots 0 and 3 hold disabled generic services; slot 2 too,
// until the block cache exists.
#include "daemon/ServiceFactory.h"

#include "daemon/CPULoadMonitor.h"
#include "daemon/PersistentHints.h"
#include "daemon/ProcessMonitor.h"
#include "daemonProtocol/DaemonMessageHeader.h"

DaemonService* createServiceForSlot(int slot)
{
    switch (slot) {
    case SERVICE_PROCESS_MONITOR:
        return new ProcessMonitor();
    case SERVICE_CPU_LOAD_MONITOR:
        return new CPULoadMonitor();
    case SERVICE_PERSISTENT_HINTS:
        return new PersistentHints();
    default:
        return new DaemonService(false);
    }
}
