// Service 1: tells watchers when a process they watch is gone.
#ifndef HELIART_DAEMON_PROCESSMONITOR_H
#define HELIART_DAEMON_PROCESSMONITOR_H

#include "daemon/DaemonService.h"

class ProcessMonitor : public DaemonService {
public:
    ProcessMonitor() : DaemonService(true) {}
    void clientDeparted(ClientRecord* record, bool lockHeld) override;
    void handleRequest(WorkItem* item) override;

    // Sends one departure notice about `departedPid` to `watcherPid`'s socket.
    static void sendNoTargetResponse(int watcherPid, int departedPid);
};

#endif
