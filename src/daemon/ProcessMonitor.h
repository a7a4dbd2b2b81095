// Service 1: tells watchers when a process they watch is gone.
#ifndef HELIART_DAEMON_PROCESSMONITOR_H
#define HELIART_DAEMON_PROCESSMONITOR_H

#include "daemon/DaemonService.h"

#include <stddef.h>
#include <stdint.h>

class ProcessMonitor : public DaemonService {
public:
    // Any client may ask to watch any pid: one client's watches stay within this many.
    static constexpr size_t kMaxTargetsPerWatcher = 1024;

    ProcessMonitor() : DaemonService(true) {}
    void clientDeparted(ClientRecord* record, bool lockHeld) override;
    void handleRequest(WorkItem* item) override;

    // Sends one departure notice about `departedPid` to `watcherPid`'s socket.
    static void sendNoTargetResponse(int watcherPid, int departedPid);

private:
    uint64_t droppedWatches_ = 0;
};

#endif
