// The CPU load monitor at unit level: fixture /proc/stat texts and test sockets.
#include "DaemonTestSupport.h"

#include "daemon/CPULoadMonitor.h"
#include "daemon/DaemonReplies.h"
#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Feeds the load monitor hand-written /proc/stat texts, so that the right load of each processor
// is known beforehand. Two table tests call its arithmetic and its choice of processor directly.
// The fixture tests write a first text, construct the monitor on that path, overwrite the file and
// then sample, and the load comes from the difference between the two texts. The first text has to
// be on disk before the monitor is constructed, because what is read then serves as the older
// sample. The alert test also binds a client socket in the scratch directory and reads the notice
// from it.
void writeStat(const std::string& path, const char* text)
{
    FILE* file = fopen(path.c_str(), "w");
    fputs(text, file);
    fclose(file);
}

// Puts all time that is not idle into the third field and leaves the other five zero, so a
// sample's total is the sum of the three arguments.
CpuCounters counters(uint64_t idle, uint64_t iowait, uint64_t busy)
{
    return CpuCounters{idle, iowait, busy, 0, 0, 0, 0, 0};
}

struct LoadCase {
    CpuCounters older;
    CpuCounters newer;
    int expected;
};

TEST(CPULoadMonitor, LoadIsTheBusyShareOfTheInterval)
{
    // In the second case idle grows by 20, iowait by 10 and busy by 70, giving 70 of 100: waiting
    // for I/O counts as idle. The result is -1, no load known, when the older sample is all zero
    // or when nothing changed between the two.
    const LoadCase cases[] = {
        {counters(100, 0, 100), counters(150, 0, 150), 50},
        {counters(100, 10, 100), counters(120, 20, 170), 70},
        {counters(0, 0, 0), counters(10, 0, 10), -1},
        {counters(10, 0, 10), counters(10, 0, 10), -1},
        {counters(10, 0, 10), counters(10, 0, 110), 100},
        {counters(10, 0, 10), counters(13, 0, 10), 0},
    };
    for (const LoadCase& c : cases)
        EXPECT_EQ(c.expected, CPULoadMonitor::computeLoad(c.older, c.newer));
}

struct ChoiceCase {
    // Four entries against a maxIndex of 2, so that the last one lies outside the range that may
    // be chosen.
    int loads[4];
    int maxIndex;
    std::initializer_list<int> mask;
    int chosen;
    bool watched;
};

TEST(CPULoadMonitor, ChoosesTheLeastLoadedProcessorOfTheMask)
{
    // Equal loads go to the higher index, as 2 wins over 1 in the first case. A load of -1 is
    // passed over rather than taken as the lowest, and a mask of one processor names it without a
    // watch.
    const ChoiceCase cases[] = {
        {{30, 10, 10, 0}, 2, {0, 1, 2}, 2, true},
        {{30, 10, 20, 0}, 2, {0, 1, 2}, 1, true},
        {{30, 10, 10, 0}, 2, {0}, 0, false},
        {{100, 100, -1, 0}, 2, {0, 1, 2}, 1, true},
        {{-1, -1, -1, 0}, 2, {0, 1, 2}, -1, false},
        {{50, 5, 50, 0}, 2, {0, 2}, 2, true},
        {{5, 5, 5, 5}, 2, {3}, -1, false},
    };
    for (const ChoiceCase& c : cases) {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        for (int p : c.mask)
            CPU_SET(p, &mask);
        // Starting from the opposite value shows that the call writes the flag in each case, also
        // when it returns -1.
        bool watched = !c.watched;
        EXPECT_EQ(c.chosen, CPULoadMonitor::chooseProcessor(c.loads, c.maxIndex, mask, &watched));
        EXPECT_EQ(c.watched, watched);
    }
}

class CPULoadMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
        ASSERT_EQ(0, system(("mkdir -p '" + std::string(daemonPaths.clientDirectory) + "'").c_str()));
        captureDaemonLog(scratch.file("daemon.log"));
        statPath = scratch.file("stat");
        daemonSocket = socket(AF_UNIX, SOCK_DGRAM, 0);
    }
    void TearDown() override
    {
        close(daemonSocket);
        daemonSocket = -1;
        makeDaemonPaths();
    }
    // A socket where the daemon's notices for `pid` arrive.
    int watcherSocket(int pid)
    {
        int descriptor = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address;
        clientAddress(pid, &address);
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
        // function that returns one. The caller closes the descriptor.
        EXPECT_EQ(0, bind(descriptor, reinterpret_cast<sockaddr*>(&address), kSocketAddressLength));
        return descriptor;
    }
    ScratchDirectory scratch;
    std::string statPath;
};

TEST_F(CPULoadMonitorTest, ProcessorsMissingFromTheFileHaveNoLoad)
{
    writeStat(statPath, "cpu  10 0 10 100 0 0 0 0\ncpu0 10 0 10 100 0 0 0 0\n"
                        "cpu2 10 0 10 100 0 0 0 0\nintr 5\n");
    CPULoadMonitor monitor(statPath.c_str());
    ASSERT_GT(monitor.maxSupportedCpus(), 2);
    // cpu0 gains 50 user and 50 idle ticks, hence a load of 50. cpu1 has no line, yet the highest
    // index is still 2.
    writeStat(statPath, "cpu  10 0 10 100 0 0 0 0\ncpu0 60 0 10 150 0 0 0 0\n"
                        "cpu2 10 0 10 100 0 0 0 0\nintr 5\n");
    monitor.periodicTick();
    EXPECT_EQ(2, monitor.maxCpuIndex());
    EXPECT_EQ(50, monitor.load(0));
    EXPECT_EQ(-1, monitor.load(1));
    EXPECT_EQ(-1, monitor.load(2)) << "unchanged counters";
}

TEST_F(CPULoadMonitorTest, AskedBeforeItsFirstTickTheMonitorSamplesFromItsStart)
{
    // A daemon started just before a program asks for a processor must still name one.
    writeStat(statPath, "cpu0 10 0 10 100 0 0 0 0\ncpu1 10 0 10 100 0 0 0 0\n");
    CPULoadMonitor monitor(statPath.c_str());
    writeStat(statPath, "cpu0 60 0 10 150 0 0 0 0\ncpu1 10 0 10 200 0 0 0 0\n");
    monitor.sampleLoadsIfNoneKnown();
    EXPECT_EQ(50, monitor.load(0));
    EXPECT_EQ(0, monitor.load(1));
    // Once loads are known, only the ticks sample.
    writeStat(statPath, "cpu0 60 0 10 250 0 0 0 0\ncpu1 110 0 10 200 0 0 0 0\n");
    // Sampling this third text would turn the loads into 0 and 100, so the old values prove that
    // nothing was read.
    monitor.sampleLoadsIfNoneKnown();
    EXPECT_EQ(50, monitor.load(0));
    EXPECT_EQ(0, monitor.load(1));
}

TEST_F(CPULoadMonitorTest, SaturatedProcessorAlertsItsWatchersAndDropsFailedOnes)
{
    writeStat(statPath, "cpu0 0 0 0 100 0 0 0 0\ncpu1 0 0 0 100 0 0 0 0\n");
    CPULoadMonitor monitor(statPath.c_str());
    const int reachable = 970001;
    const int gone = 970002;
    int watcher = watcherSocket(reachable);
    // The pid without a socket comes first, so its removal must not make the monitor skip the one
    // behind it.
    monitor.watchList(1).push_back(gone);
    monitor.watchList(1).push_back(reachable);
    writeStat(statPath, "cpu0 0 0 0 150 0 0 0 0\ncpu1 100 0 0 100 0 0 0 0\n");
    monitor.periodicTick();
    ASSERT_EQ(100, monitor.load(1));
    pollfd entry = {watcher, POLLIN, 0};
    // The time limit turns a notice that was not sent into a failure; recv alone would block.
    ASSERT_EQ(1, poll(&entry, 1, 5000));
    DaemonMessageHeader notice;
    ASSERT_EQ(88, recv(watcher, &notice, sizeof(notice), 0));
    EXPECT_EQ(uint32_t(SERVICE_CPU_LOAD_MONITOR), notice.service);
    EXPECT_EQ(CODE_CPUMON_REVIEW_MODE, notice.code);
    EXPECT_EQ(kUnsetClientIdWord, notice.clientIdSeconds);
    EXPECT_EQ(0u, notice.requestID);
    EXPECT_EQ(std::vector<int32_t>{reachable}, monitor.watchList(1));
    close(watcher);
}

} // namespace
