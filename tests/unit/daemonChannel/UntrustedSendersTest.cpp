// What other processes may send a listening process: forgeries of the daemon's messages from
// another account, and random datagrams. The process runs on and a request still works.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/RequestManager.h"

#include "subjectMachineStateManager/common/MemoryConsistency.h"

#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

const int kOtherAccount = 65534;

// The channel gets the addresses of these three, so a test can still change the time-out after
// SetUp has installed them.
uint32_t requestTimeout = 2000;
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

// The request number has to be that of a request still waiting, or the forged replies would miss
// it for that reason alone.
struct Forgery {
    std::string target;
    uint64_t requestID;
};

// Sends, as whoever runs it, every message that only the daemon may send.
void sendForgeries(void* argument)
{
    Forgery* forgery = static_cast<Forgery*>(argument);
    // Named by the child's pid, so children that run one after another do not meet at one name.
    RawSocket own(std::string(daemonPaths.clientDirectory) + "f" + std::to_string(getpid()));
    // The first three name the waiting request; the last three carry 0, as they answer none.
    struct Message {
        uint32_t service;
        int32_t code;
        uint64_t requestID;
    } messages[] = {
        {SERVICE_STATUS_REPLY, STATUS_WRONG_API, forgery->requestID},
        {SERVICE_STATUS_REPLY, STATUS_UNAVAILABLE, forgery->requestID},
        {SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS_REPLY, forgery->requestID},
        {SERVICE_PROCESS_MONITOR, CODE_DEPARTURE_NOTICE, 0},
        {SERVICE_CPU_LOAD_MONITOR, CODE_CPUMON_REVIEW_MODE, 0},
        {SERVICE_CPU_LOAD_MONITOR, CODE_SET_CPU_AFFINITY, 0},
    };
    for (const Message& m : messages) {
        DaemonMessageHeader header = testHeader(m.service, m.code, m.requestID);
        header.clientIdSeconds = kUnsetClientIdWord;
        header.clientIdNanoseconds = kUnsetClientIdWord;
        setHeaderArgI32(header, 56, 0);
        // The exit code reaches the test through inChild. Without it a forgery that was never sent
        // would look like one that was ignored.
        if (own.sendTo(forgery->target, &header, sizeof header, false) < 0)
            _exit(7);
    }
}

class UntrustedSenders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set anew for each test, because one of them lowers it.
        requestTimeout = 2000;
        installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
        daemon_ = new ScratchDaemon();
        running_ = new RunningChannel();
    }
    void TearDown() override
    {
        // The channel goes before the daemon it talks to, the reverse of SetUp.
        delete running_;
        delete daemon_;
    }

    ScratchDaemon* daemon_ = nullptr;
    RunningChannel* running_ = nullptr;
};

TEST_F(UntrustedSenders, ForgedDaemonMessagesFromAnotherAccountAreIgnored)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another account";
    requestTimeout = 1500;
    // Both must start out false, or the checks after the forgeries would say nothing about them.
    ASSERT_FALSE(consistencyReviewRequested());
    ASSERT_FALSE(affinityWithdrawalRequested());
    // Noted before anything is sent, so the forgeries name a live request.
    RequestHandle* handle = requestManager()->allocateAndNoteRequest(0);
    Forgery forgery = {running_->channel().ownAddress.sun_path, handle->requestID};
    ASSERT_EQ(inChild(sendForgeries, &forgery, kOtherAccount), 0);
    // The child has ended by now, so its messages were sent before the wait began. Had one been
    // accepted, the wait would return 0, as it does in the second half of the test.
    EXPECT_EQ(blockAwaitingReplyWithTimeout(nullptr, handle), ETIMEDOUT)
        << "no forged reply, status or departure reached the request";
    EXPECT_EQ(handle->reply, nullptr);
    requestManager()->deleteRequest(handle);
    EXPECT_FALSE(consistencyReviewRequested());
    EXPECT_FALSE(affinityWithdrawalRequested());

    // The same messages from the daemon's account are taken.
    handle = requestManager()->allocateAndNoteRequest(0);
    // The second request has a number of its own, and the messages must name that one.
    forgery.requestID = handle->requestID;
    // With no account given the child keeps the one of the test, which is also the daemon's here.
    // That these are taken shows that the first batch was refused for its sender and not for its
    // form.
    ASSERT_EQ(inChild(sendForgeries, &forgery), 0);
    EXPECT_EQ(blockAwaitingReplyWithTimeout(nullptr, handle), 0);
    requestManager()->deleteRequest(handle);
}

// A fixed seed gives the same stream of numbers on each run, so a failure can be repeated.
struct Fuzzer {
    std::string target;
    unsigned seed;
    int rounds;
};

void sendRandomDatagrams(void* argument)
{
    Fuzzer* fuzzer = static_cast<Fuzzer*>(argument);
    RawSocket own(std::string(daemonPaths.clientDirectory) + "z" + std::to_string(getpid()));
    unsigned state = fuzzer->seed;
    auto next = [&state]() {
        // A linear congruential generator that wraps at the width of unsigned. Its low bits repeat
        // after short periods, the lowest one simply alternates, so the low eight are shifted out;
        // otherwise next() % 2 would flip in step. With a 32-bit unsigned the results stay below
        // 2^24.
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    static uint8_t bytes[4096];
    // An open file to attach to about a third of the datagrams. The receiver gets its own
    // descriptor for each and has to close it, which the descriptor count in the test checks.
    int passed = open("/proc/self/exe", O_RDONLY);
    for (int round = 0; round < fuzzer->rounds; round++) {
        // The first 200 rounds take each length from 0 to 199 once, and so each one too short for
        // a header. Later ones run from 88 to 1287, well inside the buffer.
        size_t size = round < 200 ? size_t(round) : 88 + next() % 1200;
        for (size_t i = 0; i < size; i++)
            bytes[i] = uint8_t(next());
        // Shorter datagrams go out as plain random bytes, since there is no whole header to fill
        // in.
        if (size >= 88) {
            DaemonMessageHeader header;
            memcpy(&header, bytes, sizeof header);
            // Fields that reach deeper paths often enough to matter.
            static const uint32_t services[] = {1, 2, 4, 5, 1000, 2000, 3000, 4000};
            header.service = services[next() % 8];
            // Codes from -4 to 55, so negative and unknown ones occur too.
            header.code = int32_t(next() % 60) - 4;
            // Only six numbers, so that pieces of different datagrams often meet in one message.
            header.requestID = next() % 6;
            header.pieceCount = next() % 4;
            // Drawn apart from the count, so an index at or past the count occurs, such as 3 of 2.
            header.pieceIndex = next() % 4;
            // Two in three totals lie between 88 and 3087 and can pass for real ones; the rest are
            // arbitrary and mostly far too large. The offset below is drawn the same way.
            header.totalSize = next() % 3 ? 88 + next() % 3000 : next();
            header.pieceOffset = next() % 3 ? 88 + next() % 3000 : next();
            setHeaderArgI32(header, 64, int32_t(next() % 14) - 2);
            memcpy(bytes, &header, sizeof header);
        }
        own.sendTo(fuzzer->target, bytes, size, next() % 2 == 0,
                   next() % 3 == 0 ? passed : -1);
        // A short pause every 32 rounds gives the listener time to read, so that more of the
        // datagrams reach it.
        if (round % 32 == 0)
            usleep(1000);
    }
}

// Polled through eventually; zero means that the listener has taken the last datagram off the
// socket.
bool socketDrained(void* argument)
{
    return static_cast<RunningChannel*>(argument)->channel().bytesPending() == 0;
}

TEST_F(UntrustedSenders, RandomDatagramsLeaveTheProcessRunningAndItsResourcesSettled)
{
    RawDatagram handshake;
    // Waits for the channel to announce itself, so its start is over before the descriptors are
    // counted.
    daemon_->socket().receive(&handshake, 2000);
    int baseline = openDescriptorCount();
    Fuzzer fuzzer = {running_->channel().ownAddress.sun_path, 12345, 1200};
    EXPECT_EQ(inChild(sendRandomDatagrams, &fuzzer), 0);
    if (geteuid() == 0) {
        // Another seed, so the second account does not repeat the first stream.
        fuzzer.seed = 777;
        EXPECT_EQ(inChild(sendRandomDatagrams, &fuzzer, kOtherAccount), 0);
    }
    ASSERT_TRUE(eventually(socketDrained, running_));

    // A round trip through the listener still works.
    RequestHandle* handle = requestManager()->allocateAndNoteRequest(0);
    // Sent after the socket is drained, it stands behind all the random datagrams. Its arrival
    // shows that the listener still runs and has got past them.
    DaemonMessageHeader reply = testHeader(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS_REPLY,
                                           handle->requestID);
    ASSERT_GT(daemon_->socket().sendTo(running_->channel().ownAddress.sun_path, &reply,
                                       sizeof reply, false),
              0);
    EXPECT_EQ(blockAwaitingReplyWithTimeout(nullptr, handle), 0);
    requestManager()->deleteRequest(handle);

    // A received descriptor that was not closed would show here as a higher count.
    EXPECT_EQ(openDescriptorCount(), baseline);
    // Partial messages left by the senders are given up after their time-out.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The time is passed in, so a moment 60 seconds ahead stands for the wait. The cast makes the
    // product 64 bits wide whatever the size of tv_sec.
    running_->listener().expireSplitMessages(int64_t(now.tv_sec + 60) * 1000000000);
    EXPECT_EQ(running_->listener().pendingSplitMessages(), 0);
}

} // namespace
