// Messages that cannot reach the process they are for: whatever stands at the peer's name (a
// stream socket, another account's socket, a socket that stays full) and a daemon whose queue
// stays full. The message is lost, the sender runs on, and nothing piles up for a peer that
// never reads.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/DaemonPacket.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int kOtherAccount = 65534;

uint32_t requestTimeout = 300;
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

VellocServerChannel* packetChannel = nullptr;
VellocServerChannel* currentPacketChannel() { return packetChannel; }

// A stream socket bound at `path`: a datagram sent there fails with EPROTOTYPE.
class StreamSocketAt {
public:
    explicit StreamSocketAt(const std::string& path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        unlink(path.c_str());
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 1) == 0;
    }
    ~StreamSocketAt()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }

private:
    std::string path_;
    int fd_;
    bool bound_;
};

void sendOneReply(int32_t requester)
{
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket reply(uint64_t(5), fixed, requester, 0);
    reply.sendAsReply();
}

struct ReplyFromOtherAccount {
    int32_t requester;
};

void replyAsOtherAccount(void* argument)
{
    sendOneReply(static_cast<ReplyFromOtherAccount*>(argument)->requester);
    // Still running: the reply was given up, not the process.
    _exit(42);
}

// Fills `path`'s queue from the channel's socket until the kernel refuses more.
int fillQueue(int fd, const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    DaemonMessageHeader filler = testHeader(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, 1);
    int sent = 0;
    while (sendto(fd, &filler, sizeof filler, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) > 0)
        sent++;
    return sent;
}

bool queueEmpty(void* listener)
{
    return static_cast<LT*>(listener)->queuedMessages() == 0;
}

class UnreachablePeers : public ::testing::Test {
protected:
    void SetUp() override
    {
        requestTimeout = 300;
        installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
        daemon_ = new ScratchDaemon();
        // The listener looks at its queue between polls of this length.
        running_ = new RunningChannel(200);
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

    ThreadContext waiter_{false};
    ScratchDaemon* daemon_ = nullptr;
    RunningChannel* running_ = nullptr;
};

TEST_F(UnreachablePeers, AReplyToAStreamSocketAtTheRequestersNameIsDropped)
{
    const int requester = 4000101;
    StreamSocketAt stream(daemon_->clientPath(requester));
    ASSERT_TRUE(stream.bound());
    sendOneReply(requester);
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(requester, fixed, 0);
    EXPECT_EQ(request.blockingSendRecv(&waiter_, false), 2);
    EXPECT_EQ(running_->channel().lastSendError, EPROTOTYPE);
    EXPECT_EQ(running_->listener().queuedMessages(), 0u);
}

TEST_F(UnreachablePeers, AReplyToASocketThisAccountMayNotWriteIsDropped)
{
    const int requester = 4000102;
    RawSocket closed(daemon_->clientPath(requester));
    ASSERT_EQ(chmod(daemon_->clientPath(requester).c_str(), 0600), 0);
    ReplyFromOtherAccount context{requester};
    EXPECT_EQ(inChild(replyAsOtherAccount, &context, kOtherAccount), 42);
    RawDatagram datagram;
    EXPECT_FALSE(closed.receive(&datagram, 100));
}

// A requester that asks and never reads: its replies wait for it, a few of them, and are
// given up once it is gone.
TEST_F(UnreachablePeers, RepliesToASocketThatStaysFullAreQueuedUpToABoundAndDroppedWhenItGoes)
{
    const int requester = 4000103;
    RawSocket* full = new RawSocket(daemon_->clientPath(requester), 1);
    ASSERT_GT(fillQueue(running_->channel().ctrlFD, daemon_->clientPath(requester)), 0);
    for (int i = 0; i < 3 * int(OutgoingQueue::kMaxPerReceiver); i++)
        sendOneReply(requester);
    EXPECT_EQ(running_->listener().queuedMessages(), OutgoingQueue::kMaxPerReceiver);
    delete full;
    EXPECT_TRUE(eventually(queueEmpty, &running_->listener()));
}

// The watch of a peer and the end of the processor watch are messages to the daemon: a daemon
// whose queue stays full loses them, and the process runs on.
TEST_F(UnreachablePeers, ADaemonQueueThatStaysFullLosesTheWatchesButNotTheProcess)
{
    std::string daemonPath = running_->channel().daemonAddress.sun_path;
    ASSERT_GT(fillQueue(running_->channel().ctrlFD, daemonPath), 0);
    const int peer = 4000104;
    uint8_t fixed[kPacketFixedSize] = {};
    DaemonPacket request(peer, fixed, 0);
    EXPECT_EQ(request.blockingSendRecv(&waiter_, false), 2);
    running_->channel().endCpuLoadWatch();
    EXPECT_EQ(running_->channel().lastSendError, EAGAIN);
}

} // namespace
