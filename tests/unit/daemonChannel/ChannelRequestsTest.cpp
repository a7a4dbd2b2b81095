// The channel's requests to the daemon against a stand-in daemon that answers from a table:
// replies, statuses, short replies, and what is sent (or not) around them.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/RequestManager.h"

#include "daemonProtocol/DaemonPaths.h"
#include "utility/Utility.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

uint32_t requestTimeout = 1000;
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

// How the stand-in daemon answers the next request.
struct Answer {
    uint32_t service; // 0: the request's own service
    int32_t code;     // the reply's code (or status)
    std::vector<uint8_t> payload;
    int32_t arg56;
    int32_t arg64;
};

struct Responder {
    RawSocket* daemon;
    std::string channelPath;
    Answer answer;
    DaemonMessageHeader request;
    bool gotRequest;
};

void* respondOnce(void* argument)
{
    Responder* responder = static_cast<Responder*>(argument);
    RawDatagram datagram;
    responder->gotRequest = responder->daemon->receive(&datagram, 5000);
    if (!responder->gotRequest)
        return nullptr;
    responder->request = datagram.header();
    DaemonMessageHeader reply = responder->request;
    reply.service = responder->answer.service ? responder->answer.service : reply.service;
    reply.code = responder->answer.code;
    setHeaderArgI32(reply, 56, responder->answer.arg56);
    setHeaderArgI32(reply, 64, responder->answer.arg64);
    std::vector<uint8_t> bytes(sizeof reply);
    memcpy(bytes.data(), &reply, sizeof reply);
    bytes.insert(bytes.end(), responder->answer.payload.begin(), responder->answer.payload.end());
    responder->daemon->sendTo(responder->channelPath, bytes.data(), bytes.size(), false);
    return nullptr;
}

class ChannelRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        requestTimeout = 1000;
        installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
        daemon_ = new ScratchDaemon();
        running_ = new RunningChannel();
        RawDatagram handshake;
        ASSERT_TRUE(daemon_->socket().receive(&handshake, 2000));
    }
    void TearDown() override
    {
        delete running_;
        delete daemon_;
    }
    void answerNext(const Answer& answer)
    {
        responder_ = Responder{&daemon_->socket(), running_->channel().ownAddress.sun_path, answer,
                               {}, false};
        ASSERT_EQ(pthread_create(&thread_, nullptr, respondOnce, &responder_), 0);
    }
    void joinResponder() { pthread_join(thread_, nullptr); }

    ScratchDaemon* daemon_ = nullptr;
    RunningChannel* running_ = nullptr;
    Responder responder_;
    pthread_t thread_;
};

std::vector<uint8_t> hintBytes(std::initializer_list<std::pair<uint32_t, uint32_t>> hints)
{
    std::vector<uint8_t> bytes;
    for (auto& hint : hints) {
        WireHint wire = {hint.first, hint.second};
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&wire);
        bytes.insert(bytes.end(), raw, raw + sizeof wire);
    }
    return bytes;
}

size_t hintCount(const HintAnswer* answer)
{
    size_t count = 0;
    for (const PersistentHint* hint = answer->head; hint; hint = hint->next)
        count++;
    return count;
}

TEST_F(ChannelRequests, GetHintsTakesOnlyTheWholeHintsThatArrivedAndNothingOnFailures)
{
    struct Case {
        const char* what;
        Answer answer;
        size_t hints;
    } cases[] = {
        {"a reply", {0, CODE_GET_HINTS_REPLY, hintBytes({{0, 63}, {1, 3}}), 0, 2}, 2},
        {"a count beyond the payload", {0, CODE_GET_HINTS_REPLY, hintBytes({{0, 1}}), 0, 40}, 1},
        {"a torn last hint", {0, CODE_GET_HINTS_REPLY, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 2}, 1},
        {"service unavailable", {SERVICE_STATUS_REPLY, STATUS_UNAVAILABLE, {}, 0, 0}, 0},
        {"another code", {0, 58, hintBytes({{0, 1}}), 0, 1}, 0},
    };
    for (const Case& c : cases) {
        answerNext(c.answer);
        HintAnswer* answer = running_->channel().getHints(nullptr, 0x1234);
        joinResponder();
        ASSERT_TRUE(responder_.gotRequest) << c.what;
        EXPECT_EQ(responder_.request.service, uint32_t(SERVICE_PERSISTENT_HINTS));
        EXPECT_EQ(responder_.request.code, CODE_GET_HINTS);
        EXPECT_EQ(headerArgU64(responder_.request, 56), 0x1234u);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(hintCount(answer), c.hints) << c.what;
        freeHintAnswer(answer);
    }
}

TEST_F(ChannelRequests, TheDaemonsCpuIsItsAnswerAndNoneWithoutOne)
{
    struct Case {
        const char* what;
        bool answered;
        Answer answer;
        int32_t cpu;
    } cases[] = {
        {"processor 0", true, {0, CODE_GET_CPU_AND_WATCH_REPLY, {}, 0, 0}, 0},
        {"processor 3", true, {0, CODE_GET_CPU_AND_WATCH_REPLY, {}, 3, 0}, 3},
        {"the daemon has none", true, {0, CODE_GET_CPU_AND_WATCH_REPLY, {}, -1, 0}, -1},
        {"the daemon's other none", true, {0, CODE_GET_CPU_AND_WATCH_REPLY, {}, -2, 0}, -1},
        {"service unavailable", true, {SERVICE_STATUS_REPLY, STATUS_UNAVAILABLE, {}, 0, 0}, -1},
        {"no reply", false, {}, -1},
    };
    requestTimeout = 300;
    for (const Case& c : cases) {
        if (c.answered)
            answerNext(c.answer);
        EXPECT_EQ(running_->channel().getCpuAndWatch(nullptr), c.cpu) << c.what;
        if (c.answered) {
            joinResponder();
            EXPECT_EQ(responder_.request.code, CODE_GET_CPU_AND_WATCH) << c.what;
        } else {
            RawDatagram unanswered;
            EXPECT_TRUE(daemon_->socket().receive(&unanswered, 2000)) << c.what;
        }
    }
}

bool daemonHeardAgain(void* channel)
{
    return static_cast<VellocServerChannel*>(channel)->unansweredDaemonRequests() == 0;
}

// A daemon that answers nothing (stopped, or a process holding its name that never reads)
// held the program for a whole time-out at every request: the hints, and each library's
// block-cache requests. After a few in a row the requests go out without a wait, until the
// daemon is heard from again.
TEST_F(ChannelRequests, AfterAFewUnansweredRequestsTheNextGoOutUnwaitedUntilTheDaemonAnswers)
{
    VellocServerChannel& channel = running_->channel();
    requestTimeout = 200;
    for (uint32_t i = 0; i < VellocServerChannel::kUnansweredDaemonRequestsWaitedFor; i++) {
        EXPECT_EQ(channel.getCpuAndWatch(nullptr), -1);
        RawDatagram unanswered;
        ASSERT_TRUE(daemon_->socket().receive(&unanswered, 2000));
    }
    // Far longer than the test may take: only not waiting ends the request in time.
    requestTimeout = 20000;
    const int64_t start = Utility::monotonicNanoseconds();
    EXPECT_EQ(channel.getCpuAndWatch(nullptr), -1);
    EXPECT_LT(Utility::monotonicNanoseconds() - start, 10000000000ll)
        << "the request waited for a daemon that answers nothing";
    RawDatagram sent;
    ASSERT_TRUE(daemon_->socket().receive(&sent, 2000)) << "the request still goes out";
    EXPECT_EQ(sent.header().code, CODE_GET_CPU_AND_WATCH);

    // Its late answer shows that the daemon is back: the next request is waited for.
    DaemonMessageHeader late = sent.header();
    late.code = CODE_GET_CPU_AND_WATCH_REPLY;
    daemon_->socket().sendTo(channel.ownAddress.sun_path, &late, sizeof late, false);
    ASSERT_TRUE(eventually(daemonHeardAgain, &channel));
    answerNext({0, CODE_GET_CPU_AND_WATCH_REPLY, {}, 3, 0});
    EXPECT_EQ(channel.getCpuAndWatch(nullptr), 3);
    joinResponder();
}

// Messages that want no answer waited for room in the queue of a daemon that answers nothing
// (each send its whole time-out): the exit's hints and goodbye, watches, header updates.
TEST_F(ChannelRequests, ADaemonThatAnswersNothingIsNotWaitedForByAFullQueueEither)
{
    VellocServerChannel& channel = running_->channel();
    requestTimeout = 200;
    for (uint32_t i = 0; i < VellocServerChannel::kUnansweredDaemonRequestsWaitedFor; i++)
        EXPECT_EQ(channel.getCpuAndWatch(nullptr), -1);
    // The daemon's queue is full from here on.
    int filler = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = daemonPaths.socketPath;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    char byte = 0;
    while (sendto(filler, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == 1) {
    }
    const HintMap hints = {{0, 1}, {63, 2}, 2};
    const int64_t start = Utility::monotonicNanoseconds();
    for (int i = 0; i < 5; i++) {
        channel.setHints(77, hints);
        channel.endCpuLoadWatch();
    }
    EXPECT_LT(Utility::monotonicNanoseconds() - start, 4000000000ll)
        << "the sends waited for room in the queue";
    close(filler);
}

TEST_F(ChannelRequests, AWrongApiStatusStopsTheProcessWithTheApiText)
{
    // The death test's child has no threads (qemu cannot start one in it): the status is put
    // into the request's handle as the listener would have delivered it.
    EXPECT_EXIT(
        {
            RequestHandle* handle = requestManager()->allocateAndNoteRequest(0);
            ReceivedMessage* status = ReceivedMessage::create(kDaemonHeaderSize);
            *status->header = testHeader(SERVICE_STATUS_REPLY, STATUS_WRONG_API, handle->requestID);
            handle->reply = status;
            handle->replied = true;
            DaemonMessageHeader header = testHeader(SERVICE_PERSISTENT_HINTS, CODE_GET_HINTS,
                                                    handle->requestID);
            MessageRecord record(&header);
            running_->channel().sendAndAwaitReply(nullptr, &record, handle, -1);
        },
        ::testing::ExitedWithCode(1),
        "heliart-daemon is using a different API to this translator \\(4\\) - You should run the "
        "version of heliart-daemon that came with your translator");
}

TEST_F(ChannelRequests, TheCacheOptOutIsAskedOnlyForTheDaemonMethodAndOnlyOnce)
{
    int32_t method = SBC_CACHE_METHOD;
    SBC_CACHE_METHOD = 0;
    EXPECT_FALSE(running_->channel().sbcIgnoreThisClient(nullptr));
    RawDatagram nothing;
    EXPECT_FALSE(daemon_->socket().receive(&nothing, 100));

    SBC_CACHE_METHOD = 3;
    // The acknowledgement is the byte at +56: the top byte of the big-endian word there. The
    // process does not wait for it.
    Answer ack = {0, CODE_SBC_IGNORE_THIS_CLIENT + 1, {}, 0x01000000, 0};
    answerNext(ack);
    EXPECT_TRUE(running_->channel().sbcIgnoreThisClient(nullptr));
    joinResponder();
    EXPECT_EQ(responder_.request.code, CODE_SBC_IGNORE_THIS_CLIENT);
    EXPECT_TRUE(running_->channel().sbcIgnoreThisClient(nullptr));
    EXPECT_FALSE(daemon_->socket().receive(&nothing, 100)) << "asked once is enough";
    SBC_CACHE_METHOD = method;
}

TEST_F(ChannelRequests, OnlyAProcessThatTalkedToTheDaemonSaysGoodbye)
{
    running_->channel().closeConnection();
    RawDatagram datagram;
    EXPECT_FALSE(daemon_->socket().receive(&datagram, 200)) << "a handshake alone needs no goodbye";
    EXPECT_NE(access(running_->channel().ownAddress.sun_path, F_OK), 0) << "the socket is gone";

    HintMap hints = {{0, 1}, {63, 2}, 2};
    running_->channel().setHints(77, hints);
    ASSERT_TRUE(daemon_->socket().receive(&datagram, 2000));
    EXPECT_EQ(datagram.header().code, CODE_SET_HINTS);
    EXPECT_EQ(headerArgI32(datagram.header(), 64), 2);
    EXPECT_EQ(datagram.bytes.size(), 88u + 16);
    running_->channel().closeConnection();
    ASSERT_TRUE(daemon_->socket().receive(&datagram, 2000));
    EXPECT_EQ(datagram.header().service, uint32_t(SERVICE_GOODBYE));
}

TEST(ChannelStart, ASocketFileLeftByAnEarlierProcessOfThePidIsReplaced)
{
    ScratchDaemon daemon;
    std::string own = daemon.clientPath(getpid());
    // An earlier process of this pid left its socket file behind.
    RawSocket leftOver(own);
    VellocServerChannel channel;
    channel.initialise(nullptr, false, false);
    EXPECT_GE(channel.ctrlFD, 0);
    RawDatagram handshake;
    ASSERT_TRUE(daemon.socket().receive(&handshake, 2000));
    EXPECT_EQ(handshake.header().service, uint32_t(SERVICE_HANDSHAKE));
    EXPECT_EQ(handshake.header().senderPid, getpid());
    unlink(own.c_str());
}

TEST(ChannelStart, WithoutADaemonTheProcessEndsWithTheUnreachableReport)
{
    ScratchDaemon daemon;
    std::string socketPath = daemonPaths.socketPath;
    EXPECT_EXIT(
        {
            unlink(socketPath.c_str());
            VellocServerChannel channel;
            channel.initialise(nullptr, false, false);
        },
        ::testing::ExitedWithCode(1),
        "\\[Error: 0011\\] Could not contact the heliart-daemon \\(error \\('No such file or "
        "directory', 2\\)\\). Please check that the heliart-daemon is running and try again.");
}

// A program started while its daemon restarts: the socket comes back within the start's wait,
// and the handshake reaches it. A stopped daemon also takes the client directory away; the
// new one makes it again before its socket is there.
[[noreturn]] void startDuringARestart(bool directoryGone)
{
    const std::string socketPath = daemonPaths.socketPath;
    const std::string clients = daemonPaths.clientDirectory;
    unlink(socketPath.c_str());
    if (directoryGone && rmdir(clients.c_str()) != 0)
        exit(3);
    RawSocket* restarted = nullptr;
    std::thread restart([&] {
        usleep(300000);
        if (directoryGone)
            mkdir(clients.c_str(), 01777);
        restarted = new RawSocket(socketPath);
    });
    VellocServerChannel channel;
    channel.initialise(nullptr, false, false);
    restart.join();
    RawDatagram handshake;
    const bool received = restarted->receive(&handshake, 2000);
    exit(received && handshake.header().service == uint32_t(SERVICE_HANDSHAKE) ? 0 : 2);
}

TEST(ChannelStart, ADaemonBackSoonAfterTheStartIsReached)
{
    ScratchDaemon daemon;
    EXPECT_EXIT(startDuringARestart(false), ::testing::ExitedWithCode(0), "");
}

TEST(ChannelStart, ADaemonBackWithItsClientDirectoryIsReached)
{
    ScratchDaemon daemon;
    EXPECT_EXIT(startDuringARestart(true), ::testing::ExitedWithCode(0), "");
}

} // namespace
