// The six service slots, indexed by a request's service number.
#ifndef HELIART_DAEMON_SERVICESLOTS_H
#define HELIART_DAEMON_SERVICESLOTS_H

#include "daemon/DaemonService.h"
#include "daemonProtocol/DaemonMessageHeader.h"

struct ClientRecord;

extern DaemonService* serviceSlots[SERVICE_SLOT_COUNT];

// Fills the six slots in slot order.
void createServices();
// Starts a thread for each enabled service; false when none runs.
bool startServices();
// Stops and joins every service thread in slot order.
void stopServices();
// Deletes each slot's service and clears the slot.
void deleteServices();
// Tells every service that a client is being deleted (clientManagerLock held).
void notifyServicesOfDeparture(ClientRecord* record);

#endif
