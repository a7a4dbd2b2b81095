// Sending on the channel: splitting by the largest datagram, full and missing peers, the
// control data of peer and daemon messages.
#include "ChannelTestSupport.h"

#include "zvDaemon/client/MessageRecord.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A process id no translator process of the test uses; only its socket file stands for it.
const int kPeerPid = 4000001;

class ChannelSending : public ::testing::Test {
protected:
    void SetUp() override
    {
        channel_.createListenerObject(0, -1);
        channel_.initialise(nullptr, false, false);
        RawDatagram handshake;
        // Taken off the daemon's socket here, so that the first datagram a test receives there is
        // the one it caused.
        ASSERT_TRUE(daemon_.socket().receive(&handshake, 2000));
        EXPECT_EQ(handshake.header().service, uint32_t(SERVICE_HANDSHAKE));
    }
    void TearDown() override { unlink(channel_.ownAddress.sun_path); }

    // sendToPeer is given no pid: the addressee is the number at offset 56 of the header. Request
    // id 7 is shared by every message built here, unless a test overwrites it.
    DaemonMessageHeader peerRequest(int target)
    {
        DaemonMessageHeader header = testHeader(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, 7);
        setHeaderArgI32(header, 56, target);
        return header;
    }

    // Declared before channel_, so it is constructed first and destroyed last: the scratch
    // directory outlasts the channel that uses it.
    ScratchDaemon daemon_;
    VellocServerChannel channel_;
};

// The 310 payload bytes are cut at 310 / 2 = 155, and a piece never takes bytes from two buffers.
// The first buffer gives 155 and 145, and the second goes out alone with its 10. So three
// datagrams arrive while pieceCount says 2, and the last one has index 3.
TEST_F(ChannelSending, TwoPiecesAreCutByThePieceLengthWithoutJoiningThem)
{
    RawSocket peer(daemon_.clientPath(kPeerPid));
    std::vector<uint8_t> first(300), second(10);
    // Neighbouring bytes differ, so a piece cut at a wrong place fails the memcmp: byte 155, where
    // the second piece starts, is 1085 mod 256 = 61.
    for (size_t i = 0; i < first.size(); i++)
        first[i] = uint8_t(i * 7);
    for (size_t i = 0; i < second.size(); i++)
        second[i] = uint8_t(0xA0 + i);
    DaemonMessageHeader header = peerRequest(kPeerPid);
    MessageRecord record(&header);
    record.addPayload(first.data(), first.size());
    record.addPayload(second.data(), second.size());
    channel_.maxPacketSize = 200;
    EXPECT_EQ(channel_.sendToPeer(&record, false, nullptr), SendOK);

    // Offsets count from the start of the whole message, header included: 88, then 88 + 155 = 243,
    // then 88 + 300 = 388. The total is 88 + 310 = 398.
    struct Expected {
        uint32_t index;
        size_t payload;
        uint32_t offset;
        const uint8_t* bytes;
    } expected[] = {{1, 155, 88, first.data()},
                    {2, 145, 243, first.data() + 155},
                    {3, 10, 388, second.data()}};
    for (const Expected& piece : expected) {
        RawDatagram datagram;
        ASSERT_TRUE(peer.receive(&datagram, 2000)) << "piece " << piece.index;
        DaemonMessageHeader got = datagram.header();
        EXPECT_EQ(got.pieceCount, 2u);
        EXPECT_EQ(got.pieceIndex, piece.index);
        EXPECT_EQ(got.totalSize, 398u);
        EXPECT_EQ(got.pieceOffset, piece.offset);
        ASSERT_EQ(datagram.bytes.size(), 88 + piece.payload);
        EXPECT_EQ(memcmp(datagram.bytes.data() + 88, piece.bytes, piece.payload), 0);
        EXPECT_TRUE(datagram.hadCredentials);
        EXPECT_EQ(datagram.credentials.pid, getpid());
    }
    RawDatagram extra;
    EXPECT_FALSE(peer.receive(&extra, 100));
}

// With the 88-byte header, 112 payload bytes make exactly 200 and take the splitting path; 111
// make 199 and leave totalSize and pieceOffset at 0. The limit itself therefore already counts as
// too large.
TEST_F(ChannelSending, AMessageOfTheLargestDatagramSizeIsSplitOneByteLessGoesWhole)
{
    RawSocket peer(daemon_.clientPath(kPeerPid));
    std::vector<uint8_t> payload(200 - 88);
    // A split message of one piece still says so: its total size and offset are set.
    struct Case {
        size_t payload;
        uint32_t totalSize;
        uint32_t pieceOffset;
    } cases[] = {{200 - 88, 200, 88}, {200 - 88 - 1, 0, 0}};
    for (const Case& c : cases) {
        DaemonMessageHeader header = peerRequest(kPeerPid);
        MessageRecord record(&header);
        record.addPayload(payload.data(), c.payload);
        channel_.maxPacketSize = 200;
        EXPECT_EQ(channel_.sendToPeer(&record, false, nullptr), SendOK);
        RawDatagram datagram;
        ASSERT_TRUE(peer.receive(&datagram, 2000));
        EXPECT_EQ(datagram.header().totalSize, c.totalSize) << "payload " << c.payload;
        EXPECT_EQ(datagram.header().pieceOffset, c.pieceOffset) << "payload " << c.payload;
        EXPECT_EQ(datagram.header().pieceCount, 1u);
        // Empties the socket, so that the next case cannot read a leftover of this one.
        while (peer.receive(&datagram, 100)) {
        }
    }
}

TEST_F(ChannelSending, APidWithoutASocketIsNoPeerAndTheProcessRunsOn)
{
    DaemonMessageHeader header = peerRequest(kPeerPid + 1);
    MessageRecord record(&header);
    EXPECT_EQ(channel_.sendToPeer(&record, false, nullptr), SendNoPeer);
    // The non-blocking form does not queue for a missing peer either; only a full one is worth a
    // retry.
    EXPECT_EQ(channel_.sendToPeer(&record, true, nullptr), SendNoPeer);
}

// The stop at the end may come while the listener resends: it must not end the listener
// inside the queue's lock (the size asked after the stop would then wait for ever).
TEST_F(ChannelSending, AFullSocketFailsABlockingSendAndQueuesANonBlockingOneForTheListener)
{
    RawSocket peer(daemon_.clientPath(kPeerPid), 1);
    // Fill the peer's queue until the kernel refuses more.
    DaemonMessageHeader filler = peerRequest(kPeerPid);
    int sent = 0;
    sockaddr_un peerAddress = {};
    peerAddress.sun_family = AF_UNIX;
    strcpy(peerAddress.sun_path, daemon_.clientPath(kPeerPid).c_str());
    // MSG_DONTWAIT turns the full queue into an error that ends the loop; without it the test
    // would block here, as nobody reads the peer yet.
    while (sendto(channel_.ctrlFD, &filler, sizeof filler, MSG_DONTWAIT,
                  reinterpret_cast<const sockaddr*>(&peerAddress), sizeof peerAddress) > 0)
        sent++;
    // At least one datagram got through, so the refusal comes from a full queue and not from a
    // wrong address.
    ASSERT_GT(sent, 0);

    DaemonMessageHeader blocking = peerRequest(kPeerPid);
    MessageRecord blockingRecord(&blocking);
    EXPECT_EQ(channel_.sendToPeer(&blockingRecord, false, nullptr), SendFailed);

    DaemonMessageHeader queued = peerRequest(kPeerPid);
    // The fillers carry id 7, so this id picks the queued message out from among them.
    queued.requestID = 4242;
    uint8_t payload[5] = {1, 2, 3, 4, 5};
    MessageRecord queuedRecord(&queued);
    queuedRecord.addPayload(payload, sizeof payload);
    EXPECT_EQ(channel_.sendToPeer(&queuedRecord, true, nullptr), SendQueued);
    // A count of one also shows that the failed blocking send left nothing in the queue.
    EXPECT_EQ(channel_.getListener()->queuedMessages(), 1u);

    // The listener sends it once the peer has read its queue.
    channel_.getListener()->createListener();
    channel_.getListener()->letStart();
    RawDatagram datagram;
    bool found = false;
    // Each receive frees room in the peer's queue, which lets the listener's resend succeed. The
    // fillers come first and are skipped by their id; five seconds without a datagram end the
    // loop.
    while (!found && peer.receive(&datagram, 5000))
        found = datagram.header().requestID == 4242;
    ASSERT_TRUE(found);
    EXPECT_EQ(datagram.bytes.size(), 88u + 5);
    EXPECT_EQ(memcmp(datagram.bytes.data() + 88, payload, 5), 0);
    EXPECT_TRUE(datagram.hadCredentials);
    channel_.getListener()->stop(false);
    EXPECT_EQ(channel_.getListener()->queuedMessages(), 0u);
}

TEST_F(ChannelSending, PeerMessagesCarryOwnCredentialsDaemonMessagesNoneButTheDaemonSeesThem)
{
    RawSocket peer(daemon_.clientPath(kPeerPid));
    DaemonMessageHeader header = peerRequest(kPeerPid);
    MessageRecord record(&header);
    channel_.maxPacketSize = 4096;
    ASSERT_EQ(channel_.sendToPeer(&record, false, nullptr), SendOK);
    RawDatagram datagram;
    ASSERT_TRUE(peer.receive(&datagram, 2000));
    ASSERT_TRUE(datagram.hadCredentials);
    EXPECT_EQ(datagram.credentials.pid, getpid());
    // The credentials carry the effective ids, which differ from the real ones in a set-uid
    // process.
    EXPECT_EQ(datagram.credentials.uid, geteuid());
    EXPECT_EQ(datagram.credentials.gid, getegid());
    EXPECT_EQ(datagram.header().senderPid, channel_.senderPid);

    DaemonMessageHeader toDaemon = testHeader(SERVICE_CPU_LOAD_MONITOR, CODE_END_CPU_LOAD_WATCH, 0);
    MessageRecord daemonRecord(&toDaemon);
    ASSERT_EQ(channel_.sendToServer(&daemonRecord), SendOK);
    // The channel attaches no control data for the daemon, yet the receiver below still sees
    // credentials.
    EXPECT_FALSE(daemonRecord.credentialsAdded);
    EXPECT_EQ(daemonRecord.controlLength, 0u);
    ASSERT_TRUE(daemon_.socket().receive(&datagram, 2000));
    EXPECT_TRUE(datagram.hadCredentials) << "the kernel adds them for SO_PASSCRED";
    EXPECT_EQ(datagram.credentials.pid, getpid());
}

TEST_F(ChannelSending, APassedDescriptorArrivesAsTheReceiversOwnNumber)
{
    int file = open("/proc/self/exe", O_RDONLY);
    ASSERT_GE(file, 0);
    DaemonMessageHeader header = testHeader(SERVICE_GENERIC_3, 39, 0);
    header.descriptor = file;
    MessageRecord record(&header);
    ASSERT_EQ(channel_.sendToServer(&record), SendOK);
    RawDatagram datagram;
    ASSERT_TRUE(daemon_.socket().receive(&datagram, 2000));
    ASSERT_GE(datagram.descriptor, 0);
    // Both numbers belong to this one process and `file` is still open, so the kernel must give
    // the arrived descriptor another number. An equal one would be just the header's value carried
    // over.
    EXPECT_NE(datagram.descriptor, file);
    struct stat sent, arrived;
    ASSERT_EQ(fstat(file, &sent), 0);
    ASSERT_EQ(fstat(datagram.descriptor, &arrived), 0);
    // Different numbers, same inode: the descriptor refers to the file that was sent.
    EXPECT_EQ(sent.st_ino, arrived.st_ino);
    close(datagram.descriptor);
    close(file);
}

TEST_F(ChannelSending, WatchingTheOwnPidSendsNothing)
{
    channel_.watchProcess(channel_.pid);
    RawDatagram datagram;
    EXPECT_FALSE(daemon_.socket().receive(&datagram, 100));
    // A foreign pid on the same channel does produce a message, so the silence before came from
    // the pid and not from a dead channel.
    channel_.watchProcess(kPeerPid);
    ASSERT_TRUE(daemon_.socket().receive(&datagram, 2000));
    EXPECT_EQ(datagram.header().service, uint32_t(SERVICE_PROCESS_MONITOR));
    EXPECT_EQ(datagram.header().code, CODE_WATCH_PROCESS);
    EXPECT_EQ(headerArgI32(datagram.header(), 56), kPeerPid);
}

} // namespace
