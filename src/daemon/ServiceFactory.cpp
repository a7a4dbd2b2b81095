// The services of the six slots. Slots 0 and 3 hold disabled generic services; slot 2 holds
// the block cache unless its size limit is 0.
#include "daemon/ServiceFactory.h"

#include "daemon/BlockCache.h"
#include "daemon/DaemonConfig.h"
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
    case SERVICE_BLOCK_CACHE:
        if (PTC_STORAGE_MAX_SIZE != 0) {
            BlockCache* cache = new BlockCache();
            cache->initialise();
            return cache;
        }
        return new DaemonService(false);
    default:
        return new DaemonService(false);
    }
}
