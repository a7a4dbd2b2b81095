// Creation, start and end of the six services.
#include "daemon/ServiceSlots.h"

#include "daemon/DaemonLog.h"
#include "daemon/ServiceFactory.h"

// Holds the service table and takes it through creation, start, stop and deletion, in that order.
// stopServices must come before deleteServices, so that no thread still runs on an object being
// freed.
DaemonService* serviceSlots[SERVICE_SLOT_COUNT] = {};

void createServices()
{
    for (int slot = 0; slot < static_cast<int>(SERVICE_SLOT_COUNT); slot++)
        serviceSlots[slot] = createServiceForSlot(slot);
}

bool startServices()
{
    bool anyRunning = false;
    for (int slot = 0; slot < static_cast<int>(SERVICE_SLOT_COUNT); slot++) {
        DaemonService* service = serviceSlots[slot];
        if (service == nullptr || !service->isEnabled())
            continue;
        int error = service->start();
        if (error != 0) {
            daemonLog("Failed to start service number %d. Error is %d\n", slot, error);
            // Dispatch tests isEnabled, so requests for this slot are now answered as unavailable
            // instead of queueing with no thread to take them.
            service->disable();
            continue;
        }
        anyRunning = true;
    }
    return anyRunning;
}

void stopServices()
{
    for (DaemonService* service : serviceSlots)
        if (service)
            service->stopAndJoin();
}

void deleteServices()
{
    // The reference makes the assignment clear the array's own entry, not a copy.
    for (DaemonService*& service : serviceSlots) {
        delete service;
        service = nullptr;
    }
}

void notifyServicesOfDeparture(ClientRecord* record)
{
    for (DaemonService* service : serviceSlots)
        if (service)
            service->clientDeparted(record, true);
}
