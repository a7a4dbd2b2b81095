// The start of a process's channel against a stand-in daemon: a socket and identity handed
// over by execve, and the block-cache opt-out of a process with mixed credentials.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/ChannelDebug.h"

#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/PeerSocketAddress.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

uint32_t requestTimeout = 300;
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

class ChannelStartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
        method_ = SBC_CACHE_METHOD;
    }
    void TearDown() override
    {
        SBC_CACHE_METHOD = method_;
        channelHandOverSocket = -1;
    }
    ScratchDaemon daemon_;
    int32_t method_ = 0;
};

TEST_F(ChannelStartUp, AHandedOverSocketAndIdentityAreKeptAndTheHandshakeStillGoesOut)
{
    // The socket the execve'ing translator bound under this pid ("-f").
    std::string own = daemon_.clientPath(getpid());
    int handedOver = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(handedOver, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, own.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(handedOver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ino_t boundInode = 0;
    struct stat before;
    ASSERT_EQ(stat(own.c_str(), &before), 0);
    boundInode = before.st_ino;

    channelHandOverSocket = handedOver;
    {
        VellocServerChannel channel;
        channel.clientIdSeconds = 0x1122;
        channel.clientIdNanoseconds = 0x3344;
        channel.identitySet = true;
        channel.initialise(nullptr, true, false);
        EXPECT_EQ(channel.ctrlFD, handedOver);
        EXPECT_EQ(channelHandOverSocket, -1) << "the hand-over is taken once";
        EXPECT_EQ(channel.clientIdSeconds, 0x1122u);
        EXPECT_EQ(channel.clientIdNanoseconds, 0x3344u);
        struct stat after;
        ASSERT_EQ(stat(own.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, boundInode) << "the socket file is the one handed over";

        RawDatagram handshake;
        ASSERT_TRUE(daemon_.socket().receive(&handshake, 2000));
        EXPECT_EQ(handshake.header().service, uint32_t(SERVICE_HANDSHAKE));
        EXPECT_EQ(handshake.header().clientIdSeconds, 0x1122u);
        EXPECT_EQ(handshake.header().clientIdNanoseconds, 0x3344u);
    }
    unlink(own.c_str());
}

TEST_F(ChannelStartUp, AFreshStartTakesANewIdentity)
{
    VellocServerChannel channel;
    channel.initialise(nullptr, false, false);
    EXPECT_NE(channel.clientIdSeconds, kUnsetClientIdWord);
    RawDatagram handshake;
    ASSERT_TRUE(daemon_.socket().receive(&handshake, 2000));
    EXPECT_EQ(handshake.header().clientIdSeconds, channel.clientIdSeconds);
    EXPECT_EQ(handshake.header().clientIdNanoseconds, channel.clientIdNanoseconds);
    unlink(channel.ownAddress.sun_path);
}

// A forked child's handshake waits for a daemon that is being restarted: the old daemon's
// socket is gone for a moment, then the new daemon binds the name again.
TEST_F(ChannelStartUp, AForkedChildsHandshakeWaitsForARestartedDaemon)
{
    const std::string daemonPath = daemonPaths.socketPath;
    ASSERT_EQ(unlink(daemonPath.c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VellocServerChannel channel;
        channel.initialise(nullptr, false, true);
        unlink(channel.ownAddress.sun_path);
        _exit(0);
    }
    usleep(300000);
    RawSocket restarted(daemonPath);
    RawDatagram handshake;
    EXPECT_TRUE(restarted.receive(&handshake, 5000));
    EXPECT_EQ(handshake.header().service, uint32_t(SERVICE_HANDSHAKE));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Fills the stand-in daemon's queue: a daemon that is there but takes nothing more (stopped,
// or behind another account's flood). The sender stays open so that its datagrams stay.
int fillDaemonQueue()
{
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = daemonPaths.socketPath;
    if (path.size() < sizeof address.sun_path)
        memcpy(address.sun_path, path.c_str(), path.size() + 1);
    char byte = 0;
    while (sendto(fd, &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == 1) {
    }
    return fd;
}

struct FullDaemonStart {
    bool forkedChild;
};

void startAgainstAFullDaemon(void* argument)
{
    const FullDaemonStart* start = static_cast<const FullDaemonStart*>(argument);
    const int filler = fillDaemonQueue();
    VellocServerChannel channel;
    channel.initialise(nullptr, false, start->forkedChild);
    const bool bound = channel.ctrlFD >= 0;
    unlink(channel.ownAddress.sun_path);
    close(filler);
    _exit(bound ? 0 : 5);
}

// The process ended with the daemon-unreachable report when the handshake found the daemon's
// queue full: any account could keep every new program (and every forked child) from running.
TEST_F(ChannelStartUp, ADaemonThatTakesNoMessagesLeavesTheProgramRunning)
{
    for (bool forkedChild : {false, true}) {
        FullDaemonStart start = {forkedChild};
        EXPECT_EQ(inChild(startAgainstAFullDaemon, &start), 0) << "forked child " << forkedChild;
    }
}

void startWithMixedCredentials(void*)
{
    // Real uid "nobody", effective and saved root.
    if (setresuid(65534, 0, 0) != 0)
        _exit(91);
    VellocServerChannel channel;
    channel.initialise(nullptr, false, false);
    unlink(channel.ownAddress.sun_path);
    // No listener runs yet to take an answer: waiting for one stalled every such start for a
    // whole time-out (and counted as the daemon's silence).
    if (channel.unansweredDaemonRequests() != 0)
        _exit(92);
    // The process turns the cache down itself, whatever becomes of its request.
    if (SBC_CACHE_METHOD == 3 && channel.sbcGetNextFreeAddress(nullptr, 5) != 0)
        _exit(93);
}

TEST_F(ChannelStartUp, MixedCredentialsAskTheDaemonCacheToIgnoreTheProcessOnlyForItsMethod)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mix the uids";
    struct Case {
        int32_t method;
        bool asks;
    } cases[] = {{3, true}, {0, false}, {2, false}};
    for (const Case& c : cases) {
        SBC_CACHE_METHOD = c.method;
        ASSERT_EQ(inChild(startWithMixedCredentials, nullptr), 0) << c.method;
        RawDatagram datagram;
        ASSERT_TRUE(daemon_.socket().receive(&datagram, 2000));
        EXPECT_EQ(datagram.header().service, uint32_t(SERVICE_HANDSHAKE));
        bool more = daemon_.socket().receive(&datagram, 300);
        EXPECT_EQ(more, c.asks) << "method " << c.method;
        if (more) {
            EXPECT_EQ(datagram.header().service, uint32_t(SERVICE_BLOCK_CACHE));
            EXPECT_EQ(datagram.header().code, CODE_SBC_IGNORE_THIS_CLIENT);
            EXPECT_FALSE(daemon_.socket().receive(&datagram, 300))
                << "a cache request after the opt-out, code " << datagram.header().code;
        }
    }
}

TEST_F(ChannelStartUp, UniformCredentialsAskNothingOfTheCacheUnlessTheStartWasSecure)
{
    SBC_CACHE_METHOD = 3;
    for (bool secure : {false, true}) {
        channelSecureStart = secure;
        VellocServerChannel channel;
        channel.initialise(nullptr, false, false);
        RawDatagram datagram;
        ASSERT_TRUE(daemon_.socket().receive(&datagram, 2000));
        EXPECT_EQ(datagram.header().service, uint32_t(SERVICE_HANDSHAKE));
        bool more = daemon_.socket().receive(&datagram, 500);
        EXPECT_EQ(more, secure);
        if (more) {
            EXPECT_EQ(datagram.header().code, CODE_SBC_IGNORE_THIS_CLIENT);
        }
        unlink(channel.ownAddress.sun_path);
    }
    channelSecureStart = false;
}

} // namespace

namespace {

const uid_t kVictimAccount = 4321;
const uid_t kSquatterAccount = 65534;

// The process whose pid's name was taken: it starts its channel as its own account, reports
// where its socket is, and stays until told to go.
struct Victim {
    int go[2];
    int report[2];
};

void startAsVictim(Victim* victim)
{
    char byte;
    if (read(victim->go[0], &byte, 1) != 1)
        _exit(3);
    if (setresgid(kVictimAccount, kVictimAccount, kVictimAccount) != 0 ||
        setresuid(kVictimAccount, kVictimAccount, kVictimAccount) != 0)
        _exit(4);
    VellocServerChannel channel;
    channel.initialise(nullptr, false, false);
    if (write(victim->report[1], channel.ownAddress.sun_path, sizeof channel.ownAddress.sun_path) !=
        ssize_t(sizeof channel.ownAddress.sun_path))
        _exit(5);
    if (read(victim->go[0], &byte, 1) != 1)
        _exit(6);
    channel.closeConnection();
    _exit(0);
}

// Another account creates the client directory's entry for a pid before the pid's translator
// starts: the translator binds another name, the daemon hears its handshake, and peers (and
// the daemon's notices) find the socket by its owner, never the squatter's entry.
TEST_F(ChannelStartUp, ANameAnotherAccountTookGivesTheSocketAnotherNameAndTheStartGoesOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two other accounts";
    Victim victim;
    ASSERT_EQ(pipe(victim.go), 0);
    ASSERT_EQ(pipe(victim.report), 0);
    pid_t child = fork();
    if (child == 0)
        startAsVictim(&victim);
    ASSERT_GT(child, 0);
    const std::string taken = daemon_.clientPath(child);
    RawSocket squatter(taken);
    ASSERT_EQ(chown(taken.c_str(), kSquatterAccount, kSquatterAccount), 0);
    ASSERT_EQ(write(victim.go[1], "g", 1), 1);
    char bound[108] = {};
    ASSERT_EQ(read(victim.report[0], bound, sizeof bound), ssize_t(sizeof bound));
    const std::string name = bound;
    EXPECT_EQ(name.compare(0, taken.size() + 1, taken + "."), 0) << name;
    struct stat entry;
    ASSERT_EQ(lstat(bound, &entry), 0);
    EXPECT_EQ(entry.st_uid, kVictimAccount);
    RawDatagram handshake;
    ASSERT_TRUE(daemon_.socket().receive(&handshake, 5000));
    EXPECT_EQ(handshake.header().service, uint32_t(SERVICE_HANDSHAKE));
    EXPECT_EQ(handshake.credentials.pid, child);
    char found[108] = {};
    ASSERT_TRUE(peerSocketPath(child, found, sizeof found));
    EXPECT_STREQ(found, bound);
    ASSERT_EQ(write(victim.go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(lstat(bound, &entry), 0) << "the other name goes at exit";
}

} // namespace
