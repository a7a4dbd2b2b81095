// Request numbers, the timed wait for a reply, departures and data packets between
// translator processes.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/DaemonPacket.h"
#include "zvDaemon/client/RequestManager.h"

#include "daemonProtocol/DaemonPaths.h"
#include "subjectMachineStateManager/common/ForkLocking.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/CondVar.h"
#include "utility/SpinLock.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

uint32_t requestTimeout = 2000;
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

VellocServerChannel* packetChannel = nullptr;
VellocServerChannel* currentPacketChannel() { return packetChannel; }

class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        requestTimeout = 2000;
        installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
    }
};

// Another thread keeps taking the table while this one forks: the child, alone, must find the
// table free (it would wait for ever for a holder that is not there).
struct BusyTable {
    RequestManager* table;
    std::atomic<bool> stop{false};
};

void* keepTakingTheTable(void* arg)
{
    BusyTable* busy = static_cast<BusyTable*>(arg);
    while (!busy->stop)
        busy->table->isPeerWatched(42);
    return nullptr;
}

TEST_F(Requests, AForkedChildFindsTheTableFreeWhileAnotherThreadKeepsTakingIt)
{
    RequestManager table;
    BusyTable busy;
    busy.table = &table;
    pthread_t other;
    ASSERT_EQ(pthread_create(&other, nullptr, keepTakingTheTable, &busy), 0);
    for (int round = 0; round < 40; ++round) {
        table.holdForFork();
        const pid_t child = fork();
        table.releaseAfterFork(child == 0);
        if (child == 0) {
            table.markPeerWatched(7);
            _exit(table.isPeerWatched(7) ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        pid_t ended = 0;
        for (int waited = 0; waited < 500 && ended == 0; ++waited) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0)
                usleep(10000);
        }
        if (ended == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_EQ(ended, child) << "the child of round " << round << " hangs";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round;
    }
    busy.stop = true;
    pthread_join(other, nullptr);
}

void* askTheProcessTable(void* arg)
{
    requestManager()->isPeerWatched(42);
    static_cast<std::atomic<bool>*>(arg)->store(true);
    return nullptr;
}

// The process's table is one of the locks a fork holds after every translator lock: while the
// fork holds it another thread's request waits.
TEST_F(Requests, AForkHoldsTheProcessTableAmongItsLeafLocks)
{
    const ForkLeafLockHooks hooks = forkLeafLocks[kForkLeafDaemonRequests];
    ASSERT_NE(hooks.hold, nullptr);
    ASSERT_NE(hooks.release, nullptr);
    hooks.hold(nullptr);
    std::atomic<bool> answered{false};
    pthread_t other;
    ASSERT_EQ(pthread_create(&other, nullptr, askTheProcessTable, &answered), 0);
    usleep(50000);
    EXPECT_FALSE(answered.load());
    hooks.release(nullptr);
    pthread_join(other, nullptr);
    EXPECT_TRUE(answered.load());
}

TEST_F(Requests, NumbersRiseFromOneAndAfterTheLargestComesOneSkippingThoseInUse)
{
    RequestManager table;
    RequestHandle* first = table.allocateAndNoteRequest(0);
    RequestHandle* second = table.allocateAndNoteRequest(0);
    EXPECT_EQ(first->requestID, 1u);
    EXPECT_EQ(second->requestID, 2u);

    table.presetCounter(~uint64_t(0) - 1, false);
    RequestHandle* last = table.allocateAndNoteRequest(0);
    EXPECT_EQ(last->requestID, ~uint64_t(0));
    // 1 and 2 are still held: the wrapped counter passes over them.
    RequestHandle* wrapped = table.allocateAndNoteRequest(0);
    EXPECT_EQ(wrapped->requestID, 3u);
    for (RequestHandle* handle : {first, second, last, wrapped}) {
        table.deleteRequest(handle);
    }
    EXPECT_EQ(table.outstandingCount(), 0);
}

TEST_F(Requests, AWaitWithoutReplyTimesOut)
{
    requestTimeout = 150;
    RequestHandle* handle = requestManager()->allocateAndNoteRequest(0);
    EXPECT_EQ(blockAwaitingReplyWithTimeout(nullptr, handle), ETIMEDOUT);
    EXPECT_FALSE(handle->replied);
    requestManager()->deleteRequest(handle);
}

// Routes a message through a listener that has no thread (the routing is what is tested).
struct Delivery {
    LT* listener;
    ReceivedMessage* message;
};

void* deliver(void* argument)
{
    Delivery* delivery = static_cast<Delivery*>(argument);
    delivery->listener->routeIncoming(delivery->message);
    return nullptr;
}

ReceivedMessage* replyMessage(uint32_t service, int32_t code, uint64_t requestID, int32_t pid,
                              uint32_t uid)
{
    ReceivedMessage* message = ReceivedMessage::create(kDaemonHeaderSize);
    *message->header = testHeader(service, code, requestID);
    message->credentials.pid = pid;
    message->credentials.uid = uid;
    return message;
}

TEST_F(Requests, AReplyThatArrivesBeforeItsRequesterWaitsIsDelivered)
{
    ScratchDaemon daemon;
    VellocServerChannel channel;
    LT listener(&channel, 0, -1);
    RequestHandle* handle = requestManager()->allocateAndNoteRequest(0);
    Delivery delivery = {&listener,
                         replyMessage(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS_REPLY,
                                      handle->requestID, 1, 0)};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, deliver, &delivery), 0);
    // The listener delivers without waiting for the requester to reach its wait (it spun on the
    // requester's lock until then: thousands of yields at every start under qemu). A delivery
    // that waits for this thread never ends; the bound turns that into a failure.
    timespec bound;
    clock_gettime(CLOCK_REALTIME, &bound);
    bound.tv_sec += 20;
    const int joined = pthread_timedjoin_np(thread, nullptr, &bound);
    EXPECT_EQ(joined, 0) << "the delivery waited for the requester";
    EXPECT_EQ(blockAwaitingReplyWithTimeout(nullptr, handle), 0);
    if (joined != 0)
        pthread_join(thread, nullptr);
    ASSERT_NE(handle->reply, nullptr);
    EXPECT_EQ(handle->reply->header->code, CODE_GET_HINTS_REPLY);
    requestManager()->deleteRequest(handle);
}

struct PeerEnd {
    int32_t pid;
    std::atomic<bool> done{false};
};

void* endPeer(void* argument)
{
    PeerEnd* departure = static_cast<PeerEnd*>(argument);
    requestManager()->peerDeparted(departure->pid);
    departure->done = true;
    return nullptr;
}

// The owner looks at `replied` and goes to sleep holding the handle's lock: a departure in that
// moment waits for the sleep and wakes it. One that went past would wake nobody, and the owner
// would sleep out its whole time-out (the bound turns that into a failure).
TEST_F(Requests, ADepartureWhileItsOwnerGoesToSleepWakesTheSleep)
{
    requestTimeout = 600000;
    const int32_t peer = 4242;
    RequestHandle* handle = requestManager()->allocateAndNoteRequest(peer);
    SimpleSpinLock::lock(&handle->lock);
    ASSERT_FALSE(handle->replied);
    PeerEnd departure;
    departure.pid = peer;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, endPeer, &departure), 0);
    // Every chance to go past the owner: it must wait for the lock instead.
    for (int i = 0; i < 2000 && !departure.done; ++i)
        sched_yield();
    EXPECT_FALSE(handle->replied) << "the departure marked the handle while its owner held it";
    const timespec bound = {20, 0};
    const int woken = LinuxCondVar::wait(&handle->condition, nullptr, &handle->lock, &bound,
                                         nullptr, false, false);
    EXPECT_EQ(woken, 0) << "the departure's wake-up was lost";
    EXPECT_TRUE(handle->replied);
    EXPECT_EQ(handle->reply, nullptr);
    SimpleSpinLock::unlock(&handle->lock);
    pthread_join(thread, nullptr);
    EXPECT_TRUE(departure.done);
    requestManager()->deleteRequest(handle);
}

TEST_F(Requests, ALateReplyIsDroppedAndItsDescriptorClosed)
{
    ScratchDaemon daemon;
    VellocServerChannel channel;
    LT listener(&channel, 0, -1);
    RequestHandle* handle = requestManager()->allocateAndNoteRequest(0);
    uint64_t number = handle->requestID;
    requestManager()->deleteRequest(handle);

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ReceivedMessage* late = replyMessage(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS_REPLY, number, 1, 0);
    late->header->descriptor = pipeEnds[0];
    listener.routeIncoming(late);
    EXPECT_EQ(fcntl(pipeEnds[0], F_GETFD), -1) << "the late reply's descriptor is closed";
    close(pipeEnds[1]);
}

struct PeerProcess {
    std::string path;
    int readyPipe[2];
};

// A translator process stand-in: binds its socket and stops itself.
void bindAndStop(void* argument)
{
    PeerProcess* peer = static_cast<PeerProcess*>(argument);
    RawSocket own(peer->path);
    if (write(peer->readyPipe[1], "r", 1) != 1)
        _exit(3);
    raise(SIGSTOP);
    pause();
}

class Packets : public Requests {
protected:
    void SetUp() override
    {
        Requests::SetUp();
        daemon_ = new ScratchDaemon();
        running_ = new RunningChannel();
        packetChannel = &running_->channel();
        setPacketChannelSource(currentPacketChannel);
        RawDatagram handshake;
        daemon_->socket().receive(&handshake, 2000);
    }
    void TearDown() override
    {
        setPacketChannelSource(nullptr);
        delete running_;
        delete daemon_;
    }

    // The requesting thread's context: a request with a waiter has its peer watched.
    ThreadContext waiter_{false};
    ScratchDaemon* daemon_ = nullptr;
    RunningChannel* running_ = nullptr;
};

TEST_F(Packets, APayloadOfTenAndTwentyBytesAnnouncesThirtyAsRequestAndThreeFiftyEightAsReply)
{
    const int peerPid = 4000002;
    RawSocket peer(daemon_->clientPath(peerPid));
    uint8_t fixed[kPacketFixedSize] = {};
    uint8_t ten[10] = {}, twenty[20] = {};
    {
        DaemonPacket request(peerPid, fixed, 0);
        request.addPayload(ten, sizeof ten);
        request.addPayload(twenty, sizeof twenty);
        request.nonBlockingSend();
        DaemonPacket reply(uint64_t(9), fixed, peerPid, 0);
        reply.addPayload(ten, sizeof ten);
        reply.addPayload(twenty, sizeof twenty);
        reply.sendAsReply();
    }
    struct Expected {
        int32_t code;
        int32_t announced;
        uint64_t requestID;
    } expected[] = {{CODE_DATA_REQUEST, 30, 0}, {CODE_DATA_REPLY, 358, 9}};
    for (const Expected& e : expected) {
        RawDatagram datagram;
        ASSERT_TRUE(peer.receive(&datagram, 2000));
        EXPECT_EQ(datagram.header().code, e.code);
        EXPECT_EQ(headerArgI32(datagram.header(), 60), e.announced);
        EXPECT_EQ(datagram.header().requestID, e.requestID);
        EXPECT_EQ(datagram.bytes.size(), 88u + 328 + 30);
    }
}

TEST_F(Packets, ARequestToAStoppedPeerGivesUpAfterOneTimeOut)
{
    requestTimeout = 200;
    PeerProcess peer;
    ASSERT_EQ(pipe(peer.readyPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        peer.path = daemon_->clientPath(getpid());
        bindAndStop(&peer);
        _exit(0);
    }
    char ready;
    ASSERT_EQ(read(peer.readyPipe[0], &ready, 1), 1);
    int status;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(child, fixed, 0);
    EXPECT_EQ(request.blockingSendRecv(&waiter_, false), 2);
    EXPECT_EQ(request.peerState, 'T');
    RawDatagram watch;
    ASSERT_TRUE(daemon_->socket().receive(&watch, 2000));
    EXPECT_EQ(watch.header().code, CODE_WATCH_PROCESS);
    EXPECT_EQ(headerArgI32(watch.header(), 56), child);
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    unlink(daemon_->clientPath(child).c_str());
}

// A translator process stand-in that takes one request and ends without an answer.
void bindTakeOneAndEnd(PeerProcess* peer)
{
    RawSocket own(peer->path);
    if (write(peer->readyPipe[1], "r", 1) != 1)
        _exit(3);
    RawDatagram request;
    _exit(own.receive(&request, 5000) ? 0 : 4);
}

// A peer that has gone after the request must not keep the requester waiting for ever: the
// time-out's look at the peer finds it gone (a zombie here, not yet reaped).
TEST_F(Packets, ARequestToAPeerThatEndedGivesUpAfterOneTimeOut)
{
    requestTimeout = 200;
    PeerProcess peer;
    ASSERT_EQ(pipe(peer.readyPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        peer.path = daemon_->clientPath(getpid());
        bindTakeOneAndEnd(&peer);
    }
    char ready;
    ASSERT_EQ(read(peer.readyPipe[0], &ready, 1), 1);
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(child, fixed, 0);
    EXPECT_EQ(request.blockingSendRecv(&waiter_, false), 2);
    EXPECT_TRUE(request.peerState == 'Z' || request.peerState == 'X') << request.peerState;
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer took the request";
    unlink(daemon_->clientPath(child).c_str());
}

// A translator process stand-in that runs but never reads its socket (a listener blocked for
// good, or any process of the account that took the name).
void bindAndSleep(PeerProcess* peer)
{
    RawSocket own(peer->path);
    if (write(peer->readyPipe[1], "r", 1) != 1)
        _exit(3);
    for (;;)
        pause();
}

struct PendingRequest {
    int32_t peer;
    ThreadContext* waiter;
    bool waitForEver;
    int result;
    char peerState;
    pthread_t thread;
};

void* askPeer(void* argument)
{
    PendingRequest* asked = static_cast<PendingRequest*>(argument);
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(asked->peer, fixed, 0);
    asked->result = request.blockingSendRecv(asked->waiter, asked->waitForEver);
    asked->peerState = request.peerState;
    return nullptr;
}

// Sends the request on a thread of its own; true when it came back within `seconds`.
bool askedWithin(PendingRequest* asked, int seconds)
{
    if (pthread_create(&asked->thread, nullptr, askPeer, asked) != 0)
        return false;
    timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_sec += seconds;
    return pthread_timedjoin_np(asked->thread, nullptr, &limit) == 0;
}

// Ends the peer; a request still waiting is ended by the departure notice the daemon sends.
void finish(PendingRequest* asked, bool returned, pid_t peer, const std::string& path,
            RawSocket* daemon, VellocServerChannel* channel)
{
    kill(peer, SIGKILL);
    if (!returned) {
        DaemonMessageHeader notice = testHeader(SERVICE_PROCESS_MONITOR, CODE_DEPARTURE_NOTICE, 0);
        setHeaderArgI32(notice, 56, peer);
        daemon->sendTo(channel->ownAddress.sun_path, &notice, sizeof notice, false);
        pthread_join(asked->thread, nullptr);
    }
    int status;
    waitpid(peer, &status, 0);
    unlink(path.c_str());
}

// Only a stopped or gone peer was given up: a running one that stayed silent held the
// requester (a subject's /proc read or ptrace call) for ever.
TEST_F(Packets, ARequestToARunningPeerThatNeverAnswersIsGivenUpAfterAFewTimeOuts)
{
    requestTimeout = 100;
    PeerProcess peer;
    ASSERT_EQ(pipe(peer.readyPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        peer.path = daemon_->clientPath(getpid());
        bindAndSleep(&peer);
    }
    char ready;
    ASSERT_EQ(read(peer.readyPipe[0], &ready, 1), 1);
    PendingRequest asked = {child, &waiter_, false, -1, 0, {}};
    const bool returned = askedWithin(&asked, 20);
    finish(&asked, returned, child, daemon_->clientPath(child), &daemon_->socket(),
           &running_->channel());
    ASSERT_TRUE(returned) << "the request still waited for the silent peer";
    EXPECT_EQ(asked.result, 2);
    EXPECT_TRUE(asked.peerState == 'S' || asked.peerState == 'R') << asked.peerState;
}

// A wait without end (a new traced thread's announcement to its tracer) has only the daemon's
// departure notice to end it; with the notice lost (the daemon restarting) a tracer that had
// ended held the thread for ever.
TEST_F(Packets, ARequestWithoutEndStillGivesUpAPeerThatEnded)
{
    requestTimeout = 100;
    PeerProcess peer;
    ASSERT_EQ(pipe(peer.readyPipe), 0);
    pid_t child = fork();
    if (child == 0) {
        peer.path = daemon_->clientPath(getpid());
        bindTakeOneAndEnd(&peer);
    }
    char ready;
    ASSERT_EQ(read(peer.readyPipe[0], &ready, 1), 1);
    PendingRequest asked = {child, &waiter_, true, -1, 0, {}};
    const bool returned = askedWithin(&asked, 20);
    finish(&asked, returned, child, daemon_->clientPath(child), &daemon_->socket(),
           &running_->channel());
    ASSERT_TRUE(returned) << "the request still waited for the peer that ended";
    EXPECT_EQ(asked.result, 2);
    EXPECT_TRUE(asked.peerState == 'Z' || asked.peerState == 'X') << asked.peerState;
}

struct Departure {
    RawSocket* daemon;
    VellocServerChannel* channel;
    int32_t departed;
};

void* announceDeparture(void* argument)
{
    Departure* departure = static_cast<Departure*>(argument);
    // Once the watch request has arrived the requester is waiting (or about to).
    RawDatagram watch;
    departure->daemon->receive(&watch, 5000);
    DaemonMessageHeader notice = testHeader(SERVICE_PROCESS_MONITOR, CODE_DEPARTURE_NOTICE, 0);
    setHeaderArgI32(notice, 56, departure->departed);
    departure->daemon->sendTo(departure->channel->ownAddress.sun_path, &notice, sizeof notice,
                              false);
    return nullptr;
}

TEST_F(Packets, ADepartureNoticeWakesTheWaitingRequestsAtOnce)
{
    // Far longer than the test may take: only the notice can end the waits.
    requestTimeout = 600000;
    const int peerPid = 4000003;
    RawSocket peer(daemon_->clientPath(peerPid));
    Departure departure = {&daemon_->socket(), &running_->channel(), peerPid};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, announceDeparture, &departure), 0);
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(peerPid, fixed, 0);
    EXPECT_EQ(request.blockingSendRecv(&waiter_, false), 2);
    EXPECT_EQ(request.peerState, 'X');
    pthread_join(thread, nullptr);
}

struct Answerer {
    std::string ownPath;
    std::string requesterPath;
    int readyPipe[2];
};

// A peer that answers one data request with a reply split into three datagrams while its
// header announces two pieces.
void answerSplit(void* argument)
{
    Answerer* answerer = static_cast<Answerer*>(argument);
    answerer->ownPath = std::string(daemonPaths.clientDirectory) + std::to_string(getpid());
    RawSocket own(answerer->ownPath);
    if (write(answerer->readyPipe[1], "r", 1) != 1)
        _exit(3);
    RawDatagram request;
    if (!own.receive(&request, 10000))
        _exit(4);
    DaemonMessageHeader header = request.header();
    header.code = CODE_DATA_REPLY;
    setHeaderArgI32(header, 60, 328 + 100);
    header.pieceCount = 2;
    header.totalSize = 88 + 428;
    uint8_t body[428];
    for (size_t i = 0; i < sizeof body; i++)
        body[i] = uint8_t(i * 13 + 1);
    size_t cuts[][2] = {{0, 214}, {214, 200}, {414, 14}};
    uint32_t index = 1;
    for (auto& cut : cuts) {
        uint8_t datagram[88 + 214];
        header.pieceIndex = index++;
        header.pieceOffset = uint32_t(88 + cut[0]);
        memcpy(datagram, &header, 88);
        memcpy(datagram + 88, body + cut[0], cut[1]);
        if (own.sendTo(answerer->requesterPath, datagram, 88 + cut[1], true) < 0)
            _exit(5);
    }
    _exit(0);
}

TEST_F(Packets, ASplitReplyWithMoreDatagramsThanPiecesIsReassembledByteForByte)
{
    Answerer answerer;
    answerer.requesterPath = running_->channel().ownAddress.sun_path;
    ASSERT_EQ(pipe(answerer.readyPipe), 0);
    pid_t child = fork();
    if (child == 0)
        answerSplit(&answerer);
    char ready;
    ASSERT_EQ(read(answerer.readyPipe[0], &ready, 1), 1);
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(child, fixed, 0);
    ASSERT_EQ(request.blockingSendRecv(&waiter_, false), 0);
    ASSERT_NE(request.replyFixed, nullptr);
    EXPECT_EQ(request.replyExtraSize, 100u);
    for (size_t i = 0; i < 428; i++)
        ASSERT_EQ(request.replyFixed[i], uint8_t(i * 13 + 1)) << "byte " << i;
    int status;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(running_->listener().pendingSplitMessages(), 0);
}

} // namespace
