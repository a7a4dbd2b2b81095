// The running daemon's block cache seen by test clients: it is served, its files are shared
// within one account only, and its cache directory holds no names.
#include "DaemonTestClient.h"

#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/LibraryDescriptor.h"
#include "daemonProtocol/SbcHeader.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <libgen.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Checks the block cache service of a live daemon through real client connections. The fixture
// refuses to start without that daemon and opens one client per test. A shared helper sends a
// request and waits for the reply with the same request ID, leaving the caller to judge the
// reply's code, flag and passed descriptor. The daemon outlives a single run, so library
// descriptors are derived from the clock and version numbers are compared only with each other.
// Steps that need another process or account run in a forked child, which reports through a pipe
// or its exit status.
LibraryDescriptor uniqueLibrary()
{
    // Unique per run, so that the fixture daemon's earlier files never answer.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    LibraryDescriptor d;
    memset(&d, 0, sizeof d);
    d.device = 0x900;
    // Seconds and nanoseconds form one number: 1700000000 s and 5 ns give 1700000000000000005,
    // which fits in 64 bits.
    d.inode = uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
    d.loadAddr = 0x40000000;
    d.size = 0x3000;
    d.setRequiresAllocation(true);
    return d;
}

// Sends one block-cache request and waits for its reply.
bool ask(DaemonTestClient& client, int32_t code, const LibraryDescriptor& d, uint8_t arg56,
         uint64_t arg64, DaemonReply* reply)
{
    // Static, so that the IDs keep rising across the tests of this process (the first is 5001) and
    // a late reply to an earlier request cannot match.
    static uint64_t requestID = 5000;
    DaemonMessageHeader request = client.request(SERVICE_BLOCK_CACHE, code, ++requestID);
    setHeaderArgU8(request, 56, arg56);
    setHeaderArgU64(request, 64, arg64);
    LibraryDescriptorWire wire = LibraryDescriptorWire::from(d, 0);
    if (client.send(request, &wire, sizeof wire) < 0)
        return false;
    // Replies with other IDs are passed over. Each receive gets the full limit again, so such
    // replies lengthen the wait.
    while (client.receive(reply, 10000))
        if (reply->header.requestID == requestID)
            return true;
    return false;
}

// The inode of the library's cache file as a client process of account `uid` (none: this
// process's) reads it: 0 when it gets no descriptor, -1 when the daemon did not answer.
long readInChild(const LibraryDescriptor& d, int uid = -1)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        long inode = -1;
        // The group goes first: once the user ID is given up, the process may no longer change its
        // group. If either call fails, the result stays -1.
        if (uid < 0 || (setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0)) {
            // Opened only after the account switch, so the connection belongs to the child's own
            // pid and account.
            DaemonTestClient client;
            DaemonReply reply;
            if (client.open() && ask(client, CODE_SBC_GET_CACHE_FD, d, 0, 0, &reply)) {
                struct stat status;
                inode = 0;
                if (headerArgU8(reply.header, 56) != 0 && reply.passedDescriptor >= 0)
                    inode = fstat(reply.passedDescriptor, &status) == 0 ? long(status.st_ino) : -1;
            }
        }
        // _exit skips the exit handlers and the stdio buffers that the child copied from the test
        // process.
        _exit(write(pipeEnds[1], &inode, sizeof inode) == sizeof inode ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early gives the read an end of file,
    // hence -1, instead of blocking it forever.
    close(pipeEnds[1]);
    long inode = -1;
    if (read(pipeEnds[0], &inode, sizeof inode) != sizeof inode)
        inode = -1;
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    return inode;
}

std::string cacheDirectory()
{
    // dirname may modify its argument, so it works on a copy. A lock at /run/x/lock gives
    // /run/x/cache.
    char copy[sizeof daemonPaths.lockPath];
    memcpy(copy, daemonPaths.lockPath, sizeof copy);
    return std::string(dirname(copy)) + "/cache";
}

class BlockCacheDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in here makes gtest skip the test body, so the tests can rely on an open
        // client.
        ASSERT_TRUE(makeDaemonPaths());
        ASSERT_GT(runningDaemonPid(), 0) << "the daemon fixture is not running";
        ASSERT_TRUE(client.open());
    }
    DaemonTestClient client;
};

TEST_F(BlockCacheDaemonTest, VersionsComeInTurnWhateverTheLibrary)
{
    DaemonReply reply;
    ASSERT_TRUE(ask(client, CODE_SBC_GET_NEW_VERSION, uniqueLibrary(), 0, 0, &reply));
    ASSERT_EQ(CODE_SBC_GET_NEW_VERSION + 1, reply.header.code);
    // The daemon may have handed out versions before this run, so only the steps from the first
    // answer are checked. Another client asking for versions meanwhile would break the sequence.
    uint32_t first = headerArgU32(reply.header, 56);
    for (uint32_t i = 1; i < 3; i++) {
        ASSERT_TRUE(ask(client, CODE_SBC_GET_NEW_VERSION, uniqueLibrary(), 0, 0, &reply));
        EXPECT_EQ(first + i, headerArgU32(reply.header, 56));
        EXPECT_EQ(1, headerArgU8(reply.header, 60));
    }
}

TEST_F(BlockCacheDaemonTest, AWrittenFileIsSharedWithinTheAccountAndLeavesNoName)
{
    LibraryDescriptor d = uniqueLibrary();
    EXPECT_EQ(0, readInChild(d)) << "never written: flag 0 and no descriptor";
    DaemonReply written;
    // Here 1 at offset 56 asks for writing, and 0x3000 at offset 64 is the size the file must then
    // have.
    ASSERT_TRUE(ask(client, CODE_SBC_GET_CACHE_FD, d, 1, 0x3000, &written));
    ASSERT_EQ(1, headerArgU8(written.header, 56));
    ASSERT_GE(written.passedDescriptor, 0);
    struct stat status;
    ASSERT_EQ(0, fstat(written.passedDescriptor, &status));
    EXPECT_EQ(0x3000, status.st_size);
    EXPECT_EQ(0u, status.st_nlink) << "unlinked once open";
    EXPECT_EQ(long(status.st_ino), readInChild(d)) << "another client of the account";
    // Only root can take on another account, so other runs leave this check out.
    if (geteuid() == 0) {
        EXPECT_EQ(0, readInChild(d, 65534)) << "another account gets no descriptor of it";
    }
    DIR* directory = opendir(cacheDirectory().c_str());
    // If this account cannot open the directory, the check for names is left out.
    if (directory != nullptr) {
        int names = 0;
        while (dirent* entry = readdir(directory))
            names += entry->d_name[0] != '.';
        closedir(directory);
        EXPECT_EQ(0, names) << cacheDirectory();
    }
    close(written.passedDescriptor);
}

TEST_F(BlockCacheDaemonTest, UnknownCodesAreUnanswered)
{
    DaemonMessageHeader request = client.request(SERVICE_BLOCK_CACHE, 7, 4711);
    ASSERT_EQ(88, client.send(request));
    DaemonReply reply;
    EXPECT_FALSE(client.receive(&reply, 1000));
}

TEST_F(BlockCacheDaemonTest, IgnoringTheClientTurnsLaterRequestsInto34)
{
    // In a process of its own: the daemon keeps ignoring the client it records for this pid.
    pid_t child = fork();
    // The exit status tells which step failed: 2 no acknowledgement, 3 a wrong one, 4 no later
    // reply, 5 a later reply with another code or with a descriptor.
    if (child == 0) {
        DaemonTestClient own;
        DaemonReply reply;
        if (!own.open() || !ask(own, CODE_SBC_IGNORE_THIS_CLIENT, uniqueLibrary(), 0, 0, &reply))
            _exit(2);
        if (reply.header.code != CODE_SBC_IGNORE_THIS_CLIENT + 1 || headerArgU8(reply.header, 56) != 1)
            _exit(3);
        if (!ask(own, CODE_SBC_GET_CACHE_FD, uniqueLibrary(), 1, 4096, &reply))
            _exit(4);
        _exit(reply.header.code == CODE_SBC_UNAVAILABLE && reply.passedDescriptor < 0 ? 0 : 5);
    }
    int result = 0;
    waitpid(child, &result, 0);
    EXPECT_TRUE(WIFEXITED(result));
    EXPECT_EQ(0, WEXITSTATUS(result));
}

} // namespace
