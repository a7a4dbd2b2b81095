// /proc requests between translator processes: the packed field blocks, the requester's
// chunking and fall-backs, and the server's answers to whatever a request carries.
#include "OwnProcessFixture.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/proc-Slinux/OtherProcessOperations.h"
#include "fuse/proc-Slinux/ProcRequestMessages.h"
#include "fuse/proc-Slinux/ProcRequestServer.h"
#include "fuse/proc-Slinux/RemoteProcRequests.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include <gtest/gtest.h>

#include <fstream>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies the packed block into a vector, so that tests can cut it short or overwrite single bytes
// without touching the request. The vector's size is the block's exact length, which several tests
// compare with a computed one.
std::vector<uint8_t> packed(ProcRequest* request)
{
    const uint8_t* bytes = request->getBuffer();
    return std::vector<uint8_t>(bytes, bytes + request->getBufferSize());
}

TEST(ProcRequestMessages, AWriteCarriesExactlyItsBytesZerosToo)
{
    // The data begins with a zero byte and has more inside, so code that took it for a string
    // would carry nothing. The count of 10 has to decide the length, not the content.
    const uint8_t data[10] = {0, 1, 0, 2, 0, 0, 3, 0, 0, 4};
    ProcWriteRequest request("/proc/7/attr/exec", 10, 3, data);
    std::vector<uint8_t> block = packed(&request);
    // The path is 17 characters, its zero byte makes 18, and count and offset take 8 bytes apiece:
    // the data begins at 34 and the whole block is 44 bytes.
    const size_t head = strlen("/proc/7/attr/exec") + 1 + 16;
    ASSERT_EQ(block.size(), head + 10);
    EXPECT_EQ(memcmp(block.data() + head, data, 10), 0);
    // u64 values travel as their high and low halves, in the host's order.
    uint32_t halves[4];
    // The order is count high, count low, offset high, offset low. A count of 10 therefore shows
    // up as 0 and 10 in the first two halves, and the low half of the offset 3 is the last of the
    // four. The halves are copied out with memcpy because they start at byte 18, which is not
    // aligned for a uint32_t.
    memcpy(halves, block.data() + head - 16, 16);
    EXPECT_EQ(halves[0], 0u);
    EXPECT_EQ(halves[1], 10u);
    EXPECT_EQ(halves[3], 3u);

    ProcWriteRequest decoded;
    // Decoding the block just packed ties both directions together: a change of layout on one side
    // alone fails here.
    decoded.readFromPacket(block.data(), block.size());
    ASSERT_TRUE(decoded.isComplete());
    EXPECT_STREQ(decoded.path, "/proc/7/attr/exec");
    EXPECT_EQ(decoded.count, 10u);
    EXPECT_EQ(decoded.offset, 3u);
    EXPECT_EQ(memcmp(decoded.data, data, 10), 0);
}

TEST(ProcRequestMessages, DecodingStaysInsideTheBlock)
{
    ProcReadRequest request("/proc/7/status", 100, 5);
    std::vector<uint8_t> block = packed(&request);
    // Every cut short of the whole block leaves the request incomplete.
    for (size_t cut = 0; cut < block.size(); ++cut) {
        // A fresh request for each cut, so that fields decoded from one length cannot make a
        // shorter or longer one look complete. The loop ends one byte before the full length, so
        // even a single missing byte has to be noticed.
        ProcReadRequest decoded;
        decoded.readFromPacket(block.data(), cut);
        EXPECT_FALSE(decoded.isComplete()) << cut;
    }
    // A path without its zero byte.
    std::vector<uint8_t> noZero(64, 'a');
    // The vector holds 64 letters and no terminator, so a decoder that searched for the zero byte
    // without a limit would read past its end.
    ProcPathQueryRequest query;
    query.readFromPacket(noZero.data(), noZero.size());
    EXPECT_FALSE(query.isComplete());
    // A write whose count runs past the datagram.
    ProcWriteRequest write("/proc/7/attr/exec", 4, 0, "abcd");
    std::vector<uint8_t> written = packed(&write);
    uint32_t huge = 0xffffffffu;
    // Skips the path, its zero byte and the high half of the count, and so overwrites the low
    // half. The count becomes 4294967295 while 4 data bytes follow. The decoder has to compare the
    // count with the bytes that are left before it accepts the data.
    memcpy(written.data() + strlen("/proc/7/attr/exec") + 1 + 4, &huge, 4);
    ProcWriteRequest decodedWrite;
    decodedWrite.readFromPacket(written.data(), written.size());
    EXPECT_FALSE(decodedWrite.isComplete());
}

TEST(ProcRequestMessages, ReplyKindsFollowTheTable)
{
    // The expected numbers are written out instead of computed because both processes must agree
    // on them: a shifted table entry fails here. They lie outside the request kinds; 25, the reply
    // to a stat64, is turned down with EINVAL when it is sent as a request.
    EXPECT_EQ(procReplyKind(PROC_REQ_STAT64), 25u);
    EXPECT_EQ(procReplyKind(PROC_REQ_ACCESS), 32u);
    EXPECT_EQ(procReplyKind(PROC_REQ_CHDIR), 33u);
    EXPECT_EQ(procReplyKind(PROC_REQ_UTIME), 34u);
    EXPECT_EQ(procReplyKind(PROC_REQ_NOOP), 46u);
    EXPECT_EQ(procReplyKind(PROC_REQ_TRANSLATE_PATH), 48u);
    EXPECT_EQ(procReplyKind(PROC_REQ_EXE_PATH), 50u);
}

// ---- the server ----

struct CapturedReply {
    // Stays false when the server drops a datagram, which tells silence apart from an answer whose
    // record is all zeros.
    bool sent = false;
    ProcRequestRecord record = {};
    std::vector<uint8_t> data;
};

// Takes the place of the channel back to the requester. The reply's bytes are copied during the
// call, so the tests do not depend on how long the server keeps its buffer. A further reply
// overwrites the one before.
class CaptureSink : public ProcReplySink {
public:
    void reply(const ProcRequestRecord& record, const void* data, size_t size) override
    {
        last.sent = true;
        last.record = record;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // A reply without data comes as a null pointer; the length then counts as 0 whatever size
        // says, and the stored data is empty.
        last.data.assign(bytes, bytes + (bytes ? size : 0));
    }
    CapturedReply last;
};

// Builds what a requester sends: the fixed record, then the field block directly behind it. Fields
// of the record other than kind and pid stay zero. The announced block length is not part of these
// bytes but is handed to serve beside them, so a test can make the two disagree.
std::vector<uint8_t> datagram(uint32_t kind, int32_t pid, const std::vector<uint8_t>& block)
{
    ProcRequestRecord record = {};
    record.kind = kind;
    record.pid = pid;
    std::vector<uint8_t> out(sizeof record + block.size());
    memcpy(out.data(), &record, sizeof record);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!block.empty())
        memcpy(out.data() + sizeof record, block.data(), block.size());
    return out;
}

// Calls the server directly in the test process, which is at once the process asked about and the
// one serving. The tests vary the requester's uid, the record and the bytes, and look at the one
// reply the sink caught.
class ProcRequestServing : public OwnProcessFixture {
protected:
    void SetUp() override
    {
        OwnProcessFixture::SetUp();
        pid = getpid();
        self = "/proc/" + std::to_string(pid);
        // A uid that differs from the owner of the test process, for the cases where another user
        // asks.
        stranger = geteuid() + 4242;
        // A number apart from the test's own pid that is passed to the server as the listener's
        // thread id. No thread with this id is started; the server is merely told of it.
        listener = pid_t(pid + 100000);
    }
    // Packs the fields and announces their true length. Null fields give a request that is the
    // record alone, and a recordPid of 0 means the test process's own pid. Malformed requests go
    // through serveRaw instead.
    CapturedReply serve(uint32_t kind, ProcRequest* fields, uid_t uid, int32_t recordPid = 0)
    {
        std::vector<uint8_t> block = fields ? packed(fields) : std::vector<uint8_t>();
        return serveRaw(datagram(kind, recordPid ? recordPid : pid, block), int32_t(block.size()),
                        uid);
    }
    // The length of the bytes and the announced block length are separate arguments, so that a
    // header can claim more or less than the datagram holds. The sink is new for each call, so a
    // false sent means that this very request got no answer.
    CapturedReply serveRaw(const std::vector<uint8_t>& bytes, int32_t announced, uid_t uid)
    {
        CaptureSink sink;
        // The requester's pid is the test process's own in these calls; what a case varies is its
        // uid, on which the permission answers depend.
        ProcRequestServer::serve(bytes.data(), bytes.size(), announced, listener,
                                 ProcRequestPeer{pid, uid}, &sink, servingContext);
        return sink.last;
    }
    // Null in the plain tests. The listener test sets it from inside its own thread and clears it
    // after the join, so two threads do not use it at once.
    ThreadContext* servingContext = nullptr;

    pid_t pid = 0;
    pid_t listener = 0;
    std::string self;
    uid_t stranger = 0;
};

TEST_F(ProcRequestServing, TheListenerThreadIsNoEntry)
{
    // Both the path and the record name the listener's id, and the request comes from uid 0, so
    // the ENOENT is not a matter of permission. The reply has its own kind instead of the stat64
    // one, 25, and no data behind it.
    ProcPathQueryRequest query((("/proc/") + std::to_string(listener) + "/status").c_str());
    CapturedReply reply = serve(PROC_REQ_STAT64, &query, 0, listener);
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.record.kind, kProcReplyToListener);
    EXPECT_EQ(reply.record.errorFlag, 1);
    EXPECT_EQ(reply.record.result, ENOENT);
    EXPECT_TRUE(reply.data.empty());
}

TEST_F(ProcRequestServing, AMissingEntryIsENOENTWithTheRecordBehind)
{
    std::string path = self + "/map_files";
    ProcPathQueryRequest query(path.c_str());
    CapturedReply reply = serve(PROC_REQ_STAT64, &query, 0);
    EXPECT_EQ(reply.record.kind, 25u);
    EXPECT_EQ(reply.record.errorFlag, 1);
    EXPECT_EQ(reply.record.result, ENOENT);
    // The 144 bytes of the stat record follow although the request failed. This differs from the
    // answer about the listener, which ends after the record, so a requester has to check the
    // error flag before it uses the data.
    EXPECT_EQ(reply.data.size(), 144u);
}

TEST_F(ProcRequestServing, TheRequesterGetsWhatTheKernelWouldGrantIt)
{
    // An error of 0 means the request must succeed. The two rows for /root with the stranger's uid
    // belong together: stat64 follows the link and needs the right to do so, while lstat64
    // describes the link itself and is granted. The entries refused to the stranger, such as
    // environ and maps, are granted to the owner or to root.
    struct Case {
        uint32_t kind;
        std::string entry;
        uid_t uid;
        int error;
    } cases[] = {
        {PROC_REQ_READ, "/status", stranger, 0},
        {PROC_REQ_READ, "/cmdline", stranger, 0},
        {PROC_REQ_READ, "/stat", stranger, 0},
        {PROC_REQ_READ, "/statm", stranger, 0},
        {PROC_REQ_READ, "/environ", stranger, EACCES},
        {PROC_REQ_READ, "/auxv", stranger, EACCES},
        {PROC_REQ_READ, "/maps", stranger, EACCES},
        {PROC_REQ_READ, "/environ", geteuid(), 0},
        {PROC_REQ_READ, "/maps", 0, 0},
        {PROC_REQ_READLINK, "/cwd", stranger, EACCES},
        {PROC_REQ_READLINK, "/exe", stranger, EACCES},
        {PROC_REQ_READLINK, "/cwd", geteuid(), 0},
        {PROC_REQ_STAT64, "/status", stranger, 0},
        {PROC_REQ_STAT64, "/root", stranger, EACCES},
        {PROC_REQ_LSTAT64, "/root", stranger, 0},
        {PROC_REQ_ROOT_PATH, "", stranger, EACCES},
        {PROC_REQ_EXE_PATH, "", stranger, EACCES},
    };
    for (const Case& c : cases) {
        std::string path = self + c.entry;
        SCOPED_TRACE(std::to_string(c.kind) + " " + path + " uid " + std::to_string(c.uid));
        CapturedReply reply;
        if (c.kind == PROC_REQ_READ) {
            ProcReadRequest read(path.c_str(), 4096, 0);
            reply = serve(c.kind, &read, c.uid);
        } else if (c.kind == PROC_REQ_READLINK) {
            ProcReadlinkRequest readlink(path.c_str(), 4096);
            reply = serve(c.kind, &readlink, c.uid);
        } else if (c.kind == PROC_REQ_EXE_PATH) {
            reply = serve(c.kind, nullptr, c.uid);
        } else {
            // A root path request carries a path as seen inside the world, here /home, and not an
            // entry below /proc. The executable request above carries no fields at all.
            ProcPathQueryRequest query(c.kind == PROC_REQ_ROOT_PATH ? "/home" : path.c_str());
            reply = serve(c.kind, &query, c.uid);
        }
        ASSERT_TRUE(reply.sent);
        // The result is an errno only when the error flag is set. On a successful read it is the
        // number of bytes, so it is reduced to 0 before it is compared with the expected error.
        EXPECT_EQ(reply.record.errorFlag != 0 ? reply.record.result : 0, c.error);
    }
}

TEST_F(ProcRequestServing, ReadsAndLinkTargetsAreThisWorlds)
{
    std::string status = self + "/status";
    ProcReadRequest read(status.c_str(), 4096, 0);
    CapturedReply text = serve(PROC_REQ_READ, &read, stranger);
    ASSERT_EQ(text.record.errorFlag, 0);
    ASSERT_GT(text.record.result, 0);
    // The result and the length of the data must say the same, as the requester takes the byte
    // count from one and the bytes from the other.
    ASSERT_EQ(text.data.size(), size_t(text.record.result));
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix test.
    EXPECT_EQ(std::string(text.data.begin(), text.data.end()).rfind("Name:\t", 0), 0u);

    ProcPathQueryRequest root("/home/x");
    CapturedReply inRoot = serve(PROC_REQ_ROOT_PATH, &root, 0);
    ASSERT_EQ(inRoot.record.errorFlag, 0) << inRoot.record.result;
    // The answer is a host path that ends in a zero byte; building the string from a char pointer
    // stops there and leaves the terminator out of the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inRoot.data.data())), world.host("home/x"));
    // A path beginning with "." is under the working directory.
    ProcPathQueryRequest cwd("./x");
    CapturedReply inCwd = serve(PROC_REQ_ROOT_PATH, &cwd, 0);
    ASSERT_EQ(inCwd.record.errorFlag, 0) << inCwd.record.result;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inCwd.data.data())), world.host("home/x"));
    // ".." never climbs above the world.
    ProcPathQueryRequest climb("/../../../../etc/passwd");
    CapturedReply climbed = serve(PROC_REQ_ROOT_PATH, &climb, 0);
    // Either outcome is accepted, an error or a path. If a path comes back, it has to begin with
    // the world's own root.
    if (climbed.record.errorFlag == 0) {
        std::string host(reinterpret_cast<const char*>(climbed.data.data()));
        EXPECT_EQ(host.rfind(world.world(), 0), 0u) << host;
    }
}

// A read served for another process opened the descriptor entry as the host names it: a pipe
// without a writer kept the open waiting, and the listener with it, for good.
TEST_F(ProcRequestServing, AReadOfAPipeWithoutWriterAnswersAtOnce)
{
    const std::string fifo = world.host("home/fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading waits for a writer unless O_NONBLOCK is given. The test needs it
    // for its own descriptor, which is then the one the request names.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string path = self + "/fd/" + std::to_string(fd);
    // The request is served in a forked child, so that a hang can be ended from outside instead of
    // stopping the whole test run. Both pid and self were set before the fork, so the request
    // still names the parent's descriptor.
    const pid_t server = fork();
    if (server == 0) {
        ProcReadRequest read(path.c_str(), 4096, 0);
        CapturedReply reply = serve(PROC_REQ_READ, &read, 0);
        // Leaves without running the parent's exit handlers or test teardown a second time. Code 0
        // stands for an answer that came and reported an error; 3 covers silence as well as a
        // success.
        _exit(reply.sent && reply.record.errorFlag != 0 ? 0 : 3);
    }
    int status = 0;
    pid_t ended = 0;
    // Polls up to 1000 times with 10 ms between, about ten seconds, because a plain waitpid would
    // hang together with the server.
    for (int waited = 0; waited < 1000 && ended == 0; ++waited) {
        ended = waitpid(server, &status, WNOHANG);
        if (ended == 0)
            usleep(10000);
    }
    if (ended == 0) {
        ::kill(server, SIGKILL);
        // Waits once more after the kill so that the child is reaped and does not remain as a
        // zombie for later tests.
        waitpid(server, &status, 0);
    }
    ::close(fd);
    unlink(fifo.c_str());
    // Checked after the descriptor and the pipe are gone, because a failed ASSERT leaves the
    // function and would skip the clean-up.
    ASSERT_NE(ended, 0) << "the server still waits in the open";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The server runs on the listener thread, which is none of the subject's threads.
TEST_F(ProcRequestServing, TheListenerThreadServesEveryEntry)
{
    const std::vector<std::string> entries = {"status", "stat", "statm", "cmdline", "maps",
                                              "environ", "auxv", "mounts", "attr/current",
                                              "wchan", "mapped_base"};
    std::vector<CapturedReply> replies;
    // A context whose tid is the listener's number, used from a real second thread, so the server
    // cannot count on running in a thread of the process it describes.
    ThreadContext listenerContext(false);
    listenerContext.tid = listener;
    std::thread listenerThread([&] {
        servingContext = &listenerContext;
        for (const std::string& entry : entries) {
            std::string path = self + "/" + entry;
            ProcReadRequest read(path.c_str(), 4096, 0);
            replies.push_back(serve(PROC_REQ_READ, &read, 0));
        }
        // Four names with two requests apiece give 8 replies; the listing and the executable path
        // below bring them to the 10 that the size check adds to the entries.
        for (const char* link : {"/cwd", "/exe", "/root", "/fd"}) {
            std::string path = self + link;
            ProcReadlinkRequest readlink(path.c_str(), 4096);
            replies.push_back(serve(PROC_REQ_READLINK, &readlink, 0));
            ProcPathQueryRequest stat(path.c_str());
            replies.push_back(serve(PROC_REQ_STAT64, &stat, 0));
        }
        ProcGetdents64Request listing(self.c_str(), 8192);
        replies.push_back(serve(PROC_REQ_GETDENTS64, &listing, 0));
        replies.push_back(serve(PROC_REQ_EXE_PATH, nullptr, 0));
    });
    // The join comes before the replies are read: the vector is filled by the other thread without
    // a lock.
    listenerThread.join();
    servingContext = nullptr;
    ASSERT_EQ(replies.size(), entries.size() + 10);
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(replies[i].sent) << entries[i];
    // The first reply is the one for status and the last the one for the executable path; these
    // two must succeed. For the other plain entries an answer is enough, even if it is an error.
    EXPECT_EQ(replies[0].record.errorFlag, 0);
    EXPECT_EQ(replies.back().record.errorFlag, 0);
}

TEST_F(ProcRequestServing, NothingOutsideTheOwnProcessDirectoryIsServed)
{
    // The list includes spellings the kernel would resolve to the same file, such as a double
    // slash or "/./": they are refused too, because the path has to match as text. The last one
    // adds a 0 to the pid, so 1234 becomes 12340, and catches a comparison that stops after the
    // own pid's digits. The requests come from uid 0, so permission is not what refuses them.
    const std::vector<std::string> paths = {
        "/proc/kmsg",     "/proc/1/status", "/proc/self/status", "/etc/passwd",
        "/proc/" + std::to_string(pid + 1) + "/status",
        self + "/../1/status", self + "//status", self + "/./status", self + "/task/1/status",
        "/proc/" + std::to_string(pid) + "0/status"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ProcReadRequest read(path.c_str(), 100, 0);
        CapturedReply reply = serve(PROC_REQ_READ, &read, 0);
        ASSERT_TRUE(reply.sent);
        EXPECT_EQ(reply.record.errorFlag, 1);
        EXPECT_EQ(reply.record.result, ENOENT);
    }
}

TEST_F(ProcRequestServing, BadFieldsGetAnErrnoAndTheServerRunsOn)
{
    std::string status = self + "/status";
    // Kinds past the last one.
    for (uint32_t kind : {25u, 47u, 0xffffffffu}) {
        // The numbers 25 and 47 come from the range where the reply kinds lie, and 0xffffffff
        // would be far outside a table indexed by kind. A reply must come all the same, since a
        // dropped request would leave the requester waiting.
        CapturedReply reply = serveRaw(datagram(kind, pid, {}), 0, 0);
        ASSERT_TRUE(reply.sent);
        EXPECT_EQ(reply.record.result, EINVAL) << kind;
    }
    // A negative offset.
    ProcReadRequest negative(status.c_str(), 100, uint64_t(-5));
    // As an unsigned 64-bit value, -5 travels as 0xfffffffffffffffb. The server has to see it as a
    // negative offset and not as a very large position.
    EXPECT_EQ(serve(PROC_REQ_READ, &negative, 0).record.result, EINVAL);
    // A size of 2^32-1 is served with a bounded buffer.
    ProcReadRequest huge(status.c_str(), 0xffffffffu, 0);
    // An oversized read is cut down, not refused: it succeeds with at most kLargestRead bytes. The
    // listing below, asked with the same size, gets EINVAL instead.
    CapturedReply big = serve(PROC_REQ_READ, &huge, 0);
    EXPECT_EQ(big.record.errorFlag, 0);
    EXPECT_LE(big.data.size(), ProcRequestServer::kLargestRead);
    ProcGetdents64Request listing(self.c_str(), 0xffffffffu);
    EXPECT_EQ(serve(PROC_REQ_GETDENTS64, &listing, 0).record.result, EINVAL);
    // An entry the own server does not emulate for the operation.
    std::string attr = self + "/attr";
    ProcReadlinkRequest notLink(attr.c_str(), 100);
    CapturedReply linkReply = serve(PROC_REQ_READLINK, &notLink, 0);
    EXPECT_EQ(linkReply.record.errorFlag, 1);
    // A write to an entry that takes none.
    ProcWriteRequest write(status.c_str(), 3, 0, "abc");
    // The request comes from uid 0, so EACCES here results from the entry itself and not from the
    // requester's rights.
    EXPECT_EQ(serve(PROC_REQ_WRITE, &write, 0).record.result, EACCES);
    // A record cut short is dropped; a field block the header over-announces is cut to the
    // datagram.
    std::vector<uint8_t> shortRecord(100, 0);
    EXPECT_FALSE(serveRaw(shortRecord, 0, 0).sent);
    ProcReadRequest read(status.c_str(), 10, 0);
    std::vector<uint8_t> whole = datagram(PROC_REQ_READ, pid, packed(&read));
    // Takes the last three bytes off the field block while the announced length claims 2^30. The
    // server may use no more than the datagram holds, finds the fields incomplete and answers
    // EINVAL.
    whole.resize(whole.size() - 3);
    EXPECT_EQ(serveRaw(whole, 1 << 30, 0).record.result, EINVAL);
}

TEST_F(ProcRequestServing, RandomRequestsSettle)
{
    // Whatever another process sends: every kind, cut blocks, strings without their zero byte,
    // huge sizes, negative offsets, other pids and /proc/kmsg.
    std::mt19937 random(67);
    // The generator above has a fixed seed, so a failing run can be repeated with the same draws.
    // The paths mix plain files, links, directories and names outside the process's own directory.
    const std::vector<std::string> paths = {self + "/status", self + "/cwd", self + "/fd",
                                            self + "/root/home", self + "/exe", "/proc/kmsg",
                                            "/proc/1/cwd", self + "/task", self + "/attr/current",
                                            self + "/mem", self};
    // Counted before the rounds and again after them to show descriptors that requests left open.
    // The count includes "." and ".." and the descriptor of the listing itself, which add the same
    // amount both times.
    const int before = [] {
        int count = 0;
        DIR* directory = opendir("/proc/self/fd");
        while (directory && readdir(directory))
            ++count;
        if (directory)
            closedir(directory);
        return count;
    }();
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> block;
        const std::string& path = paths[random() % paths.size()];
        // One round in eight has no path at all, and one in eight of the others lacks its zero
        // byte.
        if (random() % 8 != 0) {
            block.assign(path.begin(), path.end());
            if (random() % 8 != 0)
                block.push_back(0);
        }
        // Between 0 and 39 further bytes land where the numeric fields would be, a good part of
        // them 0xff to produce huge sizes and negative offsets.
        size_t extra = random() % 40;
        for (size_t i = 0; i < extra; ++i)
            block.push_back(uint8_t(random() % 4 == 0 ? 0xff : random()));
        // Mostly a number from 0 to 25, so that 25, the first kind past the last valid one, is
        // drawn as well; one round in eight takes any 32-bit value.
        uint32_t kind = random() % 8 == 0 ? uint32_t(random()) : uint32_t(random() % 26);
        // Writes and path changes only where they cannot change anything outside.
        if (kind == PROC_REQ_WRITE || kind == PROC_REQ_UTIME || kind == PROC_REQ_UTIMES ||
            (kind >= PROC_REQ_LINK_OLD && kind <= PROC_REQ_SYMLINK))
            continue;
        int32_t recordPid = random() % 6 == 0 ? int32_t(random()) : int32_t(pid);
        int32_t announced = random() % 5 == 0 ? int32_t(random()) : int32_t(block.size());
        uid_t uid = random() % 2 ? 0 : stranger;
        // The replies are not looked at, since the right answer to random bytes is not known here.
        // What counts is that the process survives, still answers a plain read afterwards and
        // holds as many descriptors as before.
        serveRaw(datagram(kind, recordPid, block), announced, uid);
    }
    std::string status = self + "/status";
    ProcReadRequest read(status.c_str(), 4096, 0);
    CapturedReply reply = serve(PROC_REQ_READ, &read, stranger);
    EXPECT_EQ(reply.record.errorFlag, 0);
    EXPECT_GT(reply.record.result, 0);
    int after = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (directory && readdir(directory))
        ++after;
    if (directory)
        closedir(directory);
    EXPECT_EQ(after, before);
}

// ---- the requester ----

// Another process's side, scripted: records what was asked and answers as told.
class ScriptedPeer : public ProcRequestTransport {
public:
    // Returning true means that a reply arrived, whether it reports success or an error. False
    // means that none came, and peerState may then tell what state the peer was in.
    typedef std::function<bool(const ProcRequestRecord&, const std::vector<uint8_t>&,
                               RemoteProcReply*)>
        Answerer;
    bool exchange(ThreadContext*, int32_t process, const ProcRequestRecord& record,
                  const uint8_t* block, size_t blockSize, RemoteProcReply* reply) override
    {
        // The request is recorded before the answerer runs, so records.size() is already 1 inside
        // the first answer. The test with the stopping peer relies on this to tell its requests
        // apart.
        processes.push_back(process);
        records.push_back(record);
        blocks.emplace_back(block, block + blockSize);
        return answer(record, blocks.back(), reply);
    }
    // With translated set to false the child counts as a host process that no translator runs, and
    // it should not be sent requests.
    bool reaches(int32_t) override { return translated; }
    bool translated = true;
    std::vector<int32_t> processes;
    std::vector<ProcRequestRecord> records;
    std::vector<std::vector<uint8_t>> blocks;
    // Has to be set before the first exchange, as calling an empty std::function throws. Tests
    // that expect no request leave it empty and check that records is empty.
    Answerer answer;
};

// A sleeping child: another process as far as the relation goes.
class OtherProcess : public OwnProcessFixture {
protected:
    void SetUp() override
    {
        OwnProcessFixture::SetUp();
        // The pipe keeps the child alive: its read returns once the last write end is closed. The
        // child therefore closes its own copy of that end first, or it would wait for itself and
        // never see the end of the file.
        ASSERT_EQ(pipe(gate), 0);
        child = fork();
        if (child == 0) {
            char byte;
            ::close(gate[1]);
            (void)::read(gate[0], &byte, 1);
            _exit(0);
        }
        ::close(gate[0]);
        setProcRequestTransport(&peer);
        childPath = "/proc/" + std::to_string(child);
        // The child sleeps in its read before the tests look at its state.
        for (int i = 0; i < 200 && childState() != 'S'; ++i)
            usleep(10000);
    }
    void TearDown() override
    {
        // The transport is taken out first, because the peer is a member of the fixture and is
        // destroyed with it.
        setProcRequestTransport(nullptr);
        // A test that has already reaped the child sets child to -1. Without this check kill would
        // get -1, which signals every process the user may signal. SIGCONT is there for the test
        // that stops its child: a stopped process would not notice the closed pipe, and the
        // waitpid below would hang.
        if (child > 0) {
            ::kill(child, SIGCONT);
            ::close(gate[1]);
            int status;
            waitpid(child, &status, 0);
        }
        OwnProcessFixture::TearDown();
    }
    // Reads the third field of the host's stat file, the state letter, and returns 0 when the file
    // is gone or does not parse. The width of 63 leaves room for the zero byte in the name buffer.
    char childState()
    {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", int(child));
        FILE* file = fopen(path, "r");
        char state = 0;
        if (file) {
            int ignored;
            char name[64];
            if (fscanf(file, "%d %63s %c", &ignored, name, &state) != 3)
                state = 0;
            fclose(file);
        }
        return state;
    }
    ProcessInformation owner()
    {
        return ProcessInformation{child, -1, -1, -1, 0};
    }

    int gate[2] = {-1, -1};
    pid_t child = 0;
    std::string childPath;
    ScriptedPeer peer;
};

TEST_F(OtherProcess, ReadsGoInChunksOf16384)
{
    peer.answer = [](const ProcRequestRecord& record, const std::vector<uint8_t>& block,
                     RemoteProcReply* reply) {
        EXPECT_EQ(record.kind, uint32_t(PROC_REQ_READ));
        ProcReadRequest read;
        read.readFromPacket(block.data(), block.size());
        // Fills a chunk with a letter that depends on its offset: 0 gives 'a', 16384 gives 'b' and
        // 32768 gives 'c'. The 'c' expected in the last byte of the buffer shows that the third
        // chunk was put in its own place.
        std::vector<uint8_t> bytes(size_t(read.count), uint8_t('a' + read.offset / 16384));
        reply->setData(bytes.data(), bytes.size());
        reply->result = int32_t(read.count);
        return true;
    };
    ProcessInformation process = owner();
    std::vector<uint8_t> buffer(40000);
    bool isError = false;
    std::string path = childPath + "/status";
    SyscallReturn got = remoteProc::read(nullptr, &process, &isError, -1, path.c_str(),
                                         buffer.data(), buffer.size(), 0, nullptr);
    ASSERT_FALSE(isError);
    EXPECT_EQ(got, 40000);
    std::vector<uint64_t> counts, offsets;
    for (const auto& block : peer.blocks) {
        ProcReadRequest read;
        read.readFromPacket(block.data(), block.size());
        counts.push_back(read.count);
        offsets.push_back(read.offset);
    }
    // 40000 bytes make two full chunks of 16384 and a rest of 7232, and the offsets continue
    // without a gap.
    EXPECT_EQ(counts, (std::vector<uint64_t>{16384, 16384, 7232}));
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 16384, 32768}));
    EXPECT_EQ(peer.processes[0], child);
    EXPECT_EQ(peer.records[0].pid, child);
    EXPECT_EQ(buffer[39999], 'c');
}

TEST_F(OtherProcess, APeerThatStopsHasTheWholeReadFromTheFakeView)
{
    std::string path = childPath + "/status";
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The first chunk comes back; then the peer stops while the next request waits.
    peer.answer = [this](const ProcRequestRecord&, const std::vector<uint8_t>&,
                         RemoteProcReply* reply) {
        // The first request is answered in full with 'r' bytes. The buffer of 20000 needs 3616
        // more, so a second request follows, and that one finds the peer stopped.
        if (peer.records.size() == 1) {
            std::vector<uint8_t> bytes(16384, 'r');
            reply->setData(bytes.data(), bytes.size());
            reply->result = 16384;
            return true;
        }
        ::kill(child, SIGSTOP);
        reply->peerState = 'T';
        return false;
    };
    ProcessInformation process = owner();
    std::vector<char> buffer(20000, 0);
    bool isError = false;
    // This goes through otherProcess::read, which falls back to the made-up view for a stopped
    // peer; the later part of the test calls remoteProc::read directly.
    SyscallReturn got = otherProcess::read(nullptr, &process, &isError, fd, path.c_str(),
                                           buffer.data(), buffer.size(), 0);
    ::close(fd);
    ASSERT_FALSE(isError) << got;
    ASSERT_EQ(peer.records.size(), 2u);
    std::string text(buffer.data(), size_t(got));
    // The text has to start with the Name line: the 'r' bytes of the first chunk must be gone,
    // since a mix of real and made-up content would fit neither view.
    EXPECT_EQ(text.rfind("Name:\t[unknown]\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nPPid:\t1\n"), std::string::npos);
    EXPECT_NE(text.find("\nPid:\t" + std::to_string(child) + "\n"), std::string::npos);
    // Another silence (the peer runs but never answers) ends the read with nothing.
    ::kill(child, SIGCONT);
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>&,
                     RemoteProcReply* reply) {
        reply->peerState = 'S';
        return false;
    };
    ProcessInformation again = owner();
    isError = false;
    // Here silence is no error: the read returns 0 bytes with isError false. Other calls treat a
    // missing reply differently; a write gives EBADF.
    EXPECT_EQ(remoteProc::read(nullptr, &again, &isError, -1, path.c_str(), buffer.data(), 100,
                               0, nullptr),
              0);
    EXPECT_FALSE(isError);
}

// A reply that says success but carries less than the record passed off what the caller's
// buffer held before as the other process's answer.
TEST_F(OtherProcess, ASuccessWithoutTheWholeRecordIsEIO)
{
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>&,
                     RemoteProcReply* reply) {
        // Ten bytes are too few for the stat record as well as for the 120-byte statfs one,
        // although the result says success.
        const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        reply->setData(bytes, sizeof bytes);
        reply->result = 0;
        return true;
    };
    const std::string path = childPath + "/status";
    for (bool lstat : {false, true}) {
        ProcessInformation process = owner();
        TargetStat64 record;
        bool isError = false;
        SyscallReturn got =
            remoteProc::stat(nullptr, &process, &isError, lstat, path.c_str(), &record);
        EXPECT_TRUE(isError) << "lstat " << lstat;
        EXPECT_EQ(got, EIO) << "lstat " << lstat;
    }
    ProcessInformation process = owner();
    uint8_t record[120];
    bool isError = false;
    SyscallReturn got =
        remoteProc::statfs(nullptr, &process, &isError, path.c_str(), sizeof record, record);
    EXPECT_TRUE(isError);
    EXPECT_EQ(got, EIO);
}

// Another process's result is believed only where the kernel could have given it: an errno
// outside 1 to 4095, a negative success or more written than asked went to the program as
// they were (a negative errno reads as a success there).
TEST_F(OtherProcess, ResultsNoKernelGivesAreEIO)
{
    // The rows sit just outside the allowed range: 0 is below the first errno and 4096 is one past
    // the last. In the calls below, an error is returned as a positive errno with isError set, so
    // a rejected result appears as EIO.
    struct Case {
        const char* name;
        bool failed;
        int32_t result;
    } cases[] = {
        {"errno 0", true, 0},
        {"errno -5", true, -5},
        {"errno 4096", true, 4096},
        {"errno 0x7fffffff", true, 0x7fffffff},
        {"success -1", false, -1},
    };
    const std::string path = childPath + "/status";
    for (const Case& c : cases) {
        peer.answer = [&c](const ProcRequestRecord&, const std::vector<uint8_t>&,
                           RemoteProcReply* reply) {
            reply->failed = c.failed;
            reply->result = c.result;
            return true;
        };
        ProcessInformation process = owner();
        bool isError = false;
        EXPECT_EQ(remoteProc::access(nullptr, &process, &isError, path.c_str(), R_OK, 0), EIO)
            << c.name;
        EXPECT_TRUE(isError) << c.name;
        if (!c.failed)
            continue;
        char buffer[64];
        isError = false;
        EXPECT_EQ(remoteProc::read(nullptr, &process, &isError, -1, path.c_str(), buffer,
                                   sizeof buffer, 0, nullptr),
                  EIO)
            << c.name;
        EXPECT_TRUE(isError) << c.name;
    }
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>&,
                     RemoteProcReply* reply) {
        // One byte more than the ten that were offered. A caller that trusted it would move on
        // past the end of its own data.
        reply->result = 11;
        return true;
    };
    ProcessInformation process = owner();
    bool isError = false;
    EXPECT_EQ(remoteProc::write(nullptr, &process, &isError, path.c_str(), "0123456789", 10, 0),
              EIO);
    EXPECT_TRUE(isError);
}

TEST_F(OtherProcess, ListingsAreAskedAgainWithTwiceTheBlock)
{
    putString(kPath, childPath);
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>& block,
                     RemoteProcReply* reply) {
        ProcGetdents64Request request;
        request.readFromPacket(block.data(), block.size());
        // Answers as the kernel does when the buffer is too small for an entry. The requester has
        // to take this EINVAL as a reason to ask again, not as the final result: 4096 is refused,
        // 8192 is accepted, and the program sees one successful listing.
        if (request.blockSize < 8192) {
            reply->failed = true;
            reply->result = EINVAL;
            return true;
        }
        uint8_t record[32];
        statusDirectoryRecord(record);
        reply->setData(record, sizeof record);
        reply->result = int32_t(sizeof record);
        return true;
    };
    Answer listed = call(220, SyscallHandler::getdents64, {uint32_t(opened.value), kBuffer, 4096});
    ASSERT_FALSE(listed.isError) << listed.value;
    EXPECT_GT(listed.value, 0);
    std::vector<uint32_t> sizes;
    for (const auto& block : peer.blocks) {
        ProcGetdents64Request request;
        request.readFromPacket(block.data(), block.size());
        sizes.push_back(request.blockSize);
        EXPECT_EQ(std::string(request.path), childPath);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{4096, 8192}));
}

TEST_F(OtherProcess, TheExecutableRequestIsTheRecordAlone)
{
    peer.answer = [this](const ProcRequestRecord& record, const std::vector<uint8_t>&,
                         RemoteProcReply* reply) {
        EXPECT_EQ(record.kind, uint32_t(PROC_REQ_EXE_PATH));
        std::string path = world.host("home/x");
        // The length includes the terminating zero byte, since the receiver treats the data as a
        // zero-terminated path.
        reply->setData(path.c_str(), path.size() + 1);
        return true;
    };
    ProcessInformation process = owner();
    char out[4096];
    // linkTarget returns 0 on success and leaves the target in out. The empty path passed here
    // must not reach the peer: the block stays completely empty, without even a zero byte for the
    // path.
    ASSERT_EQ(remoteProc::linkTarget(nullptr, &process, PROC_REQ_EXE_PATH, "", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), world.host("home/x"));
    ASSERT_EQ(peer.blocks.size(), 1u);
    EXPECT_TRUE(peer.blocks[0].empty());
}

TEST_F(OtherProcess, ATenByteWriteCarriesTenBytes)
{
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>&,
                     RemoteProcReply* reply) {
        reply->result = 10;
        return true;
    };
    const uint8_t data[10] = {1, 0, 0, 2, 0, 0, 0, 3, 0, 0};
    ProcessInformation process = owner();
    bool isError = false;
    std::string path = childPath + "/attr/exec";
    EXPECT_EQ(remoteProc::write(nullptr, &process, &isError, path.c_str(), data, 10, 0), 10);
    ASSERT_EQ(peer.blocks.size(), 1u);
    ProcWriteRequest decoded;
    decoded.readFromPacket(peer.blocks[0].data(), peer.blocks[0].size());
    ASSERT_TRUE(decoded.isComplete());
    EXPECT_EQ(decoded.count, 10u);
    // The path and its zero byte, 16 bytes for count and offset, and exactly the ten data bytes,
    // of which the last two are zeros that must not be lost.
    EXPECT_EQ(peer.blocks[0].size(), path.size() + 1 + 16 + 10);
    EXPECT_EQ(memcmp(decoded.data, data, 10), 0);
    // No reply: EBADF.
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>&, RemoteProcReply*) {
        return false;
    };
    isError = false;
    EXPECT_EQ(remoteProc::write(nullptr, &process, &isError, path.c_str(), data, 10, 0), EBADF);
    EXPECT_TRUE(isError);
}

// A second translator with another world root names its own world's paths: nothing outside
// this process's world is reached through them.
TEST_F(OtherProcess, PathsFromAnotherWorldAreNotFollowed)
{
    world.mkdirs("etc");
    world.file("etc/passwd", "world-passwd\n");
    const std::string otherWorld = world.outside();
    // A world whose root begins with this one's text lies beside it, not in it.
    const std::string siblingWorld = world.world() + "2";
    ::mkdir(siblingWorld.c_str(), 0755);
    ::mkdir((siblingWorld + "/etc").c_str(), 0755);
    ::close(::open((siblingWorld + "/x").c_str(), O_CREAT | O_WRONLY, 0644));
    ::close(::open((siblingWorld + "/etc/passwd").c_str(), O_CREAT | O_WRONLY, 0644));
    // The answers cover files and directories outside, the host's root, and a path that starts
    // inside the world but climbs out with "..". Several of the targets are created for real, so
    // that an open of them would succeed if the answer were followed.
    const std::vector<std::string> answers = {otherWorld + "/x", "/etc/passwd", "/",
                                              world.base(), world.world() + "/../outside",
                                              siblingWorld, siblingWorld + "/x"};
    ::close(::open((otherWorld + "/x").c_str(), O_CREAT | O_WRONLY, 0644));
    // The file's time of change is taken before the attempts and compared at the end, to show that
    // none of them wrote to the file outside.
    struct stat marker;
    ASSERT_EQ(::stat((otherWorld + "/x").c_str(), &marker), 0);
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        peer.answer = [&answer](const ProcRequestRecord&, const std::vector<uint8_t>&,
                                RemoteProcReply* reply) {
            reply->setData(answer.c_str(), answer.size() + 1);
            return true;
        };
        // The first two names pass through the link to something below it, the other three open
        // the link's own target. Both ways use the path the peer supplied.
        for (const std::string link : {"/root/etc/passwd", "/cwd/x", "/exe", "/root", "/cwd"}) {
            putString(kPath, childPath + link);
            Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
            EXPECT_TRUE(opened.isError) << link;
            if (!opened.isError)
                call(6, SyscallHandler::close, {uint32_t(opened.value)});
        }
        for (const std::string entry : {"/cwd/new", "/root/new"}) {
            putString(kPath, childPath + entry);
            Answer made = call(39, SyscallHandler::mkdir, {kPath, 0755});
            EXPECT_TRUE(made.isError) << entry;
            // Creating something must fail with exactly EACCES, while for the opens above an error
            // of whatever kind is enough.
            EXPECT_EQ(made.value, EACCES) << entry;
        }
    }
    // Opening through another process's descriptors is refused outright.
    putString(kPath, childPath + "/fd/0");
    Answer descriptor = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    EXPECT_TRUE(descriptor.isError);
    EXPECT_EQ(descriptor.value, EACCES);
    struct stat after;
    ASSERT_EQ(::stat((otherWorld + "/x").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, marker.st_mtime);
}

TEST_F(OtherProcess, AProcessThatNeverAnswersGivesItsFailureValues)
{
    peer.answer = [](const ProcRequestRecord&, const std::vector<uint8_t>&,
                     RemoteProcReply* reply) {
        reply->peerState = 'S';
        return false;
    };
    putString(kPath, childPath + "/status");
    Answer stat = call(195, SyscallHandler::stat64, {kPath, kBuffer});
    EXPECT_TRUE(stat.isError);
    // The same silence has two outcomes: the stat64 of an entry reports that it does not exist,
    // and the open through the peer's root link is denied.
    EXPECT_EQ(stat.value, ENOENT);
    putString(kPath, childPath + "/root/etc");
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    EXPECT_TRUE(opened.isError);
    EXPECT_EQ(opened.value, EACCES);
}

// A process that no translator runs (a host program started outside the world) has no
// translator's traces to hide: its entries are the host's, as pid 1's are.
TEST_F(OtherProcess, AHostProcessShowsTheHostsEntry)
{
    peer.translated = false;
    putString(kPath, childPath + "/status");
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    Answer got = call(3, SyscallHandler::read, {uint32_t(opened.value), kBuffer, 64});
    ASSERT_FALSE(got.isError) << got.value;
    const std::string shown = loadBytes(kBuffer, uint32_t(got.value));
    std::ifstream host(childPath + "/status");
    std::string firstLine;
    std::getline(host, firstLine);
    // The first line alone is compared, because later lines of a status file, such as counters,
    // can change between the two reads.
    EXPECT_EQ(shown.substr(0, shown.find('\n')), firstLine);
    EXPECT_EQ(shown.find("[unknown]"), std::string::npos);
    // The entry was read from the host directly: the peer was not asked even once.
    EXPECT_TRUE(peer.records.empty());
    call(6, SyscallHandler::close, {uint32_t(opened.value)});
}

TEST_F(OtherProcess, AReapedProcessIsGone)
{
    putString(kPath, childPath);
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    ::close(gate[1]);
    // Closing the write end lets the child's read return, and it exits. The -1 marks the
    // descriptor as closed.
    gate[1] = -1;
    int status;
    // The child has to be reaped first, since a zombie still has its directory under /proc and the
    // stat64 below would find it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    Answer stat = call(195, SyscallHandler::stat64, {kPath, kBuffer});
    EXPECT_TRUE(stat.isError);
    EXPECT_EQ(stat.value, ENOENT);
    // A descriptor opened while the process lived still describes its directory.
    Answer described = call(197, SyscallHandler::fstat64, {uint32_t(opened.value), kBuffer});
    EXPECT_FALSE(described.isError) << described.value;
    // The mode is read from byte 16 of the record that fstat64 wrote into the program's memory.
    EXPECT_TRUE(S_ISDIR(load32(kBuffer + 16))) << std::hex << load32(kBuffer + 16);
    EXPECT_TRUE(peer.records.empty());
    // Tells TearDown that there is no child left to signal or wait for; the kernel may already
    // have given the old pid to another process.
    child = -1;
}

} // namespace
