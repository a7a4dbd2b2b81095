// What one account's requests may hold of the daemon's memory: queued work, persistent hints,
// affinity requests and processor watches stay within a share per account, whatever it sends.
#include "DaemonTestSupport.h"

#include "daemon/CPULoadMonitor.h"
#include "daemon/DaemonReplies.h"
#include "daemon/DaemonService.h"
#include "daemon/PersistentHints.h"
#include "daemon/ReplyResender.h"
#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A message of `size` bytes (at least a header) from a process of account `uid`.
ClientMessage messageFrom(uint32_t uid, int32_t pid, uint32_t service, int32_t code,
                          size_t size = sizeof(DaemonMessageHeader))
{
    ClientMessage message;
    memset(&message, 0, sizeof(message));
    message.header = static_cast<DaemonMessageHeader*>(calloc(1, size));
    initialiseMessageHeader(*message.header, service, code, pid, 1, 2, 3);
    message.size = size;
    message.credentials.uid = uid;
    message.credentials.pid = pid;
    return message;
}

void handle(DaemonService& service, ClientMessage message)
{
    WorkItem item = {nullptr, nullptr, message};
    service.handleRequest(&item);
    free(message.header);
}

class DaemonBounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
        captureDaemonLog(scratch.file("daemon.log"));
        daemonSocket = socket(AF_UNIX, SOCK_DGRAM, 0);
    }
    void TearDown() override
    {
        close(daemonSocket);
        daemonSocket = -1;
        makeDaemonPaths();
    }
    ScratchDirectory scratch;
};

TEST_F(DaemonBounds, EachAccountQueuesABoundedShareOfWork)
{
    DaemonService service(true);  // never started: the queue only fills
    int accepted = 0;
    for (int i = 0; i < DaemonService::kMaxQueuedPerAccount + 100; i++)
        if (service.addToWorkQueue(messageFrom(1000, 7, 1, 11)))
            accepted++;
    EXPECT_EQ(accepted, DaemonService::kMaxQueuedPerAccount);
    EXPECT_TRUE(service.addToWorkQueue(messageFrom(1001, 8, 1, 11))) << "another account";
    const size_t large = 1 << 20;
    int largeAccepted = 0;
    for (int i = 0; i < 10; i++)
        if (service.addToWorkQueue(messageFrom(1002, 9, 1, 11, large)))
            largeAccepted++;
    EXPECT_EQ(size_t(largeAccepted), DaemonService::kMaxQueuedBytesPerAccount / large)
        << "the bytes bound";
    EXPECT_EQ(service.queuedCount(), accepted + 1 + largeAccepted);
    EXPECT_NE(readWholeFile(scratch.file("daemon.log")).find("too many requests queued"),
              std::string::npos);
}

TEST_F(DaemonBounds, AnAccountsHintsPastItsShareDropItsOldest)
{
    PersistentHints hints;
    const size_t limit = PersistentHints::kMaxHintsPerAccount;
    // Programs one after another, two hints each, as many times over the share as fit.
    for (uint64_t program = 0; program < limit; program++) {
        WireHint payload[2] = {{0, 1}, {1, 2}};
        ClientMessage message = messageFrom(1000, 7, SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS,
                                            sizeof(DaemonMessageHeader) + sizeof payload);
        setHeaderArgU64(*message.header, 56, program);
        setHeaderArgI32(*message.header, 64, 2);
        memcpy(message.header + 1, payload, sizeof payload);
        handle(hints, message);
    }
    EXPECT_EQ(hints.hintsOf(1000), limit);
    EXPECT_FALSE(hints.holds(0, 0, 1000)) << "the oldest went first";
    EXPECT_TRUE(hints.holds(1, limit - 1, 1000)) << "the newest stays";
    // Setting a held hint again takes no more room.
    WireHint again = {1, 9};
    ClientMessage message = messageFrom(1000, 7, SERVICE_PERSISTENT_HINTS, CODE_SET_HINTS,
                                        sizeof(DaemonMessageHeader) + sizeof again);
    setHeaderArgU64(*message.header, 56, limit - 1);
    setHeaderArgI32(*message.header, 64, 1);
    memcpy(message.header + 1, &again, sizeof again);
    handle(hints, message);
    EXPECT_EQ(hints.hintsOf(1000), limit);
    EXPECT_TRUE(hints.holds(0, limit - 1, 1000));
}

long ownerIs1000(pid_t)
{
    return 1000;
}

int twoProcessors(pid_t, cpu_set_t* mask)
{
    CPU_ZERO(mask);
    CPU_SET(0, mask);
    CPU_SET(1, mask);
    return 0;
}

TEST_F(DaemonBounds, AffinityRequestsAndWatchesOfAnAccountStayBounded)
{
    std::string stat = scratch.file("stat");
    FILE* file = fopen(stat.c_str(), "w");
    fputs("cpu0 0 0 0 100 0 0 0 0\ncpu1 0 0 0 100 0 0 0 0\n", file);
    fclose(file);
    CPULoadMonitor monitor(stat.c_str(), twoProcessors, ownerIs1000);
    ASSERT_GT(monitor.maxSupportedCpus(), 1);
    monitor.setMaxCpuIndex(1);
    monitor.setLoad(0, 10);
    monitor.setLoad(1, 20);
    // A translated target that never answers (its socket is bound, nobody reads it): every
    // request waits.
    ASSERT_EQ(0, system(("mkdir -p '" + std::string(daemonPaths.clientDirectory) + "'").c_str()));
    int silent = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un silentAddress = {};
    silentAddress.sun_family = AF_UNIX;
    ASSERT_TRUE(clientSocketPath(970009, silentAddress.sun_path, sizeof silentAddress.sun_path));
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&silentAddress), sizeof silentAddress), 0);
    for (size_t i = 0; i < CPULoadMonitor::kMaxPendingAffinityPerAccount + 50; i++) {
        ClientMessage message = messageFrom(1000, 7, SERVICE_CPU_LOAD_MONITOR,
                                            CODE_SET_CPU_AFFINITY);
        setHeaderArgI32(*message.header, 56, 970009);
        handle(monitor, message);
    }
    EXPECT_EQ(monitor.pendingAffinityRequests(), CPULoadMonitor::kMaxPendingAffinityPerAccount);
    close(silent);
    // The watch is kept once the reply has left: the asker's socket takes the replies.
    int asker = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", scratch.file("asker").c_str());
    ASSERT_EQ(bind(asker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (int i = 0; i < 100; i++) {
        ClientMessage message = messageFrom(1000, 7, SERVICE_CPU_LOAD_MONITOR,
                                            CODE_GET_CPU_AND_WATCH);
        message.replyAddress = address;
        handle(monitor, message);
        char reply[128];
        ASSERT_GT(recv(asker, reply, sizeof reply, MSG_DONTWAIT), 0);
    }
    close(asker);
    size_t watches = monitor.watchList(0).size() + monitor.watchList(1).size();
    EXPECT_EQ(watches, 1u) << "one process asking again is watched once";
}

// A bound socket whose queue the test fills with the daemon's notices.
class FullReceiver {
public:
    explicit FullReceiver(const std::string& path)
    {
        socket_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        address_.sun_family = AF_UNIX;
        snprintf(address_.sun_path, sizeof address_.sun_path, "%s", path.c_str());
        bound_ = bind(socket_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) == 0;
        DaemonMessageHeader notice;
        initialiseNotice(notice, SERVICE_CPU_LOAD_MONITOR, CODE_CPUMON_REVIEW_MODE);
        while (bound_ && sendReply(address_, notice, MSG_DONTWAIT) > 0)
            filled_++;
    }
    ~FullReceiver()
    {
        close(socket_);
        // Replies kept for it go once its name refuses them.
        for (int i = 0; i < 2000 && ReplyResender::waiting() != 0; i++)
            usleep(1000);
    }
    bool full() const { return bound_ && filled_ > 0; }
    const sockaddr_un& address() const { return address_; }
    // The request numbers of the replies (datagrams with one) read until `count` came, or
    // none came for `quietMs`.
    std::vector<uint64_t> drain(size_t count, int quietMs)
    {
        std::vector<uint64_t> numbers;
        timeval limit = {quietMs / 1000, (quietMs % 1000) * 1000};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        DaemonMessageHeader header;
        while (numbers.size() < count &&
               recv(socket_, &header, sizeof header, 0) >= ssize_t(sizeof header))
            if (header.requestID != 0)
                numbers.push_back(header.requestID);
        return numbers;
    }

private:
    int socket_ = -1;
    sockaddr_un address_ = {};
    bool bound_ = false;
    int filled_ = 0;
};

DaemonMessageHeader replyNumbered(uint64_t number)
{
    DaemonMessageHeader request;
    initialiseMessageHeader(request, SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS, 1, 2, 3, number);
    DaemonMessageHeader reply;
    initialiseReply(reply, request, SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS + 1);
    return reply;
}

// A client whose queue stays full has each reply wait out a grace only once in a while: a
// client that never reads cannot hold the service threads with every request it sends.
TEST_F(DaemonBounds, AReceiverThatStaysFullGetsTheGraceOnce)
{
    FullReceiver receiver(scratch.file("full"));
    ASSERT_TRUE(receiver.full());
    const uint64_t before = repliesGivenGrace();
    for (int i = 0; i < 20; i++)
        sendReply(receiver.address(), replyNumbered(100 + uint64_t(i)), 0);
    EXPECT_EQ(repliesGivenGrace() - before, 1u);
}

// Another account's flood can keep a client's queue full past the grace: the reply was lost
// and the client's request failed. It is kept and arrives once the client reads, after the
// replies made before it; the replies kept for one account are bounded.
TEST_F(DaemonBounds, AReplyToAQueueFullPastTheGraceArrivesWhenTheReceiverReads)
{
    FullReceiver receiver(scratch.file("flooded"));
    ASSERT_TRUE(receiver.full());
    const size_t share = ReplyResender::kMaxPerAccount;
    size_t accepted = 0;
    for (uint64_t number = 1; number <= share + 4; number++)
        accepted += sendReply(receiver.address(), replyNumbered(number), 0) > 0;
    EXPECT_EQ(accepted, share);
    EXPECT_EQ(ReplyResender::waiting(), share);
    // Longer than the grace before the client reads again.
    usleep(200000);
    std::vector<uint64_t> replies = receiver.drain(share + 1, 1000);
    ASSERT_EQ(replies.size(), share);
    for (size_t i = 0; i < share; i++)
        EXPECT_EQ(replies[i], uint64_t(i + 1));
    EXPECT_EQ(ReplyResender::waiting(), 0u);
}

} // namespace
