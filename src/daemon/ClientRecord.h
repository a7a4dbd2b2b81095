// The daemon's record of one client process.
#ifndef HELIART_DAEMON_CLIENTRECORD_H
#define HELIART_DAEMON_CLIENTRECORD_H

#include "daemonProtocol/DaemonMessageHeader.h"

#include <atomic>
#include <pthread.h>
#include <set>
#include <stdint.h>

// Holds a client's identity, its watch sets and the reference count that ClientManager consults
// before freeing it. The count starts at 0, so whoever creates a record must add a reference
// before handing it out.
struct ClientRecord {
    ClientRecord(int32_t pid, uint64_t seconds, uint64_t nanoseconds)
        : pid(pid), clientIdSeconds(seconds), clientIdNanoseconds(nanoseconds)
    {
        pthread_mutex_init(&recordLock, nullptr);
    }
    ~ClientRecord() { pthread_mutex_destroy(&recordLock); }
    ClientRecord(const ClientRecord&) = delete;
    ClientRecord& operator=(const ClientRecord&) = delete;

    bool hasUnsetIdentity() const
    {
        // Both words must be unset; a match in one alone still counts as a real identity.
        return clientIdSeconds == kUnsetClientIdWord && clientIdNanoseconds == kUnsetClientIdWord;
    }
    void addReference() { references.fetch_add(1); }
    // Never below 0, as a non-blocking semaphore wait would not go.
    void releaseReference()
    {
        int current = references.load();
        // A failed exchange reloads `current`, so when two threads release a count of 1, one
        // stores 0 and the other then sees 0 and stops.
        while (current > 0 && !references.compare_exchange_weak(current, current - 1)) {
        }
    }

    int32_t pid;
    uint64_t clientIdSeconds;
    uint64_t clientIdNanoseconds;
    std::set<int32_t> watchers;
    std::set<int32_t> targets;
    pthread_mutex_t recordLock;
    bool departed = false;
    bool sbcIgnored = false;
    std::atomic<int> references{0};
};

#endif
