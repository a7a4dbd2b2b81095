// The table of client records: identity, reference counting, deletion and the dead-client
// sweep.
#ifndef HELIART_DAEMON_CLIENTMANAGER_H
#define HELIART_DAEMON_CLIENTMANAGER_H

#include "daemon/ClientRecord.h"

#include <map>
#include <pthread.h>
#include <set>
#include <stdint.h>
#include <vector>

class ClientManager {
public:
    // How the sweep decides that a process is gone (replaceable by tests).
    typedef bool (*GoneTest)(int pid);

    ClientManager();
    ~ClientManager();
    ClientManager(const ClientManager&) = delete;
    ClientManager& operator=(const ClientManager&) = delete;

    // The sender's record, with a reference for the caller. Null when the pid turned up with
    // a new identity while the old record is still referenced by a queued message: the old
    // record is deleted once those references drain, and the new process is told the service
    // is unavailable meanwhile.
    ClientRecord* findOrCreateClient(int32_t pid, uint64_t seconds, uint64_t nanoseconds);
    // The record of a pid named in a request, created with the unset identity when missing;
    // with a reference for the caller.
    ClientRecord* findClient(int32_t pid);
    // Looks a record up without creating it; with a reference when found. Only for a caller
    // that holds clientManagerLock already when `lockHeld`.
    ClientRecord* lookUp(int32_t pid, bool lockHeld);
    bool attemptDelete(int32_t pid, const char* name, bool unlinkSocket, bool lockHeld);
    // A goodbye: the record leaves the table and its services hear of the departure at once,
    // even while a queued message still holds it; such a record is deleted by the sweep once
    // its references drain.
    void retire(int32_t pid);
    void sweepDeadClients();
    void dumpKnownClients();
    // Deletes every record (at exit).
    void deleteAll();

    int recordCount();
    // Retired records that queued messages still hold.
    int retiredCount();
    void setGoneTest(GoneTest test) { goneTest_ = test; }
    // Unit tests shorten the wait for references.
    void setDeleteYields(int yields) { deleteYields_ = yields; }

    pthread_mutex_t clientManagerLock;

private:
    ClientRecord* createRecord(int32_t pid, uint64_t seconds, uint64_t nanoseconds);
    bool isGone(int pid) const;
    void retryStaleRecords();
    void deleteDrainedRetiredRecords();

    std::map<int32_t, ClientRecord*> clients_;
    // Pids whose old record waits for its references to drain after the pid wrapped.
    std::set<int32_t> staleRecords_;
    std::vector<ClientRecord*> retiredRecords_;
    GoneTest goneTest_;
    int deleteYields_;
};

extern ClientManager clientManager;

#endif
