// Messages that found the receiver's socket full, copied whole (address, header and payload
// joined, control data) for the listener to resend, oldest first.
#ifndef HELIART_ZVDAEMON_CLIENT_OUTGOINGQUEUE_H
#define HELIART_ZVDAEMON_CLIENT_OUTGOINGQUEUE_H

#include "zvDaemon/client/MessageRecord.h"

#include <pthread.h>
#include <stddef.h>

class OutgoingQueue {
public:
    // Sends one copy; true when it is done with (it left, or its receiver is gone) and may be
    // freed.
    typedef bool (*Resend)(void* context, MessageRecord* copy);
    // A receiver that never reads must not grow the sender: past these counts the new message
    // is refused.
    static constexpr size_t kMaxQueued = 64;
    static constexpr size_t kMaxPerReceiver = 8;

    OutgoingQueue();
    ~OutgoingQueue();
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    // False when memory ran out or the queue (or the receiver's share of it) is full.
    bool append(const MessageRecord* record);
    // Tries each queued message once, in order; those that left are removed.
    void resendAll(Resend resend, void* context);
    size_t size();
    void clear();
    // Held across a fork, so that the child's copy is not half changed by a thread it does not
    // have; released in parent and child.
    void holdForFork();
    void releaseAfterFork();

private:
    struct Entry {
        Entry* next;
        DaemonMessageHeader header;
        sockaddr_un address;
        unsigned char control[kSendControlSize];
        size_t controlLength;
        size_t payloadLength;
        unsigned char payload[1];
    };

    size_t queuedFor(const sockaddr_un& address);

    Entry* head_;
    size_t count_;
    pthread_mutex_t lock_;
};

#endif
