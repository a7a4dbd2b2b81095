// Client records: identity, wrapped pids, references and the dead-client sweep.
#include "DaemonTestSupport.h"

#include "daemon/ClientManager.h"
#include "daemon/ServiceSlots.h"
#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Records every departure it is told of.
class DepartureRecorder : public DaemonService {
public:
    DepartureRecorder() : DaemonService(false) {}
    void clientDeparted(ClientRecord* record, bool lockHeld) override
    {
        // A departure reported with lockHeld false fails the test, whichever call of the manager
        // led to it.
        EXPECT_TRUE(lockHeld);
        departures.push_back(record->pid);
    }
    std::vector<int> departures;
};

// Stands in for the process table: a pid counts as ended when a test puts it here, whatever
// processes the machine really runs under these numbers.
std::set<int> gonePids;
bool inGoneSet(int pid) { return gonePids.count(pid) != 0; }

// Gives each test a manager with a scratch client directory and a recorder in each of the six
// service slots, so a test can check which services heard of a departure and how often. Client
// sockets are plain files here, as only their names matter.
class ClientManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
        directory = daemonPaths.clientDirectory;
        ASSERT_EQ(0, system(("mkdir -p '" + directory + "'").c_str()));
        captureDaemonLog(scratch.file("daemon.log"));
        // The recorders array is a second set of pointers for the tests to look through; the
        // objects are given up through the slots in TearDown.
        for (int slot = 0; slot < 6; slot++)
            serviceSlots[slot] = recorders[slot] = new DepartureRecorder();
        manager.setGoneTest(inGoneSet);
        gonePids.clear();
    }
    void TearDown() override
    {
        // The records go first, while the services that are told of departures still exist.
        manager.deleteAll();
        deleteServices();
        makeDaemonPaths();
    }
    std::string log() { return readWholeFile(scratch.file("daemon.log")); }

    ScratchDirectory scratch;
    std::string directory;
    ClientManager manager;
    DepartureRecorder* recorders[6];
};

TEST_F(ClientManagerTest, SameIdentityKeepsOneRecord)
{
    ClientRecord* first = manager.findOrCreateClient(500, 1, 2);
    ClientRecord* second = manager.findOrCreateClient(500, 1, 2);
    EXPECT_EQ(first, second);
    // Each lookup takes a reference even when it finds an existing record, so two calls need two
    // releases.
    EXPECT_EQ(2, first->references.load());
    EXPECT_EQ(1, manager.recordCount());
    first->releaseReference();
    second->releaseReference();
}

TEST_F(ClientManagerTest, NewIdentityDeletesTheWrappedRecordAndKeepsItsSocket)
{
    touchFile(directory + "500");
    // Released at once, because a wrapped record can be replaced during the next lookup only when
    // nobody holds it.
    manager.findOrCreateClient(500, 1, 2)->releaseReference();
    ClientRecord* renewed = manager.findOrCreateClient(500, 3, 4);
    ASSERT_NE(nullptr, renewed);
    renewed->releaseReference();
    EXPECT_EQ(3u, renewed->clientIdSeconds);
    EXPECT_EQ(1, manager.recordCount());
    EXPECT_NE(std::string::npos, log().find("Found and deleted a wrapped pid 500\n"));
    for (DepartureRecorder* recorder : recorders)
        EXPECT_EQ(std::vector<int>{500}, recorder->departures);
    // The file name is made of the pid alone, so the old and the new process share it; unlinking
    // it with the old record would cut off the new one.
    struct stat status;
    EXPECT_EQ(0, stat((directory + "500").c_str(), &status));
}

TEST_F(ClientManagerTest, RecordMadeForAWatchAdoptsTheFirstIdentity)
{
    ClientRecord* watched = manager.findClient(600);
    EXPECT_TRUE(watched->hasUnsetIdentity());
    // Dropping the last reference does not remove the record, which is why the next lookup can
    // return the same pointer.
    watched->releaseReference();
    ClientRecord* speaking = manager.findOrCreateClient(600, 8, 9);
    EXPECT_EQ(watched, speaking);
    EXPECT_EQ(8u, speaking->clientIdSeconds);
    EXPECT_EQ(9u, speaking->clientIdNanoseconds);
    speaking->releaseReference();
    EXPECT_TRUE(recorders[1]->departures.empty());
}

TEST_F(ClientManagerTest, ReferencedRecordIsNotDeleted)
{
    // This thread holds the reference itself, so waiting for its release cannot succeed; a small
    // number keeps the attempt short.
    manager.setDeleteYields(20);
    ClientRecord* held = manager.findOrCreateClient(501, 1, 1);
    EXPECT_FALSE(manager.attemptDelete(501, "501", false, false));
    EXPECT_EQ(1, manager.recordCount());
    held->releaseReference();
    EXPECT_TRUE(manager.attemptDelete(501, "501", false, false));
    EXPECT_EQ(0, manager.recordCount());
}

TEST_F(ClientManagerTest, GoodbyeOfAHeldRecordDepartsOnceAndDeletesItWhenReleased)
{
    ClientRecord* held = manager.findOrCreateClient(503, 1, 1);
    manager.retire(503);
    EXPECT_EQ(0, manager.recordCount());
    // The record has left the table but its memory stays until the holder lets go. The services
    // are told at once, not when it is freed.
    EXPECT_EQ(1, manager.retiredCount());
    EXPECT_EQ(std::vector<int>{503}, recorders[1]->departures);
    manager.sweepDeadClients();
    EXPECT_EQ(1, manager.retiredCount());
    // The same process speaking again gets a fresh record.
    ClientRecord* again = manager.findOrCreateClient(503, 1, 1);
    // The addresses must differ because the retired record is still allocated at this point.
    EXPECT_NE(held, again);
    again->releaseReference();
    held->releaseReference();
    manager.sweepDeadClients();
    EXPECT_EQ(0, manager.retiredCount());
    // Checked after the final sweep, so freeing the retired record must not report the departure a
    // second time.
    for (DepartureRecorder* recorder : recorders)
        EXPECT_EQ(std::vector<int>{503}, recorder->departures);
}

TEST_F(ClientManagerTest, WrappedPidWhileReferencedWaitsInsteadOfEndingTheDaemon)
{
    manager.setDeleteYields(20);
    ClientRecord* held = manager.findOrCreateClient(502, 1, 1);
    // A null result is a normal answer that callers have to handle: the old record is still in
    // use, and two records for one pid are not allowed.
    EXPECT_EQ(nullptr, manager.findOrCreateClient(502, 2, 2));
    EXPECT_EQ(1, manager.recordCount());
    EXPECT_TRUE(recorders[1]->departures.empty());
    held->releaseReference();
    // 502 is not in gonePids, so this deletion comes from the refused lookup above and not from
    // the process having ended.
    manager.sweepDeadClients();
    EXPECT_EQ(0, manager.recordCount());
    EXPECT_EQ(std::vector<int>{502}, recorders[1]->departures);
    ClientRecord* renewed = manager.findOrCreateClient(502, 2, 2);
    ASSERT_NE(nullptr, renewed);
    renewed->releaseReference();
}

TEST_F(ClientManagerTest, SweepRemovesGoneRecordsAndSocketsButNeverHiddenNames)
{
    // 700 has a record and a socket, 701 a socket alone, and 702 is alive. The file .700 would go
    // too if the leading dot were overlooked.
    gonePids = {700, 701};
    manager.findOrCreateClient(700, 1, 1)->releaseReference();
    manager.findOrCreateClient(702, 1, 1)->releaseReference();
    for (const char* name : {"700", ".700", "701", "702"})
        touchFile(directory + name);
    manager.sweepDeadClients();
    struct stat status;
    EXPECT_NE(0, stat((directory + "700").c_str(), &status));
    EXPECT_NE(0, stat((directory + "701").c_str(), &status));
    EXPECT_EQ(0, stat((directory + ".700").c_str(), &status));
    EXPECT_EQ(0, stat((directory + "702").c_str(), &status));
    EXPECT_EQ(1, manager.recordCount());
    EXPECT_EQ(std::vector<int>{700}, recorders[1]->departures);
}

TEST_F(ClientManagerTest, DeletingWithoutARecordStillUnlinksTheSocket)
{
    touchFile(directory + "703");
    // Success means that no record is left, so having had none counts as success.
    EXPECT_TRUE(manager.attemptDelete(703, "703", true, false));
    struct stat status;
    EXPECT_NE(0, stat((directory + "703").c_str(), &status));
}

TEST_F(ClientManagerTest, LookupsFromManyThreadsKeepOneRecordPerPid)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([this] {
            for (int i = 0; i < 200; i++) {
                // Needs no null check: all threads use the same identity for a pid, so no lookup
                // meets a wrapped one. The pids run from 800 to 809, giving ten records.
                ClientRecord* record = manager.findOrCreateClient(800 + i % 10, 1, 1);
                record->releaseReference();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(10, manager.recordCount());
}

} // namespace
