// Messages that found the receiver's socket full, copied whole (address, header and payload
// joined, control data) for the listener to resend, oldest first.
#ifndef HELIART_ZVDAEMON_CLIENT_OUTGOINGQUEUE_H
#define HELIART_ZVDAEMON_CLIENT_OUTGOINGQUEUE_H

#include "zvDaemon/client/MessageRecord.h"

#include <pthread.h>
#include <stddef.h>

class OutgoingQueue {
public:
    // Sends one copy; true when it left (and may be freed).
    typedef bool (*Resend)(void* context, MessageRecord* copy);

    OutgoingQueue();
    ~OutgoingQueue();
    OutgoingQueue(const OutgoingQueue&) = delete;
    OutgoingQueue& operator=(const OutgoingQueue&) = delete;

    bool append(const MessageRecord* record);
    // Tries each queued message once, in order; those that left are removed.
    void resendAll(Resend resend, void* context);
    size_t size();
    void clear();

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

    Entry* head_;
    pthread_mutex_t lock_;
};

#endif
