// Client records: one per client process, deleted on goodbye, when the process is gone, or
// when its pid comes back with another identity.
#include "daemon/ClientManager.h"

#include "daemon/DaemonConfig.h"
#include "daemon/DaemonLog.h"
#include "daemon/ServiceSlots.h"
#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/ProcessLiveness.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

// Keeps the table of client records by pid and decides when a record may be freed. Lookups run
// under clientManagerLock and hand out a counted reference, and a record is normally freed only
// once its count has fallen to zero. A record that cannot go at once waits in one of two places:
// still in clients_ with its pid noted in staleRecords_, or moved out of the table into
// retiredRecords_. The sweep retries both, then removes the records and socket files of processes
// that are gone.
ClientManager clientManager;

namespace {

class ManagerLockGuard {
public:
    // With `take` false the pointer stays null and neither constructor nor destructor touches the
    // mutex, so one function body serves callers that already hold the lock and those that do not.
    ManagerLockGuard(pthread_mutex_t* lock, bool take) : lock_(take ? lock : nullptr)
    {
        if (lock_)
            pthread_mutex_lock(lock_);
    }
    ~ManagerLockGuard()
    {
        if (lock_)
            pthread_mutex_unlock(lock_);
    }

private:
    pthread_mutex_t* lock_;
};

} // namespace

ClientManager::ClientManager() : goneTest_(nullptr), deleteYields_(1000)
{
    pthread_mutex_init(&clientManagerLock, nullptr);
}

ClientManager::~ClientManager() { deleteAll(); }

bool ClientManager::isGone(int pid) const
{
    // A test installed with setGoneTest replaces both process checks below.
    if (goneTest_)
        return goneTest_(pid);
    return LISTENER_IS_PTHREAD ? isProcessZombie(pid) : isProcessGone(pid);
}

// Needs clientManagerLock held and no entry for the pid: the assignment would overwrite an
// existing pointer without deleting its record.
ClientRecord* ClientManager::createRecord(int32_t pid, uint64_t seconds, uint64_t nanoseconds)
{
    ClientRecord* record = new ClientRecord(pid, seconds, nanoseconds);
    clients_[pid] = record;
    return record;
}

ClientRecord* ClientManager::findOrCreateClient(int32_t pid, uint64_t seconds,
                                                uint64_t nanoseconds)
{
    ManagerLockGuard guard(&clientManagerLock, true);
    auto found = clients_.find(pid);
    ClientRecord* record;
    if (found == clients_.end()) {
        record = createRecord(pid, seconds, nanoseconds);
    } else if (found->second->hasUnsetIdentity()) {
        // The record was made by findClient for a pid that another request named. Filling in the
        // identity in place keeps the references and the watch sets it has gathered since.
        record = found->second;
        record->clientIdSeconds = seconds;
        record->clientIdNanoseconds = nanoseconds;
    } else if (found->second->clientIdSeconds == seconds &&
               found->second->clientIdNanoseconds == nanoseconds) {
        record = found->second;
    } else {
        // Sixteen bytes hold any 32-bit pid: the longest, -2147483648, takes 11 characters and the
        // terminator.
        char name[16];
        snprintf(name, sizeof(name), "%d", pid);
        if (!attemptDelete(pid, name, false, true)) {
            // A queued message still holds the old record: any client could bring this about
            // by changing its identity words, so it must not end the daemon.
            daemonLog("Wrapped pid %d still referenced; its old record goes when released\n",
                      pid);
            staleRecords_.insert(pid);
            return nullptr;
        }
        staleRecords_.erase(pid);
        daemonLog("Found and deleted a wrapped pid %d\n", pid);
        record = createRecord(pid, seconds, nanoseconds);
    }
    // The reference is taken before the guard lets go of the lock, so no deletion can slip in
    // between finding the record and counting its new holder.
    record->addReference();
    return record;
}

ClientRecord* ClientManager::findClient(int32_t pid)
{
    ManagerLockGuard guard(&clientManagerLock, true);
    auto found = clients_.find(pid);
    ClientRecord* record = found == clients_.end()
                               ? createRecord(pid, kUnsetClientIdWord, kUnsetClientIdWord)
                               : found->second;
    record->addReference();
    return record;
}

ClientRecord* ClientManager::lookUp(int32_t pid, bool lockHeld)
{
    ManagerLockGuard guard(&clientManagerLock, !lockHeld);
    auto found = clients_.find(pid);
    if (found == clients_.end())
        return nullptr;
    // Counted under the lock, whether taken here or by the caller; whoever receives the record has
    // to release it, or attemptDelete will keep failing for this pid.
    found->second->addReference();
    return found->second;
}

// Returns false only when the record is still referenced after the wait. A pid without a record
// counts as success, which lets the sweep remove a socket file that has no record.
bool ClientManager::attemptDelete(int32_t pid, const char* name, bool unlinkSocket, bool lockHeld)
{
    {
        ManagerLockGuard guard(&clientManagerLock, !lockHeld);
        auto found = clients_.find(pid);
        if (found != clients_.end()) {
            ClientRecord* record = found->second;
            int yields = 0;
            // The wait runs with clientManagerLock held. It can still succeed because
            // releaseReference needs no lock. With the default of 1000 yields, a count that drops
            // to 0 during the third yield ends the loop there; one that stays at 1 makes the call
            // give up after the thousandth.
            while (record->references.load() != 0 && yields < deleteYields_) {
                sched_yield();
                yields++;
            }
            if (record->references.load() != 0)
                return false;
            // The services need the record intact, so they are told before it is erased and
            // deleted. They run under clientManagerLock and must not call anything that takes it
            // again.
            notifyServicesOfDeparture(record);
            clients_.erase(found);
            delete record;
        }
    }
    if (unlinkSocket) {
        char path[kSocketPathSize];
        snprintf(path, sizeof(path), "%s%s", daemonPaths.clientDirectory, name);
        // ENOENT is not logged, as a socket file that is already missing is the wanted result.
        if (unlink(path) != 0 && errno != ENOENT)
            daemonLog("attemptDelete - unlink of %s failed (%d)\n", path, errno);
    }
    return true;
}

void ClientManager::retire(int32_t pid)
{
    ManagerLockGuard guard(&clientManagerLock, true);
    auto found = clients_.find(pid);
    if (found == clients_.end())
        return;
    ClientRecord* record = found->second;
    // Once erased, the record can no longer be found by pid, so a new process with the same pid
    // gets a fresh one even while the old one is still held.
    clients_.erase(found);
    notifyServicesOfDeparture(record);
    // Waiting here for the holder to let go could outlast any bound under load, and a goodbye
    // that gave up would leave the client watching and watched after it left.
    if (record->references.load() == 0)
        delete record;
    else
        retiredRecords_.push_back(record);
}

// Runs under the sweep's lock. The table no longer leads to these records, so a count of zero
// means that the last holder has finished.
void ClientManager::deleteDrainedRetiredRecords()
{
    for (auto it = retiredRecords_.begin(); it != retiredRecords_.end();) {
        if ((*it)->references.load() == 0) {
            delete *it;
            it = retiredRecords_.erase(it);
        } else {
            ++it;
        }
    }
}

int ClientManager::retiredCount()
{
    ManagerLockGuard guard(&clientManagerLock, true);
    return static_cast<int>(retiredRecords_.size());
}

void ClientManager::retryStaleRecords()
{
    deleteDrainedRetiredRecords();
    for (auto it = staleRecords_.begin(); it != staleRecords_.end();) {
        // The iterator moves on before the pid is erased, since erasing a set element invalidates
        // the iterators to it.
        int32_t pid = *it++;
        auto found = clients_.find(pid);
        // Testing the count first spares the sweep the yielding wait in attemptDelete while it
        // holds the lock.
        if (found == clients_.end() || found->second->references.load() == 0) {
            char name[16];
            snprintf(name, sizeof(name), "%d", pid);
            if (attemptDelete(pid, name, false, true))
                staleRecords_.erase(pid);
        }
    }
}

void ClientManager::sweepDeadClients()
{
    pthread_mutex_lock(&clientManagerLock);
    retryStaleRecords();
    for (auto it = clients_.begin(); it != clients_.end();) {
        int32_t pid = it->first;
        // Advanced first because attemptDelete may erase this entry from the map.
        ++it;
        if (isGone(pid)) {
            char name[16];
            snprintf(name, sizeof(name), "%d", pid);
            attemptDelete(pid, name, true, true);
        }
    }
    // Released before the directory is read: the second pass calls attemptDelete with lockHeld
    // false, which locks for each entry by itself.
    pthread_mutex_unlock(&clientManagerLock);
    DIR* directory = opendir(daemonPaths.clientDirectory);
    if (directory == nullptr)
        return;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        int pid = pidFromSocketName(entry->d_name, false);
        if (isGone(pid))
            attemptDelete(pid, entry->d_name, true, false);
    }
    closedir(directory);
}

void ClientManager::dumpKnownClients()
{
    // Gives up at once instead of waiting, so a dump cannot hang behind a long deletion.
    if (pthread_mutex_trylock(&clientManagerLock) != 0) {
        daemonLog("Cannot dump, cannot get clientManagerLock at the moment.");
        return;
    }
    daemonLog("Dumping known clients\n");
    for (auto& entry : clients_)
        daemonLog("known client pid=%d\n", entry.first);
    pthread_mutex_unlock(&clientManagerLock);
}

void ClientManager::deleteAll()
{
    pthread_mutex_lock(&clientManagerLock);
    while (!clients_.empty()) {
        int32_t pid = clients_.begin()->first;
        char name[16];
        snprintf(name, sizeof(name), "%d", pid);
        if (!attemptDelete(pid, name, false, true)) {
            // Still referenced at exit: nothing will release it any more.
            delete clients_.begin()->second;
            clients_.erase(clients_.begin());
        }
    }
    // Their services were already told in retire, so these records are only freed.
    for (ClientRecord* record : retiredRecords_)
        delete record;
    retiredRecords_.clear();
    pthread_mutex_unlock(&clientManagerLock);
}

int ClientManager::recordCount()
{
    ManagerLockGuard guard(&clientManagerLock, true);
    return static_cast<int>(clients_.size());
}
