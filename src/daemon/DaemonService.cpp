// Work queues and service threads.
#include "daemon/DaemonService.h"

#include "daemon/ClientRecord.h"
#include "daemon/DaemonLog.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

// Carries requests from the main thread to one service thread through a linked queue.
// addToWorkQueue copies a message into an item, charges it to the sender's account, links it under
// QueueLock and posts the semaphore. runOnce wakes, takes the head, handles it and releases it, or
// ticks when the deadline passes. The account shares change under the same lock as the list, so
// the two agree. The thread has to be joined with stopAndJoin before the object is destroyed.
DaemonService::DaemonService(bool enabled)
    : head_(nullptr), tailLink_(&head_), queued_(0), enabled_(enabled), stopping_(false),
      threadStarted_(false), periodMs_(5000)
{
    pthread_mutex_init(&QueueLock, nullptr);
    sem_init(&workSemaphore_, 0, 0);
}

DaemonService::~DaemonService()
{
    // Items still queued are dropped unhandled, with their buffers and references.
    while (WorkItem* item = takeHead())
        finishItem(item);
    sem_destroy(&workSemaphore_);
    pthread_mutex_destroy(&QueueLock);
}

// The map makes a zeroed share for an account with nothing queued. Exactly 1024 items or 4194304
// bytes still fit; one more is refused.
bool DaemonService::withinShare(const ClientMessage& message, uint64_t* dropped)
{
    AccountShare& share = shares_[message.credentials.uid];
    if (share.items >= kMaxQueuedPerAccount ||
        share.bytes + message.size > kMaxQueuedBytesPerAccount) {
        *dropped = ++share.dropped;
        // A message too big on its own finds no items here, so the entry just made for it is
        // removed again.
        if (share.items == 0)
            shares_.erase(message.credentials.uid);
        return false;
    }
    share.items++;
    share.bytes += message.size;
    queued_++;
    return true;
}

void DaemonService::leaveShare(const ClientMessage& message)
{
    auto found = shares_.find(message.credentials.uid);
    if (found == shares_.end())
        return;
    queued_--;
    found->second.bytes -= message.size;
    if (--found->second.items == 0)
        shares_.erase(found);
}

bool DaemonService::addToWorkQueue(const ClientMessage& message)
{
    WorkItem* item = new WorkItem{nullptr, nullptr, message};
    int busy = 0;
    int result;
    // At most 100 pauses of 10 microseconds, about 1 ms plus scheduling, so a held lock cannot
    // stall the main thread. A failure still uses up the message's buffer and reference.
    while ((result = pthread_mutex_trylock(&QueueLock)) == EBUSY && busy < 100) {
        timespec pause = {0, 10000};
        nanosleep(&pause, nullptr);
        busy++;
    }
    if (result == EBUSY) {
        daemonLog("FATAL could not queue.\n");
        finishItem(item);
        return false;
    }
    if (result != 0) {
        daemonLog("Service exiting. The QueueLock could not be grabbed due to an unexpected "
                  "error. %d.\n", result);
        disable();
        finishItem(item);
        return false;
    }
    uint64_t dropped = 0;
    if (!withinShare(message, &dropped)) {
        pthread_mutex_unlock(&QueueLock);
        if (dropWorthLogging(dropped))
            daemonLog("%s: uid %u has too many requests queued; %llu dropped (pid %d)\n",
                      getName(), message.credentials.uid, (unsigned long long)dropped,
                      message.credentials.pid);
        finishItem(item);
        return false;
    }
    // tailLink_ points at head_ or at the last item's next, so an empty queue needs no case of its
    // own.
    item->link = tailLink_;
    *tailLink_ = item;
    tailLink_ = &item->next;
    pthread_mutex_unlock(&QueueLock);
    sem_post(&workSemaphore_);
    return true;
}

WorkItem* DaemonService::takeHead()
{
    pthread_mutex_lock(&QueueLock);
    WorkItem* item = head_;
    if (item) {
        leaveShare(item->message);
        // An emptied queue must point tailLink_ back at head_, or the next add would write into a
        // deleted item.
        head_ = item->next;
        if (head_)
            head_->link = &head_;
        else
            tailLink_ = &head_;
    }
    pthread_mutex_unlock(&QueueLock);
    return item;
}

void DaemonService::finishItem(WorkItem* item)
{
    // No request uses a passed descriptor: it is closed once the datagram is handled.
    if (item->message.header && item->message.header->descriptor >= 0)
        close(item->message.header->descriptor);
    free(item->message.header);
    if (item->message.client)
        item->message.client->releaseReference();
    delete item;
}

int DaemonService::queuedCount()
{
    pthread_mutex_lock(&QueueLock);
    int count = queued_;
    pthread_mutex_unlock(&QueueLock);
    return count;
}

// sem_timedwait takes an absolute CLOCK_REALTIME time. With a period of 1500 ms at 10.7 s, the sum
// is 11 s and 1200000000 ns, carried to 12.2 s.
void DaemonService::nextDeadline(timespec* deadline) const
{
    clock_gettime(CLOCK_REALTIME, deadline);
    deadline->tv_sec += periodMs_ / 1000;
    deadline->tv_nsec += (periodMs_ % 1000) * 1000000L;
    if (deadline->tv_nsec >= 1000000000L) {
        deadline->tv_sec++;
        deadline->tv_nsec -= 1000000000L;
    }
}

bool DaemonService::runOnce(timespec* deadline)
{
    if (sem_timedwait(&workSemaphore_, deadline) != 0) {
        // An interrupted wait (EINTR) leaves the deadline unchanged, so a signal does not shift
        // the tick.
        if (errno == ETIMEDOUT && !stopping_.load()) {
            periodicTick();
            nextDeadline(deadline);
        }
        return !stopping_.load();
    }
    if (stopping_.load())
        return false;
    // Handling a request does not move the deadline: a steady stream cannot postpone a tick.
    WorkItem* item = takeHead();
    if (item) {
        handleRequest(item);
        finishItem(item);
    }
    return true;
}

void DaemonService::serviceThread()
{
    timespec deadline;
    nextDeadline(&deadline);
    while (runOnce(&deadline)) {
    }
}

void* DaemonService::threadEntry(void* service)
{
    static_cast<DaemonService*>(service)->serviceThread();
    return nullptr;
}

int DaemonService::start()
{
    int error = pthread_create(&thread_, nullptr, threadEntry, this);
    threadStarted_ = error == 0;
    return error;
}

void DaemonService::stopAndJoin()
{
    if (!threadStarted_)
        return;
    // Set before the post, so the woken thread sees it and ends without taking another item; the
    // rest wait for the destructor.
    stopping_.store(true);
    sem_post(&workSemaphore_);
    pthread_join(thread_, nullptr);
    threadStarted_ = false;
}
