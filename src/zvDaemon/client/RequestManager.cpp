// The table of outstanding requests and the timed wait for a reply.
#include "zvDaemon/client/RequestManager.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/ReceivedMessage.h"

#include "subjectMachineStateManager/common/ForkLocking.h"
#include "utility/ReportHooks.h"
#include "utility/SpinLock.h"
#include "utility/Utility.h"

#include <errno.h>
#include <time.h>

// Matches replies to the threads waiting for them. A requester allocates a numbered handle, waits
// in blockAwaitingReplyWithTimeout and finally calls deleteRequest; a delivery finds the handle by
// number and receives it locked. Each handle is also linked in a list for its peer, so that a
// departure can wake all those waiting on it. mutex_ guards both maps and the counter, while each
// handle's spin lock guards its reply state; where both are needed, mutex_ is taken first.
RequestManager::RequestManager() : requests_(73), peers_(73), counter_(0), wrapped_(false)
{
    pthread_mutex_init(&mutex_, nullptr);
}

RequestManager::~RequestManager()
{
    pthread_mutex_destroy(&mutex_);
}

// The caller must hold mutex_. Until the counter wraps every number is new and no lookup is
// needed: 41 gives 42. After the largest value it restarts at 1, and from then on numbers still in
// the table are skipped. Zero is never handed out.
uint64_t RequestManager::nextFreeNumber()
{
    uint64_t start = counter_;
    for (;;) {
        if (counter_ == ~uint64_t(0)) {
            counter_ = 1;
            wrapped_ = true;
        } else {
            counter_++;
        }
        if (counter_ == start)
            reportThroughHooks(SEVERITY_ERROR, "%s: Cannot allocate a request\n",
                               "allocateAndNoteRequest");
        if (!wrapped_ || requests_.find(counter_) == nullptr)
            return counter_;
    }
}

RequestHandle* RequestManager::allocateAndNoteRequest(int32_t peerPid)
{
    // The handle is in the table before the caller learns its number, so a reply cannot arrive
    // ahead of it.
    pthread_mutex_lock(&mutex_);
    uint64_t number = nextFreeNumber();
    RequestHandle* handle = new RequestHandle();
    handle->owner = pthread_self();
    handle->lock = 0;
    handle->replied = false;
    handle->reply = nullptr;
    handle->peerPid = peerPid;
    handle->requestID = number;
    handle->nextOfPeer = nullptr;
    requests_.insert(number, handle);
    // The pid goes through uint32_t so that a negative one is not sign-extended: -1 becomes key
    // 4294967295. Every lookup in peers_ must build its key the same way.
    Lite_Map<PeerEntry>::Node* peer = peers_.find(uint64_t(uint32_t(peerPid)));
    if (peer == nullptr)
        peer = peers_.insert(uint64_t(uint32_t(peerPid)), PeerEntry{nullptr, false});
    RequestHandle** tail = &peer->value.waiting;
    while (*tail)
        tail = &(*tail)->nextOfPeer;
    *tail = handle;
    pthread_mutex_unlock(&mutex_);
    return handle;
}

RequestHandle* RequestManager::findRequest(uint64_t requestID)
{
    pthread_mutex_lock(&mutex_);
    Lite_Map<RequestHandle*>::Node* node = requests_.find(requestID);
    RequestHandle* handle = node ? node->value : nullptr;
    // The handle's lock is taken before mutex_ is let go. Otherwise the owner could remove and
    // free the handle between the lookup and the lock. The caller must unlock it.
    if (handle)
        SimpleSpinLock::lock(&handle->lock);
    pthread_mutex_unlock(&mutex_);
    return handle;
}

void RequestManager::releaseRequest(RequestHandle* handle)
{
    pthread_mutex_lock(&mutex_);
    if (handle->peerPid != -1 && handle->peerPid != -2) {
        uint64_t key = uint64_t(uint32_t(handle->peerPid));
        Lite_Map<PeerEntry>::Node* peer = peers_.find(key);
        if (peer != nullptr) {
            for (RequestHandle** link = &peer->value.waiting; *link; link = &(*link)->nextOfPeer)
                if (*link == handle) {
                    *link = handle->nextOfPeer;
                    break;
                }
            // The watched mark goes with the entry, so isPeerWatched answers false for this pid
            // until it is marked again.
            if (peer->value.waiting == nullptr)
                peers_.deleteFirst(key);
        }
    }
    requests_.deleteFirst(handle->requestID);
    pthread_mutex_unlock(&mutex_);
}

void RequestManager::deleteRequest(RequestHandle* handle)
{
    // Once out of the table the handle can't be found any more, so the lock below waits only for
    // someone who already has it. Freeing it before taking that lock could pull it away from a
    // delivery in progress. The lock is not released, since it vanishes with the handle.
    releaseRequest(handle);
    SimpleSpinLock::lock(&handle->lock);
    ReceivedMessage::destroy(handle->reply);
    delete handle;
}

void RequestManager::peerDeparted(int32_t pid)
{
    pthread_mutex_lock(&mutex_);
    Lite_Map<PeerEntry>::Node* peer = peers_.find(uint64_t(uint32_t(pid)));
    if (peer != nullptr) {
        // A later process with the same pid must be watched anew.
        peer->value.watched = false;
        // The handles can't be freed during this walk: their owners must first pass
        // releaseRequest, which needs the mutex held here. They stay in requests_ until then.
        RequestHandle* handle = peer->value.waiting;
        while (handle) {
            RequestHandle* next = handle->nextOfPeer;
            handle->nextOfPeer = nullptr;
            // Under the handle's lock, as a delivery: an owner between its look at `replied`
            // and its sleep holds it, so the wake-up cannot come before the sleep and be lost.
            SimpleSpinLock::lock(&handle->lock);
            // A reply that was already delivered is kept. Otherwise the owner wakes with replied
            // set and a null reply, so its wait returns 0 and the null is what tells a departure
            // from an answer.
            if (!handle->replied) {
                handle->reply = nullptr;
                handle->replied = true;
                CondVar::broadcast(&handle->condition, nullptr);
            }
            SimpleSpinLock::unlock(&handle->lock);
            handle = next;
        }
        peer->value.waiting = nullptr;
    }
    pthread_mutex_unlock(&mutex_);
}

bool RequestManager::isPeerWatched(int32_t pid)
{
    pthread_mutex_lock(&mutex_);
    Lite_Map<PeerEntry>::Node* peer = peers_.find(uint64_t(uint32_t(pid)));
    bool watched = peer != nullptr && peer->value.watched;
    pthread_mutex_unlock(&mutex_);
    return watched;
}

void RequestManager::markPeerWatched(int32_t pid)
{
    pthread_mutex_lock(&mutex_);
    Lite_Map<PeerEntry>::Node* peer = peers_.find(uint64_t(uint32_t(pid)));
    // A peer can be marked before any request waits on it; its entry then starts with an empty
    // list.
    if (peer == nullptr)
        peer = peers_.insert(uint64_t(uint32_t(pid)), PeerEntry{nullptr, false});
    peer->value.watched = true;
    pthread_mutex_unlock(&mutex_);
}

void RequestManager::holdForFork()
{
    pthread_mutex_lock(&mutex_);
}

void RequestManager::releaseAfterFork(bool inChild)
{
    if (inChild)
        pthread_mutex_init(&mutex_, nullptr);
    else
        pthread_mutex_unlock(&mutex_);
}

// Locks mutex_, so in the child it must run after releaseAfterFork(true). The counter is left
// alone, and the child's numbers continue from the parent's.
void RequestManager::forgetAfterFork()
{
    pthread_mutex_lock(&mutex_);
    // The handles belong to threads of the parent; the child never frees or answers them.
    requests_.clear();
    peers_.clear();
    pthread_mutex_unlock(&mutex_);
}

namespace {

// Taken after every translator lock: nothing else is taken while the table is held.
const bool requestTableHeldAcrossFork =
    (setForkLeafLock(kForkLeafDaemonRequests, [](ThreadContext*) { requestManager()->holdForFork(); },
                     [](ThreadContext*) { requestManager()->releaseAfterFork(false); }),
     true);

} // namespace

// The value counts as the last number used: after presetCounter(9, false) the next request gets
// 10.
void RequestManager::presetCounter(uint64_t value, bool wrapped)
{
    pthread_mutex_lock(&mutex_);
    counter_ = value;
    wrapped_ = wrapped;
    pthread_mutex_unlock(&mutex_);
}

// Includes handles already answered or timed out whose owners have not yet released them.
int RequestManager::outstandingCount()
{
    pthread_mutex_lock(&mutex_);
    int count = int(requests_.count());
    pthread_mutex_unlock(&mutex_);
    return count;
}

RequestManager* requestManager()
{
    // Created on first use and never deleted, so it stays usable while the process exits.
    static RequestManager* table = new RequestManager();
    return table;
}

int blockAwaitingReplyWithTimeout(ThreadContext* t, RequestHandle* handle)
{
    writeDebugMessage(DEBUG_CATEGORY_PACKETS, 3, "VSC: %s reqh(%p) about to start blocking on condvar",
                      "blockAwaitingReplyWithTimeout", static_cast<void*>(handle));
    // A fixed deadline keeps repeated wake-ups from extending the wait.
    int64_t deadline =
        Utility::monotonicNanoseconds() + int64_t(requestTimeoutMilliseconds()) * 1000000;
    int result = 0;
    SimpleSpinLock::lock(&handle->lock);
    // A wake-up that did not bring the reply sleeps again for the time that is left.
    while (!handle->replied) {
        int64_t left = deadline - Utility::monotonicNanoseconds();
        if (left <= 0) {
            result = ETIMEDOUT;
            break;
        }
        // Splits the rest into seconds and nanoseconds: 1500 ms left gives {1, 500000000}.
        timespec timeout = {time_t(left / 1000000000), long(left % 1000000000)};
        result = LinuxCondVar::wait(&handle->condition, t, &handle->lock, &timeout, nullptr, false,
                                    false);
        // Errors other than a time-out end the wait and go back to the caller unchanged.
        if (result != 0 && result != ETIMEDOUT)
            break;
        // The flag decides, not the wait's result: a reply that arrives just as the time runs out
        // still counts as answered. Otherwise ETIMEDOUT is provisional, and the loop checks the
        // deadline again.
        result = handle->replied ? 0 : ETIMEDOUT;
    }
    SimpleSpinLock::unlock(&handle->lock);
    writeDebugMessage(DEBUG_CATEGORY_PACKETS, 3, "VSC: %s reqh(%p) returned %d",
                      "blockAwaitingReplyWithTimeout", static_cast<void*>(handle), result);
    return result;
}
