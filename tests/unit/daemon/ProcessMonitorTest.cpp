// Process watches against goodbyes that overtake queued requests.
#include "DaemonTestSupport.h"

#include "daemon/ClientManager.h"
#include "daemon/DaemonReplies.h"
#include "daemon/ProcessMonitor.h"
#include "daemon/ServiceSlots.h"
#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int32_t kWatcher = 9001;
const int32_t kTarget = 9002;

class ProcessMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
        ASSERT_EQ(0, system(("mkdir -p '" + std::string(daemonPaths.clientDirectory) + "'").c_str()));
        captureDaemonLog(scratch.file("daemon.log"));
        serviceSlots[SERVICE_PROCESS_MONITOR] = monitor = new ProcessMonitor();
        daemonSocket = socket(AF_UNIX, SOCK_DGRAM, 0);
        // The watcher's own socket, where its departure notices arrive.
        watcherSocket = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address;
        memset(&address, 0, sizeof(address));
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s%d", daemonPaths.clientDirectory,
                 kWatcher);
        ASSERT_EQ(0, bind(watcherSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    }
    void TearDown() override
    {
        close(watcherSocket);
        close(daemonSocket);
        daemonSocket = -1;
        clientManager.deleteAll();
        deleteServices();
        makeDaemonPaths();
    }

    // A watch request as the main thread queues it: it holds a reference to its sender.
    void handleWatch(ClientRecord* watcher, int32_t target)
    {
        WorkItem item;
        memset(&item, 0, sizeof(item));
        DaemonMessageHeader header;
        initialiseMessageHeader(header, SERVICE_PROCESS_MONITOR, CODE_WATCH_PROCESS, 1, 0, 0, 1);
        setHeaderArgI32(header, 56, target);
        item.message.header = &header;
        item.message.client = watcher;
        monitor->handleRequest(&item);
    }
    // The pid named by a departure notice that reached the watcher, or 0.
    int32_t noticeHeard()
    {
        pollfd entry = {watcherSocket, POLLIN, 0};
        if (poll(&entry, 1, 200) != 1)
            return 0;
        DaemonMessageHeader notice;
        if (recv(watcherSocket, &notice, sizeof(notice), 0) != sizeof(notice))
            return -1;
        return notice.code == CODE_DEPARTURE_NOTICE ? headerArgI32(notice, 56) : -1;
    }

    ScratchDirectory scratch;
    ProcessMonitor* monitor = nullptr;
    int watcherSocket = -1;
};

TEST_F(ProcessMonitorTest, WatcherHearsOfItsTargetsGoodbye)
{
    ClientRecord* watcher = clientManager.findOrCreateClient(kWatcher, 1, 1);
    handleWatch(watcher, kTarget);
    watcher->releaseReference();
    clientManager.retire(kTarget);
    EXPECT_EQ(kTarget, noticeHeard());
}

TEST_F(ProcessMonitorTest, GoodbyeWhileItsWatchIsQueuedLeavesNoWatch)
{
    // The queued watch still holds the record when the goodbye comes: the goodbye takes effect
    // at once, and the late watch adds nothing.
    ClientRecord* watcher = clientManager.findOrCreateClient(kWatcher, 1, 1);
    clientManager.retire(kWatcher);
    EXPECT_EQ(1, clientManager.retiredCount());
    handleWatch(watcher, kTarget);
    watcher->releaseReference();
    clientManager.retire(kTarget);
    EXPECT_EQ(0, noticeHeard());
    clientManager.sweepDeadClients();
    EXPECT_EQ(0, clientManager.retiredCount());
}

TEST_F(ProcessMonitorTest, GoodbyeAfterTheWatchEndsIt)
{
    ClientRecord* watcher = clientManager.findOrCreateClient(kWatcher, 1, 1);
    handleWatch(watcher, kTarget);
    // A message of another service still holds the record as the goodbye comes.
    clientManager.retire(kWatcher);
    watcher->releaseReference();
    clientManager.retire(kTarget);
    EXPECT_EQ(0, noticeHeard());
}

TEST_F(ProcessMonitorTest, OneWatcherWatchesABoundedNumberOfProcesses)
{
    ClientRecord* watcher = clientManager.findOrCreateClient(kWatcher, 1, 1);
    const size_t limit = ProcessMonitor::kMaxTargetsPerWatcher;
    for (int32_t target = 0; target < int32_t(limit) + 200; target++)
        handleWatch(watcher, 200000 + target);
    EXPECT_EQ(watcher->targets.size(), limit);
    handleWatch(watcher, 200000);
    EXPECT_EQ(watcher->targets.size(), limit) << "a watch held already is no new one";
    watcher->releaseReference();
    EXPECT_NE(readWholeFile(scratch.file("daemon.log")).find("is dropped"), std::string::npos);
}

} // namespace
