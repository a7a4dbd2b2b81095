// /proc requests between two processes over the real daemon channel: this test process's
// channel (bound in the running daemon's client-socket directory, its listener serving
// handler 0) on one side, the daemon test client in a forked process on the other. The
// routing, the sizes on the wire and the end of a peer that stops are those of real sockets.
#include "DaemonTestClient.h"
#include "DescriptorCount.h"
#include "OwnProcessFixture.h"

#include "daemonProtocol/DaemonMessageHeader.h"
#include "fuse/proc-Slinux/OtherProcessOperations.h"
#include "fuse/proc-Slinux/ProcRequestMessages.h"
#include "fuse/proc-Slinux/ProcRequestServer.h"
#include "fuse/proc-Slinux/RemoteProcRequests.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "zvDaemon/client/ChannelDebug.h"
#include "zvDaemon/client/DaemonPacket.h"
#include "zvDaemon/client/ListenerThread.h"
#include "zvDaemon/client/PassthroughHandlers.h"
#include "zvDaemon/client/VellocServerChannel.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A wait for a reply lasts this long before the requester looks at the peer's state.
uint32_t requestTimeout = 300;
// The channel code is given the addresses of these switches in SetUp, so they live at file scope
// and outlast every fixture object.
uint32_t debugLevel = 0;
uint64_t debugFor = 0;

// How long either process waits for the other at most.
constexpr int kPeerPatienceMs = 30000;

// The channel source is a plain function without a context argument, so the fixture passes its
// channel through this variable. It is set in SetUp and null again after TearDown.
VellocServerChannel* liveChannel = nullptr;
VellocServerChannel* currentLiveChannel()
{
    return liveChannel;
}

// This process's channel as a translator starts it: its socket in the daemon's client
// directory, the /proc server as handler 0 of its listener.
class ServingChannel {
public:
    // The order matters: the listener object must exist before getListener() is used, and the
    // handler is registered before the thread is let go, so no request can arrive while handler 0
    // is still empty. The constructor returns after waitForStart, so a peer started later finds
    // the listener running.
    ServingChannel()
    {
        channel_.createListenerObject(0, -1);
        channel_.initialise(nullptr, false, false);
        channel_.getListener()->registerHandler(new ProcPassthroughPacketHandler(), 0,
                                                "ProcPacketHandler");
        channel_.getListener()->createListener();
        channel_.getListener()->letStart();
        channel_.getListener()->waitForStart();
    }
    // The listener is stopped before its socket name goes. A bound Unix socket leaves its file
    // behind when it is closed, so without the unlink each test would leave an entry in the
    // daemon's client directory.
    ~ServingChannel()
    {
        channel_.getListener()->stop(false);
        unlink(channel_.ownAddress.sun_path);
    }
    VellocServerChannel& channel() { return channel_; }
    // The thread's own number, which differs from the process number; a test uses it as a target
    // that is no process.
    pid_t listenerThread() { return channel_.getListener()->tid; }

private:
    VellocServerChannel channel_;
};

// One datagram as the other process saw it, handed back through a pipe.
struct SeenMessage {
    int32_t code = 0;
    uint64_t requestID = 0;
    // The size the sender wrote into the header at offset 60. It is kept apart from the payload's
    // real size so that a test can compare the two.
    int32_t announced = 0;
    // Taken from the credentials the kernel attached, not from the header; -1 when the datagram
    // carried none.
    int32_t senderPid = 0;
    std::vector<uint8_t> payload;

    // Copies at most what arrived: for a short or empty payload the remaining fields read as zero.
    // A test that must tell "no reply" from a zero result has to look at the payload's size.
    ProcRequestRecord record() const
    {
        ProcRequestRecord r = {};
        memcpy(&r, payload.data(), payload.size() < sizeof r ? payload.size() : sizeof r);
        return r;
    }
    // The bytes behind the record; empty when the payload is the record alone or shorter.
    std::vector<uint8_t> afterRecord() const
    {
        if (payload.size() <= sizeof(ProcRequestRecord))
            return {};
        return std::vector<uint8_t>(payload.begin() + sizeof(ProcRequestRecord), payload.end());
    }
};

// For the forked processes: a pipe may take less than was offered, so it loops, and on an error it
// ends the process with _exit, which would be wrong in the test process itself.
void writeAll(int fd, const void* bytes, size_t size)
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        ssize_t wrote = ::write(fd, at, size);
        if (wrote <= 0)
            _exit(5);
        at += wrote;
        size -= size_t(wrote);
    }
}

// Writes four 32-bit values (code, announced size, sender, payload size), then the 64-bit request
// ID, then the payload. takeReports reads exactly this order, so the two must be changed together.
// Both ends are the same program, so native byte order is enough.
void report(int fd, const DaemonReply& message)
{
    int32_t fixed[4] = {message.header.code, headerArgI32(message.header, 60),
                        message.hadCredentials ? int32_t(message.credentials.pid) : -1,
                        int32_t(message.payload.size())};
    writeAll(fd, fixed, sizeof fixed);
    writeAll(fd, &message.header.requestID, sizeof message.header.requestID);
    writeAll(fd, message.payload.data(), message.payload.size());
}

// False on a timeout, an error or the end of the pipe. The patience applies to each wait, not to
// the whole transfer, so a slow writer that keeps delivering is not cut off.
bool readAll(int fd, void* bytes, size_t size)
{
    uint8_t* at = static_cast<uint8_t*>(bytes);
    while (size > 0) {
        pollfd entry = {fd, POLLIN, 0};
        if (poll(&entry, 1, kPeerPatienceMs) <= 0)
            return false;
        ssize_t got = ::read(fd, at, size);
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

// The messages reported so far; with `count`, waits for that many.
std::vector<SeenMessage> takeReports(int fd, size_t count)
{
    std::vector<SeenMessage> seen;
    for (;;) {
        // Once enough messages are in, it goes on only while more data is already waiting. Surplus
        // messages are returned too, so a test that compares the exact list notices a request too
        // many.
        if (seen.size() >= count) {
            pollfd entry = {fd, POLLIN, 0};
            if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0)
                return seen;
        }
        int32_t fixed[4];
        SeenMessage message;
        // A report that breaks off is dropped; the caller gets the complete ones before it.
        if (!readAll(fd, fixed, sizeof fixed) ||
            !readAll(fd, &message.requestID, sizeof message.requestID))
            return seen;
        message.code = fixed[0];
        message.announced = fixed[1];
        message.senderPid = fixed[2];
        message.payload.resize(size_t(fixed[3]));
        if (!readAll(fd, message.payload.data(), message.payload.size()))
            return seen;
        seen.push_back(message);
    }
}

// ---- the other process answers ----

// How the other process answers: reads with whole chunks (or, with stopAtSecondRead, it
// stops itself on the second and never answers it), listings only at 8192 bytes or more,
// writes with their count, the program request with `exePath`.
struct PeerScript {
    bool stopAtSecondRead = false;
    char exePath[512] = {};
    // When set: a translator of another world, whose every path answer names this path of its
    // own world (and whose links read as it).
    char otherWorldPath[512] = {};
};

// Sends header, record and data as one datagram. The size announced at offset 60 covers the record
// plus the data here, whereas a request announces just the block behind its record. With 32 bytes
// of data the reply announces sizeof(ProcRequestRecord) + 32.
void replyTo(DaemonTestClient& client, const DaemonReply& request, pid_t requester,
             int32_t result, bool failed, const void* data, size_t size)
{
    // The request's ID is repeated in the reply, which ties the answer to the question.
    DaemonMessageHeader header =
        client.request(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REPLY, request.header.requestID);
    setHeaderArgI32(header, 56, requester);
    setHeaderArgI32(header, 60, int32_t(sizeof(ProcRequestRecord) + size));
    setHeaderArgI32(header, 64, 0);
    ProcRequestRecord asked;
    memcpy(&asked, request.payload.data(), sizeof asked);
    ProcRequestRecord record = {};
    record.kind = procReplyKind(asked.kind);
    record.result = result;
    record.errorFlag = failed ? 1 : 0;
    std::vector<uint8_t> bytes(sizeof header + sizeof record + size);
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + sizeof header, &record, sizeof record);
    if (size > 0)
        memcpy(bytes.data() + sizeof header + sizeof record, data, size);
    if (client.sendToProcess(requester, bytes.data(), bytes.size()) < 0)
        _exit(6);
}

// Relies on runPeer having checked that the payload holds at least a whole record; otherwise the
// block size computed here would wrap around.
void answer(DaemonTestClient& client, const DaemonReply& request, pid_t requester,
            const PeerScript& script, int* reads)
{
    ProcRequestRecord record;
    memcpy(&record, request.payload.data(), sizeof record);
    const uint8_t* block = request.payload.data() + sizeof record;
    size_t blockSize = request.payload.size() - sizeof record;
    const bool pathAnswer = record.kind == PROC_REQ_READLINK || record.kind == PROC_REQ_CHDIR ||
                            (record.kind >= PROC_REQ_LINK_OLD && record.kind <= PROC_REQ_SYMLINK) ||
                            record.kind >= PROC_REQ_TRANSLATE_PATH;
    // Tested before the branches by kind, so in such a script a request that counts as a path
    // answer gets the foreign path whatever its kind would get otherwise.
    if (script.otherWorldPath[0] != '\0' && pathAnswer) {
        size_t length = strlen(script.otherWorldPath);
        replyTo(client, request, requester,
                record.kind == PROC_REQ_READLINK ? int32_t(length) : 0, false,
                script.otherWorldPath, length + 1);
    } else if (record.kind == PROC_REQ_READ) {
        // The counter moves only when the script asks for the stop. The process halts inside kill
        // with the request unanswered; when endPeer continues it, it returns to its loop and finds
        // the control pipe closed.
        if (script.stopAtSecondRead && ++*reads == 2) {
            kill(getpid(), SIGSTOP);
            return;
        }
        ProcReadRequest read;
        read.readFromPacket(block, blockSize);
        // The fill letter tells which chunk a byte came from: offset 0 gives 'a', 16384 gives 'b'
        // and 32768 gives 'c'.
        std::vector<uint8_t> bytes(size_t(read.count), uint8_t('a' + read.offset / 16384));
        replyTo(client, request, requester, int32_t(read.count), false, bytes.data(),
                bytes.size());
    } else if (record.kind == PROC_REQ_GETDENTS64) {
        ProcGetdents64Request listing;
        listing.readFromPacket(block, blockSize);
        // This refusal is what makes the requester come back with a larger block.
        if (listing.blockSize < 8192) {
            replyTo(client, request, requester, EINVAL, true, nullptr, 0);
            return;
        }
        uint8_t entry[32];
        statusDirectoryRecord(entry);
        // The result is the number of listing bytes, here the single 32-byte entry for "status".
        replyTo(client, request, requester, int32_t(sizeof entry), false, entry, sizeof entry);
    } else if (record.kind == PROC_REQ_WRITE) {
        ProcWriteRequest write;
        write.readFromPacket(block, blockSize);
        replyTo(client, request, requester, int32_t(write.count), false, nullptr, 0);
    } else if (record.kind == PROC_REQ_EXE_PATH) {
        replyTo(client, request, requester, 0, false, script.exePath,
                strlen(script.exePath) + 1);
    } else {
        replyTo(client, request, requester, ENOENT, true, nullptr, 0);
    }
}

// The other process: reports every request it gets, then answers it as the script says; ends
// when the test closes the control pipe or nothing comes for a long while.
[[noreturn]] void runPeer(const PeerScript& script, pid_t requester, int ready, int reports,
                          int control)
{
    // The client is opened after the fork, so its socket belongs to this process and not to the
    // test process.
    DaemonTestClient client;
    // The byte is written on failure as well, so startPeer learns the outcome at once instead of
    // waiting out its patience.
    char opened = client.open() ? 1 : 0;
    writeAll(ready, &opened, 1);
    if (!opened)
        _exit(3);
    int reads = 0;
    for (;;) {
        pollfd entries[2] = {{client.descriptor(), POLLIN, 0}, {control, POLLIN, 0}};
        // Nobody writes to the control pipe. Closing its last write end raises a hang-up, which
        // poll reports without being asked for, so any event on it means the test is done.
        if (poll(entries, 2, kPeerPatienceMs) <= 0 || entries[1].revents != 0)
            _exit(0);
        DaemonReply request;
        // A datagram too short for a record is neither reported nor answered, since answer()
        // copies a whole record.
        if (!client.receive(&request, 0) || request.payload.size() < sizeof(ProcRequestRecord))
            continue;
        // Reported before it is answered, so a request on which this process stops itself is still
        // seen by the test.
        report(reports, request);
        answer(client, request, requester, script, &reads);
    }
}

// Gives each test a serving channel in this process and, through startPeer, a second process that
// answers by script and reports what it received. Requests go outwards by calling the remote
// operations, or inwards by askThisProcess, which forks a client for one question.
class LiveChannel : public OwnProcessFixture {
protected:
    void SetUp() override
    {
        OwnProcessFixture::SetUp();
        // Installed before the channel is built, so the listener thread starts with these switches
        // in place.
        installChannelSwitches(ChannelSwitches{&requestTimeout, &debugLevel, &debugFor});
        serving = new ServingChannel();
        liveChannel = &serving->channel();
        setPacketChannelSource(currentLiveChannel);
        installProcRequestService();
        setProcRequestTransport(nullptr);
    }
    void TearDown() override
    {
        // The peer is ended while the channel is still there. The source is then cleared before
        // the channel is deleted, so a lookup cannot return a pointer to a destroyed object.
        endPeer();
        setPacketChannelSource(nullptr);
        delete serving;
        serving = nullptr;
        liveChannel = nullptr;
        OwnProcessFixture::TearDown();
    }

    // Starts the other process; false when its socket could not be bound.
    bool startPeer(const PeerScript& script)
    {
        // ready carries one byte saying whether the peer's socket is open, reports carries the
        // messages it received, and control carries no data: closing it is the signal to end.
        int ready[2], reports[2], control[2];
        if (pipe(ready) != 0 || pipe(reports) != 0 || pipe(control) != 0)
            return false;
        pid_t requester = getpid();
        peer = fork();
        if (peer == 0) {
            ::close(ready[0]);
            ::close(reports[0]);
            ::close(control[1]);
            // Does not return, so the child cannot run on into the rest of the test. Its copy of
            // control's write end has to be closed by now, or the pipe would never hang up for it.
            runPeer(script, requester, ready[1], reports[1], control[0]);
        }
        ::close(ready[1]);
        ::close(reports[1]);
        ::close(control[0]);
        reportFd = reports[0];
        controlFd = control[1];
        char opened = 0;
        // The parent has closed its own write ends, so a peer that dies early shows up as the end
        // of the pipe rather than as a timeout.
        bool started = readAll(ready[0], &opened, 1) && opened == 1;
        ::close(ready[0]);
        peerPath = "/proc/" + std::to_string(peer);
        return started;
    }
    // Does nothing without a running peer, so a test may call it itself and TearDown may call it
    // again. A stopped peer could not notice the closed pipe, hence the SIGCONT.
    void endPeer()
    {
        if (peer <= 0)
            return;
        ::close(controlFd);
        ::kill(peer, SIGCONT);
        int status = 0;
        // Up to 1000 waits of 10 ms, about ten seconds. If the loop reaps the process, the waitpid
        // below finds no child and returns -1, not 0, so the kill is skipped; 0 there means it is
        // still running.
        for (int i = 0; i < 1000 && waitpid(peer, &status, WNOHANG) == 0; ++i)
            usleep(10000);
        if (waitpid(peer, &status, WNOHANG) == 0) {
            ::kill(peer, SIGKILL);
            waitpid(peer, &status, 0);
            ADD_FAILURE() << "the other process did not end";
        }
        ::close(reportFd);
        peer = -1;
    }
    ProcessInformation owner() { return ProcessInformation{peer, -1, -1, -1, 0}; }

    // Sends one request from a forked daemon test client to this process's channel and hands
    // back the reply it got (none: an empty payload).
    SeenMessage askThisProcess(uint32_t kind, int32_t recordPid, ProcRequest* fields,
                               int32_t claimedSender = 0)
    {
        int reports[2];
        if (pipe(reports) != 0)
            return SeenMessage();
        // Taken before the fork, because getpid() in the child would give the child's own number.
        pid_t server = getpid();
        std::vector<uint8_t> block;
        if (fields != nullptr)
            block.assign(fields->getBuffer(), fields->getBuffer() + fields->getBufferSize());
        pid_t asker = fork();
        if (asker == 0) {
            ::close(reports[0]);
            DaemonTestClient client;
            if (!client.open())
                _exit(3);
            DaemonMessageHeader header =
                client.request(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, 4242);
            setHeaderArgI32(header, 56, server);
            // A request announces the block alone, without the record in front of it; a request
            // with no fields announces 0.
            setHeaderArgI32(header, 60, int32_t(block.size()));
            setHeaderArgI32(header, 64, 0);
            // Changes just the number written in the header. The credentials the kernel attaches
            // to the datagram still name the real sender.
            if (claimedSender != 0)
                header.senderPid = claimedSender;
            ProcRequestRecord record = {};
            record.kind = kind;
            record.pid = recordPid;
            std::vector<uint8_t> bytes(sizeof header + sizeof record + block.size());
            memcpy(bytes.data(), &header, sizeof header);
            memcpy(bytes.data() + sizeof header, &record, sizeof record);
            if (!block.empty())
                memcpy(bytes.data() + sizeof header + sizeof record, block.data(), block.size());
            if (client.sendToProcess(server, bytes.data(), bytes.size()) < 0)
                _exit(4);
            DaemonReply reply;
            // With no reply in time nothing is reported and the exit status is still 0. The parent
            // then sees the pipe end and returns an empty message, so silence is left for the
            // calling test to judge.
            if (client.receive(&reply, kPeerPatienceMs))
                report(reports[1], reply);
            _exit(0);
        }
        ::close(reports[1]);
        std::vector<SeenMessage> replies = takeReports(reports[0], 1);
        ::close(reports[0]);
        int status = 0;
        waitpid(asker, &status, 0);
        // A non-zero status means the client could not open its socket, send the request or write
        // its report.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return replies.empty() ? SeenMessage() : replies[0];
    }

    ServingChannel* serving = nullptr;
    // Above zero while a peer is to be ended; endPeer puts it back to -1. The two descriptors
    // below belong to that peer and are closed with it.
    pid_t peer = -1;
    int reportFd = -1;
    int controlFd = -1;
    std::string peerPath;
};

// 40000 bytes are two chunks of 16384 and a rest of 7232. The peer's fill letters show that each
// chunk landed at its own place in the buffer, and its reports show what was asked for.
TEST_F(LiveChannel, AReadOfWholeChunksGoesAs16384And16384And7232)
{
    ASSERT_TRUE(startPeer(PeerScript()));
    ProcessInformation process = owner();
    std::vector<uint8_t> buffer(40000);
    bool isError = false;
    std::string path = peerPath + "/status";
    SyscallReturn got = remoteProc::read(nullptr, &process, &isError, -1, path.c_str(),
                                         buffer.data(), buffer.size(), 0, nullptr);
    ASSERT_FALSE(isError) << got;
    EXPECT_EQ(got, 40000);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[16384], 'b');
    EXPECT_EQ(buffer[39999], 'c');
    std::vector<SeenMessage> seen = takeReports(reportFd, 3);
    std::vector<uint64_t> counts, offsets;
    for (const SeenMessage& message : seen) {
        EXPECT_EQ(message.code, CODE_DATA_REQUEST);
        // The sender is the one the kernel attached, so the requests really left from this
        // process.
        EXPECT_EQ(message.senderPid, getpid());
        EXPECT_EQ(message.record().kind, uint32_t(PROC_REQ_READ));
        EXPECT_EQ(message.record().pid, peer);
        std::vector<uint8_t> block = message.afterRecord();
        // The announced size must equal what actually follows the record in the datagram.
        EXPECT_EQ(message.announced, int32_t(block.size()));
        ProcReadRequest read;
        read.readFromPacket(block.data(), block.size());
        EXPECT_TRUE(read.isComplete());
        EXPECT_STREQ(read.path, path.c_str());
        counts.push_back(read.count);
        offsets.push_back(read.offset);
    }
    EXPECT_EQ(counts, (std::vector<uint64_t>{16384, 16384, 7232}));
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 16384, 32768}));
}

TEST_F(LiveChannel, APeerThatStopsWhileARequestWaitsHasTheWholeReadFromTheFakeView)
{
    PeerScript script;
    script.stopAtSecondRead = true;
    ASSERT_TRUE(startPeer(script));
    std::string path = peerPath + "/status";
    // A descriptor on the host's own status file of the peer, passed along with the path as a
    // caller holding the file open would.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ProcessInformation process = owner();
    // 20000 bytes need a second chunk of 3616 after the first 16384, and the second request is the
    // one the peer stops on.
    std::vector<char> buffer(20000, 0);
    bool isError = false;
    SyscallReturn got = otherProcess::read(nullptr, &process, &isError, fd, path.c_str(),
                                           buffer.data(), buffer.size(), 0);
    ::close(fd);
    ASSERT_FALSE(isError) << got;
    // The first chunk's 'a's are not kept: the whole read is the fake view's.
    std::string text(buffer.data(), size_t(got));
    EXPECT_EQ(text.rfind("Name:\t[unknown]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nPid:\t" + std::to_string(peer) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPPid:\t1\n"), std::string::npos) << text;
    // The two chunk requests and no third: after the stop the peer is not asked again.
    EXPECT_EQ(takeReports(reportFd, 2).size(), 2u);
}

TEST_F(LiveChannel, AListingAbove4096BytesIsAskedAgainWith8192)
{
    ASSERT_TRUE(startPeer(PeerScript()));
    putString(kPath, peerPath);
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    Answer listed = call(220, SyscallHandler::getdents64, {uint32_t(opened.value), kBuffer, 4096});
    ASSERT_FALSE(listed.isError) << listed.value;
    // The caller's block stays at 4096 bytes. The larger size is used towards the peer, and the 32
    // bytes it returns fit the caller after all.
    EXPECT_EQ(listed.value, 32);
    // The name starts 19 bytes into the entry; seven bytes are compared so that the NUL after
    // "status" is checked too.
    EXPECT_EQ(loadBytes(kBuffer + 19, 7), std::string("status", 7));
    std::vector<uint32_t> sizes;
    for (const SeenMessage& message : takeReports(reportFd, 2)) {
        EXPECT_EQ(message.record().kind, uint32_t(PROC_REQ_GETDENTS64));
        std::vector<uint8_t> block = message.afterRecord();
        ProcGetdents64Request request;
        request.readFromPacket(block.data(), block.size());
        EXPECT_STREQ(request.path, peerPath.c_str());
        sizes.push_back(request.blockSize);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 8192}));
}

TEST_F(LiveChannel, ATenByteWriteCarriesExactlyTenBytesZerosToo)
{
    ASSERT_TRUE(startPeer(PeerScript()));
    // The leading zero and those in between would cut the data short if it were handled as a
    // string anywhere on the way.
    const uint8_t data[10] = {0, 7, 0, 0, 1, 0, 0, 0, 2, 0};
    ProcessInformation process = owner();
    bool isError = false;
    std::string path = peerPath + "/attr/exec";
    EXPECT_EQ(remoteProc::write(nullptr, &process, &isError, path.c_str(), data, 10, 0), 10);
    EXPECT_FALSE(isError);
    std::vector<SeenMessage> seen = takeReports(reportFd, 1);
    ASSERT_EQ(seen.size(), 1u);
    std::vector<uint8_t> block = seen[0].afterRecord();
    // In front of the data stand the path, its NUL and 16 bytes of further fields. The block must
    // end exactly ten bytes after that, with no padding or terminator.
    const size_t head = path.size() + 1 + 16;
    ASSERT_EQ(block.size(), head + 10);
    EXPECT_EQ(seen[0].announced, int32_t(head + 10));
    EXPECT_EQ(memcmp(block.data() + head, data, 10), 0);
    ProcWriteRequest decoded;
    decoded.readFromPacket(block.data(), block.size());
    ASSERT_TRUE(decoded.isComplete());
    EXPECT_EQ(decoded.count, 10u);
}

TEST_F(LiveChannel, TheProgramRequestIsTheRecordAlone)
{
    PeerScript script;
    std::string target = world.host("home/x");
    // Strictly less, because the copy below includes the NUL.
    ASSERT_LT(target.size(), sizeof script.exePath);
    memcpy(script.exePath, target.c_str(), target.size() + 1);
    ASSERT_TRUE(startPeer(script));
    ProcessInformation process = owner();
    char out[4096];
    ASSERT_EQ(remoteProc::linkTarget(nullptr, &process, PROC_REQ_EXE_PATH, "", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), target);
    std::vector<SeenMessage> seen = takeReports(reportFd, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].record().kind, uint32_t(PROC_REQ_EXE_PATH));
    // No block follows the record, not even an empty path, and the announced size is therefore 0.
    EXPECT_EQ(seen[0].payload.size(), sizeof(ProcRequestRecord));
    EXPECT_EQ(seen[0].announced, 0);
}

TEST_F(LiveChannel, ARequestNamingTheListenerThreadIsNoEntry)
{
    pid_t listener = serving->listenerThread();
    ASSERT_GT(listener, 0);
    // The test needs a number that belongs to this process without being the process number.
    ASSERT_NE(listener, getpid());
    std::string path = "/proc/" + std::to_string(listener) + "/status";
    ProcPathQueryRequest query(path.c_str());
    // The header names another sender: the reply still goes to the one the kernel vouches for.
    SeenMessage reply = askThisProcess(PROC_REQ_STAT64, listener, &query, 1);
    ASSERT_EQ(reply.payload.size(), sizeof(ProcRequestRecord));
    EXPECT_EQ(reply.code, CODE_DATA_REPLY);
    EXPECT_EQ(reply.requestID, 4242u);
    EXPECT_EQ(reply.senderPid, getpid());
    EXPECT_EQ(reply.announced, int32_t(sizeof(ProcRequestRecord)));
    // This reply has a kind of its own instead of the one derived from the request, and nothing
    // follows its record.
    EXPECT_EQ(reply.record().kind, kProcReplyToListener);
    EXPECT_EQ(reply.record().errorFlag, 1);
    EXPECT_EQ(reply.record().result, ENOENT);
}

TEST_F(LiveChannel, AStatOfAMissingEntryIsENOENTWith144BytesBehind)
{
    std::string path = "/proc/" + std::to_string(getpid()) + "/map_files";
    ProcPathQueryRequest query(path.c_str());
    SeenMessage reply = askThisProcess(PROC_REQ_STAT64, getpid(), &query);
    ASSERT_FALSE(reply.payload.empty()) << "no reply";
    EXPECT_EQ(reply.record().kind, procReplyKind(PROC_REQ_STAT64));
    EXPECT_EQ(reply.record().errorFlag, 1);
    EXPECT_EQ(reply.record().result, ENOENT);
    // The stat block is sent although the request failed, so the data has the full length and the
    // error is told by the record alone.
    EXPECT_EQ(reply.afterRecord().size(), 144u);
    EXPECT_EQ(reply.announced, int32_t(sizeof(ProcRequestRecord) + 144));
    // An entry that exists is answered over the same way.
    std::string status = "/proc/" + std::to_string(getpid()) + "/status";
    ProcReadRequest read(status.c_str(), 4096, 0);
    SeenMessage text = askThisProcess(PROC_REQ_READ, getpid(), &read);
    ASSERT_EQ(text.record().errorFlag, 0) << text.record().result;
    ASSERT_GT(text.record().result, 0);
    std::vector<uint8_t> data = text.afterRecord();
    // For a read, the result is also the number of bytes behind the record.
    ASSERT_EQ(data.size(), size_t(text.record().result));
    EXPECT_EQ(std::string(data.begin(), data.end()).rfind("Name:\t", 0), 0u);
}

// A translator of another world answers with its own world's paths, whatever the request:
// nothing outside this process's world is opened, changed or entered through them.
TEST_F(LiveChannel, HostilePathsOverAnotherProcessStayInTheWorld)
{
    const std::string otherWorld = world.outside();
    ASSERT_EQ(system(("mkdir -p '" + otherWorld + "/etc'").c_str()), 0);
    {
        FILE* file = fopen((otherWorld + "/etc/passwd").c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs("root:x:0:0:other world:/:/bin/sh\n", file);
        fclose(file);
    }
    // Files are recognised by inode number, so it does not matter by which path or link a call
    // reached them.
    std::vector<uint64_t> forbidden;
    for (const std::string& path : {otherWorld, otherWorld + "/etc", otherWorld + "/etc/passwd",
                                    std::string("/etc/passwd"), std::string("/etc")}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        forbidden.push_back(uint64_t(st.st_ino));
    }
    auto isForbidden = [&forbidden](uint64_t inode) {
        for (uint64_t f : forbidden)
            if (f == inode)
                return true;
        return false;
    };
    // The third answer begins inside the world and leaves it through "..", so comparing the start
    // of the path would not be enough to catch it.
    for (const std::string& answer : {otherWorld + "/etc", otherWorld + "/etc/passwd",
                                      world.world() + "/../outside/etc", std::string("/etc")}) {
        SCOPED_TRACE("answers " + answer);
        PeerScript script;
        ASSERT_LT(answer.size(), sizeof script.otherWorldPath);
        memcpy(script.otherWorldPath, answer.c_str(), answer.size() + 1);
        ASSERT_TRUE(startPeer(script));
        const std::string task = "task/" + std::to_string(peer) + "/";
        const std::vector<std::string> links = {"root", "cwd", "exe", "fd/0", "fd/3",
                                                task + "root", task + "cwd", task + "exe"};
        // The tails continue behind the link: upwards, down to a file, and with repeated slashes
        // and a dot.
        const std::vector<std::string> tails = {"", "/..", "/../../..", "/etc/passwd",
                                                "//./passwd"};
        for (const std::string& link : links) {
            for (const std::string& tail : tails) {
                const std::string path = peerPath + "/" + link + tail;
                SCOPED_TRACE(path);
                putString(kPath, path);
                Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
                if (!opened.isError) {
                    struct stat st;
                    ASSERT_EQ(::fstat(opened.value, &st), 0);
                    EXPECT_FALSE(isForbidden(uint64_t(st.st_ino)));
                    call(6, SyscallHandler::close, {uint32_t(opened.value)});
                }
                Answer described = call(195, SyscallHandler::stat64, {kPath, kBuffer});
                if (!described.isError) {
                    // The inode number is read from the stat64 block in the caller's memory, at
                    // offset 88.
                    EXPECT_FALSE(isForbidden(load64(kBuffer + 88)));
                }
                Answer changed = call(12, SyscallHandler::chdir, {kPath});
                if (!changed.isError) {
                    char cwd[4096];
                    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
                    // The call changes the directory of this very process, so the host's getcwd
                    // shows where it really went.
                    EXPECT_EQ(std::string(cwd).rfind(world.world(), 0), 0u) << cwd;
                    // Back to a known place, so the next path does not start from wherever this
                    // one led.
                    ASSERT_EQ(::chdir(world.host("home").c_str()), 0);
                }
                const std::string made = path + "/made-here";
                putString(kPath, made);
                // The result is ignored: it may be refused or create something inside the world.
                // The checks after it look at the places outside.
                call(39, SyscallHandler::mkdir, {kPath, 0755});
                EXPECT_NE(::access((otherWorld + "/etc/made-here").c_str(), F_OK), 0);
                EXPECT_NE(::access("/etc/made-here", F_OK), 0);
                EXPECT_NE(::access((otherWorld + "/etc/passwd/made-here").c_str(), F_OK), 0);
                call(10, SyscallHandler::unlink, {kPath});
            }
        }
        // The answers came from the other process, over the channel.
        EXPECT_GT(takeReports(reportFd, 1).size(), 10u);
        // The next round starts its own peer, which would overwrite this one's number and
        // descriptors.
        endPeer();
    }
    struct stat after;
    ASSERT_EQ(::stat((otherWorld + "/etc/passwd").c_str(), &after), 0);
    // The line written above is 33 bytes long, so the file was neither truncated nor extended.
    EXPECT_EQ(after.st_size, 33);
}

// Another process, as `uid` (-1: its own), sends random requests to `server`, then a valid
// read of the server's status; exits 0 when that one is answered with the status text.
[[noreturn]] void sendRandomRequests(pid_t server, int uid, unsigned seed)
{
    DaemonTestClient client;
    if (!client.open())
        _exit(3);
    // The socket is bound; from here on the datagrams carry the other account's credentials.
    if (uid != -1 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(4);
    const std::string self = "/proc/" + std::to_string(server);
    const std::vector<std::string> paths = {self + "/status", self + "/cwd", self + "/fd",
                                            self + "/root/home", self + "/exe", "/proc/kmsg",
                                            "/proc/1/cwd", self + "/task", self + "/mem",
                                            "/proc/" + std::to_string(getpid()) + "/status",
                                            self + "/attr/current", self};
    // A fixed seed repeats the same sequence of random choices on each run.
    srandom(seed);
    for (int round = 0; round < 400; ++round) {
        // One round in eight takes an arbitrary number, mostly a kind that does not exist; the
        // others stay within 0 to 25.
        uint32_t kind = random() % 8 == 0 ? uint32_t(random()) : uint32_t(random() % 26);
        // Writes and path changes are left out: they would act on the server's world.
        if (kind == PROC_REQ_WRITE || kind == PROC_REQ_UTIME || kind == PROC_REQ_UTIMES ||
            (kind >= PROC_REQ_LINK_OLD && kind <= PROC_REQ_SYMLINK))
            continue;
        std::vector<uint8_t> block;
        const std::string& path = paths[size_t(random()) % paths.size()];
        // One block in eight has no path at all, and of the others one in eight lacks the NUL that
        // ends the path.
        if (random() % 8 != 0) {
            block.assign(path.begin(), path.end());
            if (random() % 8 != 0)
                block.push_back(0);
        }
        // Sizes and offsets: small, up to 2^32-1, negative.
        for (int field = random() % 3; field > 0; --field) {
            uint32_t words[2] = {uint32_t(random() % 2 ? 0xffffffffu : 0),
                                 uint32_t(random() % 3 == 0 ? 0xffffffffu : random() % 70000)};
            block.insert(block.end(), reinterpret_cast<uint8_t*>(words),
                         reinterpret_cast<uint8_t*>(words) + sizeof words);
        }
        // Up to 11 stray bytes, so the block need not end on a field boundary.
        for (int extra = random() % 12; extra > 0; --extra)
            block.push_back(uint8_t(random()));
        DaemonMessageHeader header =
            client.request(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, uint64_t(round + 1));
        setHeaderArgI32(header, 56, server);
        // One time in five the announced size has nothing to do with what is sent; it may be far
        // larger than the datagram.
        setHeaderArgI32(header, 60, random() % 5 == 0 ? int32_t(random()) : int32_t(block.size()));
        setHeaderArgI32(header, 64, 0);
        ProcRequestRecord record = {};
        record.kind = kind;
        record.pid = random() % 6 == 0 ? int32_t(random()) : int32_t(server);
        // Now and then a record cut short.
        size_t recordSize = random() % 16 == 0 ? size_t(random() % sizeof record) : sizeof record;
        std::vector<uint8_t> bytes(sizeof header + recordSize + block.size());
        memcpy(bytes.data(), &header, sizeof header);
        // With a shortened record the block follows directly, so its bytes stand where the missing
        // fields would be.
        memcpy(bytes.data() + sizeof header, &record, recordSize);
        if (!block.empty())
            memcpy(bytes.data() + sizeof header + recordSize, block.data(), block.size());
        if (client.sendToProcess(server, bytes.data(), bytes.size()) < 0)
            _exit(5);
        DaemonReply drained;
        // Takes the replies that are already there without waiting, so they do not pile up in this
        // client's socket.
        while (client.receive(&drained, 0)) {
        }
    }
    const std::string status = self + "/status";
    ProcReadRequest read(status.c_str(), 4096, 0);
    DaemonMessageHeader header = client.request(SERVICE_VSMSG_DATA_REQ, CODE_DATA_REQUEST, 9999);
    setHeaderArgI32(header, 56, server);
    const uint8_t* block = read.getBuffer();
    setHeaderArgI32(header, 60, read.getBufferSize());
    setHeaderArgI32(header, 64, 0);
    ProcRequestRecord record = {};
    record.kind = PROC_REQ_READ;
    record.pid = server;
    std::vector<uint8_t> bytes(sizeof header + sizeof record + size_t(read.getBufferSize()));
    memcpy(bytes.data(), &header, sizeof header);
    memcpy(bytes.data() + sizeof header, &record, sizeof record);
    memcpy(bytes.data() + sizeof header + sizeof record, block, size_t(read.getBufferSize()));
    if (client.sendToProcess(server, bytes.data(), bytes.size()) < 0)
        _exit(6);
    DaemonReply reply;
    while (client.receive(&reply, kPeerPatienceMs)) {
        // Late replies to the random rounds may still arrive first. Those rounds used the IDs 1 to
        // 400, so 9999 cannot be confused with them.
        if (reply.header.requestID != 9999)
            continue;
        ProcRequestRecord answer = {};
        if (reply.payload.size() < sizeof answer)
            _exit(7);
        memcpy(&answer, reply.payload.data(), sizeof answer);
        std::string text(reply.payload.begin() + sizeof answer, reply.payload.end());
        _exit(answer.errorFlag == 0 && answer.result > 0 && text.rfind("Name:\t", 0) == 0 ? 0 : 8);
    }
    // No reply with that ID came within the patience.
    _exit(9);
}

TEST_F(LiveChannel, RandomRequestsFromOtherProcessesLeaveTheServerServing)
{
    // One valid request first: what the server allocates once is not counted.
    std::string path = "/proc/" + std::to_string(getpid()) + "/status";
    ProcReadRequest warm(path.c_str(), 4096, 0);
    ASSERT_EQ(askThisProcess(PROC_REQ_READ, getpid(), &warm).record().errorFlag, 0);
    const int before = openDescriptorCount();
    // Bytes handed out by the allocator at this moment, taken after the warm-up request and
    // compared again at the end.
    const size_t inUse = mallinfo2().uordblks;
    std::vector<int> accounts = {-1};
    // Changing to another account needs root; without it just the round under the own account
    // runs.
    if (geteuid() == 0)
        accounts.push_back(4242);
    for (size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE("account " + std::to_string(accounts[i]));
        pid_t server = getpid();
        pid_t sender = fork();
        if (sender == 0)
            sendRandomRequests(server, accounts[i], unsigned(67 + i));
        ASSERT_GT(sender, 0);
        int status = 0;
        ASSERT_EQ(waitpid(sender, &status, 0), sender);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        // Zero means that the valid read after the random requests was answered with the status
        // text.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // A valid request of this test's own is still served.
    ProcReadRequest read(path.c_str(), 4096, 0);
    SeenMessage text = askThisProcess(PROC_REQ_READ, getpid(), &read);
    EXPECT_EQ(text.record().errorFlag, 0);
    EXPECT_GT(text.record().result, 0);
    EXPECT_EQ(openDescriptorCount(), before);
    // Hundreds of requests leave no buffers behind (a few bytes each would add up past this).
    const size_t after = mallinfo2().uordblks;
    // The sizes are unsigned, so a decrease counts as 0 rather than wrapping to a huge number.
    EXPECT_LT(after > inUse ? after - inUse : 0, size_t(32 * 1024)) << inUse << " -> " << after;
}

} // namespace
