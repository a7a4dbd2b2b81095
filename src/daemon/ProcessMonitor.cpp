// Process watches live in the client records: a record's watchers are told when it departs.
#include "daemon/ProcessMonitor.h"

#include "daemon/ClientManager.h"
#include "daemon/DaemonConfig.h"
#include "daemon/DaemonLog.h"
#include "daemon/DaemonReplies.h"

#include <errno.h>
#include <sched.h>
#include <sys/socket.h>

namespace {

bool hasDeparted(ClientRecord* record)
{
    pthread_mutex_lock(&record->recordLock);
    bool departed = record->departed;
    pthread_mutex_unlock(&record->recordLock);
    return departed;
}

enum class Watch { Added, WatcherDeparted, TooMany };

Watch addTarget(ClientRecord* watcher, int32_t targetPid)
{
    pthread_mutex_lock(&watcher->recordLock);
    Watch result = Watch::Added;
    if (watcher->departed)
        result = Watch::WatcherDeparted;
    else if (watcher->targets.size() >= ProcessMonitor::kMaxTargetsPerWatcher &&
             watcher->targets.count(targetPid) == 0)
        result = Watch::TooMany;
    else
        watcher->targets.insert(targetPid);
    pthread_mutex_unlock(&watcher->recordLock);
    return result;
}

} // namespace

void ProcessMonitor::handleRequest(WorkItem* item)
{
    const DaemonMessageHeader& request = *item->message.header;
    if (request.code != CODE_WATCH_PROCESS) {
        daemonLog("Ignored incorrect message type %d\n", request.code);
        return;
    }
    int32_t targetPid = headerArgI32(request, 56);
    ClientRecord* watcher = item->message.client;
    // The watcher may have said goodbye while this request waited in the queue: a departed
    // watcher hears nothing more. The two records are never locked together (a departure
    // holds its own lock while it takes its targets'), so the watch is entered on the
    // watcher's side first and checked again after the target's side.
    Watch added = addTarget(watcher, targetPid);
    if (added == Watch::TooMany && dropWorthLogging(++droppedWatches_))
        daemonLog("ProcessMonitor: pid %d watches %zu processes; the watch of %d is dropped\n",
                  watcher->pid, ProcessMonitor::kMaxTargetsPerWatcher, targetPid);
    if (added != Watch::Added)
        return;
    ClientRecord* target = clientManager.findClient(targetPid);
    pthread_mutex_lock(&target->recordLock);
    bool targetDeparted = target->departed;
    if (!targetDeparted)
        target->watchers.insert(watcher->pid);
    pthread_mutex_unlock(&target->recordLock);
    if (targetDeparted) {
        sendNoTargetResponse(watcher->pid, targetPid);
    } else if (hasDeparted(watcher)) {
        // Its departure may have cleared the target's side before the watch reached it.
        pthread_mutex_lock(&target->recordLock);
        target->watchers.erase(watcher->pid);
        pthread_mutex_unlock(&target->recordLock);
    }
    target->releaseReference();
}

void ProcessMonitor::clientDeparted(ClientRecord* record, bool lockHeld)
{
    pthread_mutex_lock(&record->recordLock);
    record->departed = true;
    for (int32_t watcher : record->watchers)
        sendNoTargetResponse(watcher, record->pid);
    for (int32_t targetPid : record->targets) {
        ClientRecord* target = clientManager.lookUp(targetPid, lockHeld);
        if (target == nullptr)
            continue;
        if (target != record) {
            pthread_mutex_lock(&target->recordLock);
            target->watchers.erase(record->pid);
            pthread_mutex_unlock(&target->recordLock);
        }
        target->releaseReference();
    }
    pthread_mutex_unlock(&record->recordLock);
}

void ProcessMonitor::sendNoTargetResponse(int watcherPid, int departedPid)
{
    DaemonMessageHeader notice;
    initialiseNotice(notice, SERVICE_PROCESS_MONITOR, CODE_DEPARTURE_NOTICE);
    setHeaderArgI32(notice, 56, departedPid);
    sockaddr_un address;
    if (!clientAddress(watcherPid, &address))
        return;
    int flags = LISTENER_IS_PTHREAD ? MSG_DONTWAIT : 0;
    int fullQueue = 0;
    for (;;) {
        if (sendReply(address, notice, flags) >= 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && flags && fullQueue++ < 1000) {
            sched_yield();
            continue;
        }
        // A watcher whose socket is gone has gone itself: nothing to tell anyone.
        if (errno != ECONNREFUSED && errno != ENOENT && errno != EAGAIN)
            daemonLog("%s sendto error= %d\n", "sendNoTargetResponse", errno);
        return;
    }
}
