// The process's table of outstanding requests: one handle per request that waits for a reply,
// found by its number when the reply arrives, and failed at once when its peer departs.
#ifndef HELIART_ZVDAEMON_CLIENT_REQUESTMANAGER_H
#define HELIART_ZVDAEMON_CLIENT_REQUESTMANAGER_H

#include "utility/CondVar.h"
#include "utility/pools/LiteMap.h"

#include <pthread.h>
#include <stdint.h>

struct ReceivedMessage;
class ThreadContext;

struct RequestHandle {
    pthread_t owner;
    CondVar condition;
    // Held by the owner while it looks at `replied` and goes to sleep, and by the listener while
    // it delivers: a reply that comes before the wait is seen by the wait's first look, so a
    // delivery never has to wait for its requester to reach the wait.
    uint32_t lock;
    bool replied;
    ReceivedMessage* reply;
    int32_t peerPid; // 0 the daemon, -1 none
    uint64_t requestID;
    RequestHandle* nextOfPeer;
};

struct PeerEntry {
    RequestHandle* waiting;
    bool watched;
};

class RequestManager {
public:
    RequestManager();
    ~RequestManager();
    RequestManager(const RequestManager&) = delete;
    RequestManager& operator=(const RequestManager&) = delete;

    // A new handle for a request to `peerPid`.
    RequestHandle* allocateAndNoteRequest(int32_t peerPid);
    // The handle of `requestID` with its lock taken, or null.
    RequestHandle* findRequest(uint64_t requestID);
    // Takes the handle out of the table; the caller then locks it and deletes it.
    void releaseRequest(RequestHandle* handle);
    // Releases, waits out a delivery in progress and frees the handle with its reply.
    void deleteRequest(RequestHandle* handle);
    // Fails every request waiting on `pid` at once.
    void peerDeparted(int32_t pid);
    // Whether `watchProcess` has been sent for the peer; marks it so.
    bool isPeerWatched(int32_t pid);
    void markPeerWatched(int32_t pid);

    // Held across a fork by the forking thread, so that no other thread holds the table when the
    // child is made (the child would wait for it for ever, its signals blocked). The parent
    // releases it after the fork; the child, whose other threads are gone, starts it afresh.
    void holdForFork();
    void releaseAfterFork(bool inChild);
    // In a forked child: the requests of the parent's threads are dropped.
    void forgetAfterFork();

    // Tests start the counter elsewhere (after the largest value comes 1).
    void presetCounter(uint64_t value, bool wrapped);
    int outstandingCount();

private:
    uint64_t nextFreeNumber();

    Lite_Map<RequestHandle*> requests_;
    Lite_Map<PeerEntry> peers_;
    pthread_mutex_t mutex_;
    uint64_t counter_;
    bool wrapped_;
};

// The one table of the process.
RequestManager* requestManager();

// Waits on the handle for at most the request time-out (at once answered when the reply came
// before). 0 once answered, ETIMEDOUT, or another error of the wait.
int blockAwaitingReplyWithTimeout(ThreadContext* t, RequestHandle* handle);

#endif
