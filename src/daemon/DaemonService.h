// The base of the daemon's services: a work queue fed by the main thread and one thread that
// handles it and ticks periodically.
#ifndef HELIART_DAEMON_DAEMONSERVICE_H
#define HELIART_DAEMON_DAEMONSERVICE_H

#include "daemon/ClientMessage.h"

#include <atomic>
#include <map>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

struct ClientRecord;

struct WorkItem {
    WorkItem* next;
    WorkItem** link;
    ClientMessage message;
};

class DaemonService {
public:
    explicit DaemonService(bool enabled);
    virtual ~DaemonService();
    DaemonService(const DaemonService&) = delete;
    DaemonService& operator=(const DaemonService&) = delete;

    virtual const char* getName() const { return "generic"; }
    virtual void clientDeparted(ClientRecord* /*record*/, bool /*lockHeld*/) {}
    virtual void handleRequest(WorkItem* /*item*/) {}
    virtual void dumpClient(ClientRecord* /*record*/) {}
    virtual void periodicTick() {}
    virtual void initialise() {}

    bool isEnabled() const { return enabled_.load(); }
    void disable() { enabled_.store(false); }
    int32_t periodMs() const { return periodMs_; }

    // Any account can send requests faster than a service handles them: each account may have
    // this many items (and bytes) queued; what comes beyond is dropped with a line in the log.
    static constexpr int kMaxQueuedPerAccount = 1024;
    static constexpr size_t kMaxQueuedBytesPerAccount = size_t(4) << 20;

    // Main thread: queues a copy of the message (the item owns its buffer and reference from
    // now on) and posts the work semaphore. False when it was dropped.
    bool addToWorkQueue(const ClientMessage& message);
    // Starts the service thread; the error of pthread_create, or 0.
    int start();
    // Asks the thread to end after its current item and waits for it.
    void stopAndJoin();
    // One round of the service thread: waits for an item until the deadline, handles it or
    // ticks. False once asked to stop.
    bool runOnce(timespec* deadline);
    int queuedCount();

protected:
    void setPeriodMs(int32_t period) { periodMs_ = period; }

private:
    static void* threadEntry(void* service);
    void serviceThread();
    void nextDeadline(timespec* deadline) const;
    WorkItem* takeHead();
    void finishItem(WorkItem* item);

    struct AccountShare {
        int items;
        size_t bytes;
        uint64_t dropped;
    };
    // Under QueueLock.
    // False when the message is over the account's share; then *dropped counts the drops since
    // the account last had nothing queued.
    bool withinShare(const ClientMessage& message, uint64_t* dropped);
    void leaveShare(const ClientMessage& message);

    WorkItem* head_;
    WorkItem** tailLink_;
    std::map<uint32_t, AccountShare> shares_;
    int queued_;
    pthread_mutex_t QueueLock;
    sem_t workSemaphore_;
    std::atomic<bool> enabled_;
    std::atomic<bool> stopping_;
    pthread_t thread_;
    bool threadStarted_;
    int32_t periodMs_;
};

#endif
