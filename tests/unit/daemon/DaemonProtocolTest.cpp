// The shared protocol: header layout, credentials, liveness tests and split messages.
#include "DaemonTestSupport.h"

#include "daemonProtocol/DaemonCredentials.h"
#include "daemonProtocol/DaemonMessageHeader.h"
#include "daemonProtocol/DaemonPaths.h"
#include "daemonProtocol/MessagePieces.h"
#include "daemonProtocol/ProcessLiveness.h"
#include "daemonProtocol/ProgramHintKey.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Fixes what both ends of the daemon protocol must agree on: the byte layout of the header, the
// credentials sent beside a message, the socket paths, the tests for a live process and the
// cutting and joining of long messages. Layout and paths are compared with literal values, so a
// change that stays consistent within the code still fails here. The process tests fork children
// and bring them into the wanted state, and such a child reports through its exit status. The
// splitting test passes the output of splitMessage to MessageReassembler in reverse order.
struct FieldPlace {
    const char* name;
    size_t offset;
    size_t expected;
};

TEST(DaemonProtocol, HeaderFieldsLieWhereTheWireFormatPutsThem)
{
    // The offsets also fix the sizes: args runs from 56 to 80 and so holds 24 bytes. Moving a
    // field breaks the exchange with a peer built before the change.
    const FieldPlace fields[] = {
        {"api", offsetof(DaemonMessageHeader, api), 0},
        {"service", offsetof(DaemonMessageHeader, service), 4},
        {"code", offsetof(DaemonMessageHeader, code), 8},
        {"senderPid", offsetof(DaemonMessageHeader, senderPid), 12},
        {"clientIdSeconds", offsetof(DaemonMessageHeader, clientIdSeconds), 16},
        {"clientIdNanoseconds", offsetof(DaemonMessageHeader, clientIdNanoseconds), 24},
        {"requestID", offsetof(DaemonMessageHeader, requestID), 32},
        {"pieceCount", offsetof(DaemonMessageHeader, pieceCount), 40},
        {"pieceIndex", offsetof(DaemonMessageHeader, pieceIndex), 44},
        {"totalSize", offsetof(DaemonMessageHeader, totalSize), 48},
        {"pieceOffset", offsetof(DaemonMessageHeader, pieceOffset), 52},
        {"args", offsetof(DaemonMessageHeader, args), 56},
        {"descriptor", offsetof(DaemonMessageHeader, descriptor), 80},
    };
    for (const FieldPlace& field : fields)
        EXPECT_EQ(field.expected, field.offset) << field.name;
    EXPECT_EQ(88u, sizeof(DaemonMessageHeader));
}

TEST(DaemonProtocol, FieldsAreBigEndianOnTheWire)
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, 5, 57, 0x01020304, 0, 0, 0x1122334455667788ull);
    // The offset counts from the start of the header, not of args, so 64 is the ninth byte of
    // args.
    setHeaderArgI32(header, 64, 0x0a0b0c0d);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&header);
    const uint8_t pid[] = {1, 2, 3, 4};
    const uint8_t request[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const uint8_t count[] = {0x0a, 0x0b, 0x0c, 0x0d};
    EXPECT_EQ(0, memcmp(bytes + 12, pid, 4));
    EXPECT_EQ(0, memcmp(bytes + 32, request, 8));
    EXPECT_EQ(0, memcmp(bytes + 64, count, 4));
    // Read through the field the value is in host order again, although the bytes in memory are
    // big-endian. -1 means that no descriptor is passed.
    EXPECT_EQ(-1, header.descriptor);
    EXPECT_EQ(1u, header.pieceCount);
}

TEST(DaemonProtocol, CredentialsAreFoundAfterAPassedDescriptor)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, pair));
    // Without this on the receiving end, the kernel does not deliver the sender's credentials.
    ASSERT_TRUE(enablePassCredentials(pair[1]));
    char byte = 'x';
    iovec piece = {&byte, 1};
    // The union aligns the byte buffer for the cmsghdr that is written into it.
    union {
        uint8_t bytes[64];
        cmsghdr alignment;
    } control;
    // CMSG_NXTHDR may read the length of the following header, which must be zero and not stack
    // garbage.
    memset(&control, 0, sizeof(control));
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &piece;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    // Has to be set before the CMSG macros are used, since they check against it whether a header
    // fits.
    msg.msg_controllen = CMSG_SPACE(sizeof(int)) + credentialsControlSpace;
    cmsghdr* rights = CMSG_FIRSTHDR(&msg);
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    int passed = pair[0];
    memcpy(CMSG_DATA(rights), &passed, sizeof(int));
    // The credentials go second, so extractCredentials has to step over the descriptor's header to
    // find them.
    buildCredentialsMessage(&msg, CMSG_NXTHDR(&msg, rights), false);
    ASSERT_EQ(1, sendmsg(pair[0], &msg, 0));

    union {
        uint8_t bytes[kReceiveControlSize];
        cmsghdr alignment;
    } received;
    msghdr in;
    memset(&in, 0, sizeof(in));
    in.msg_iov = &piece;
    in.msg_iovlen = 1;
    in.msg_control = received.bytes;
    in.msg_controllen = sizeof(received.bytes);
    ASSERT_EQ(1, recvmsg(pair[1], &in, 0));
    ReceivedCredentials credentials = {};
    ASSERT_TRUE(extractCredentials(&credentials, &in));
    EXPECT_EQ(getpid(), credentials.pid);
    EXPECT_EQ(geteuid(), credentials.uid);
    int extra = -1;
    // The kernel made a new descriptor in this process, which the test now owns and closes. As
    // extra starts at -1, the 0 expected below must have been written by the call.
    int descriptor = takeFirstPassedDescriptor(&in, &extra);
    EXPECT_GE(descriptor, 0);
    EXPECT_EQ(0, extra);
    close(descriptor);
    close(pair[0]);
    close(pair[1]);
}

TEST(DaemonProtocol, NoControlDataHasNoCredentials)
{
    msghdr msg;
    memset(&msg, 0, sizeof(msg));
    ReceivedCredentials credentials = {};
    EXPECT_FALSE(extractCredentials(&credentials, &msg));
    // Eight bytes are fewer than one cmsghdr needs, so no header may be read from them.
    uint8_t tooShort[8] = {};
    msg.msg_control = tooShort;
    msg.msg_controllen = sizeof(tooShort);
    EXPECT_FALSE(extractCredentials(&credentials, &msg));
}

TEST(DaemonProtocol, LiveClientListSkipsHiddenEntriesAndGonePids)
{
    ScratchDirectory scratch;
    ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
    std::string directory = daemonPaths.clientDirectory;
    ASSERT_EQ(0, system(("mkdir -p '" + directory + "'").c_str()));
    int gone = goneProcessPid();
    touchFile(directory + ".hidden");
    touchFile(directory + std::to_string(getpid()));
    touchFile(directory + std::to_string(gone));
    // The argument is the caller's own pid, used as a fallback; it must not turn up when the
    // directory can be read. The caller deletes the list.
    Lite_Array<int32_t>* pids = listLiveClientPids(1);
    ASSERT_EQ(1u, pids->count());
    EXPECT_EQ(getpid(), (*pids)[0]);
    delete pids;
    EXPECT_TRUE(hasClientSocket(getpid()));
    // Its file is there, so the name alone is not enough: the process has to exist too.
    EXPECT_FALSE(hasClientSocket(gone));
}

TEST(DaemonProtocol, UnreadableClientDirectoryListsTheOwnPid)
{
    ScratchDirectory scratch;
    // The directory below this prefix is not created, so listing it fails and the answer is the
    // pid passed in.
    ASSERT_TRUE(makeDaemonPathsUnder((scratch.path() + "/missing").c_str()));
    Lite_Array<int32_t>* pids = listLiveClientPids(4242);
    ASSERT_EQ(1u, pids->count());
    EXPECT_EQ(4242, (*pids)[0]);
    delete pids;
    EXPECT_FALSE(hasClientSocket(getpid()));
}

TEST(DaemonProtocol, ProcessWithoutStatFileCountsAsZombie)
{
    EXPECT_TRUE(isProcessZombie(goneProcessPid()));
    EXPECT_FALSE(isProcessZombie(getpid()));
    EXPECT_TRUE(isProcessGone(goneProcessPid()));
    EXPECT_FALSE(isProcessGone(getpid()));
}

// A process's own name cannot make it look like a zombie: the state is the field after the
// name's last parenthesis, whatever blanks and parentheses the name holds.
TEST(DaemonProtocol, ANameWithBlanksAndParenthesesIsNoState)
{
    // One pipe tells the parent that the name is set, the other holds the child alive until the
    // parent has looked at it.
    int ready[2];
    int finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t child = fork();
    if (child == 0) {
        // The stat line then begins like "123 (x) Z (y) Z) S", where 123 is the pid. A reader that
        // stops at the first closing parenthesis would take Z for the state.
        prctl(PR_SET_NAME, "x) Z (y) Z");
        char c = 0;
        if (write(ready[1], &c, 1) != 1 || read(finish[0], &c, 1) < 0)
            _exit(1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_FALSE(isProcessZombie(child));
    ASSERT_EQ(write(finish[1], &c, 1), 1);
    for (int i = 0; i < 4; i++) {
        close(ready[i % 2]);
        close(finish[i % 2]);
    }
    // Ended but not reaped: a zombie all the same.
    for (int tries = 0; tries < 200 && !isProcessZombie(child); tries++)
        usleep(10000);
    // The loop above allows about two seconds, 200 waits of 10 ms, for the exit to show.
    EXPECT_TRUE(isProcessZombie(child));
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
}

// What an account sees of root's processes with /proc mounted hidepid=2 (in a mount namespace
// of the child's own): nothing. The test process, root's, is still there for it; a reaped
// child of its own is gone.
TEST(DaemonProtocol, AProcessWhoseStatIsHiddenIsNeitherGoneNorAZombie)
{
    if (geteuid() != 0) {
        printf("skipped: needs root for a /proc of its own\n");
        return;
    }
    // Taken before the fork, as getpid in the child would name the child.
    const pid_t watched = getpid();
    pid_t child = fork();
    if (child == 0) {
        // The new namespace and the private mounts come before the /proc mount, or it could spread
        // to the rest of the system. All three need root, so they precede the change of account.
        // Status 77 means that the machine does not allow this setup.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("proc", "/proc", "proc", 0, "hidepid=2") != 0)
            _exit(77);
        // The group goes first, because the right to change it is lost together with the root user
        // id.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", int(watched));
        if (access(path, F_OK) == 0)
            _exit(77);  // not hidden after all
        // Each failed check sets its own bit, so one exit status can report several, such as 3 for
        // the first two.
        int faults = 0;
        if (isProcessZombie(watched))
            faults |= 1;
        if (isProcessGone(watched))
            faults |= 2;
        pid_t zombie = fork();
        if (zombie == 0)
            _exit(0);
        // Once reaped, this child has no stat file either, just like the hidden process. The
        // missing file alone therefore cannot decide, and the two must still be told apart.
        waitpid(zombie, nullptr, 0);
        if (!isProcessZombie(zombie))
            faults |= 8;
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        printf("skipped: no /proc with hidepid here\n");
        return;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken for a zombie, 2: for gone, 8: an end missed";
}

TEST(DaemonProtocol, ClientSocketOfAnotherAccountsProcessCounts)
{
    ScratchDirectory scratch;
    ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
    std::string directory = daemonPaths.clientDirectory;
    ASSERT_EQ(0, system(("mkdir -p '" + directory + "'").c_str()));
    // The child gives up root and must still be able to search the scratch directory.
    chmod(scratch.path().c_str(), 0755);
    touchFile(directory + "1");
    // pid 1 belongs to root: an unprivileged caller's kill(1, 0) fails with EPERM.
    pid_t child = fork();
    if (child == 0) {
        // An ordinary user already gets EPERM from kill on pid 1, so only root has to change its
        // account.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(2);
        _exit(hasClientSocket(1) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(DaemonProtocol, AHintKeyChangesWithEveryFieldOfTheFilesIdentity)
{
    // A file made where a deleted one was often gets its inode: its hints must start afresh.
    struct stat base;
    // Clears the fields that are not set below, so the key cannot depend on stack garbage.
    memset(&base, 0, sizeof base);
    base.st_dev = 0x801;
    base.st_ino = 1234;
    base.st_mtim.tv_sec = 1700000000;
    base.st_mtim.tv_nsec = 5;
    base.st_size = 4096;
    const uint64_t key = programHintKey(base);
    EXPECT_NE(0u, key);
    struct stat other[5];
    for (struct stat& each : other)
        each = base;
    // Each copy differs from the base by one in a single field, so a field left out of the key
    // shows up as an equal key.
    other[0].st_dev++;
    other[1].st_ino++;
    other[2].st_mtim.tv_sec++;
    other[3].st_mtim.tv_nsec++;
    other[4].st_size++;
    for (const struct stat& each : other)
        EXPECT_NE(key, programHintKey(each));
    EXPECT_EQ(key, programHintKey(base)) << "the same file keeps its key";
}

TEST(DaemonProtocol, PathsFitTheSocketAddress)
{
    // With its slash the prefix has 81 characters and the socket path adds 39. The 120 exceed the
    // 108 bytes that sun_path has on Linux.
    std::string longPrefix(80, 'p');
    EXPECT_FALSE(makeDaemonPathsUnder(("/" + longPrefix).c_str()));
    ASSERT_TRUE(makeDaemonPathsUnder("/x"));
    EXPECT_STREQ("/x/var/opt/heliart/daemon/heliart-daemons", daemonPaths.socketPath);
    // Ends in a slash, so a socket path is this text with the pid directly behind it.
    EXPECT_STREQ("/x/var/opt/heliart/daemon/heliart-daemon/", daemonPaths.clientDirectory);
    EXPECT_EQ(strlen(daemonPaths.clientDirectory), daemonPaths.clientDirectoryLength);
    char path[kSocketPathSize];
    ASSERT_TRUE(clientSocketPath(123, path, sizeof(path)));
    EXPECT_STREQ("/x/var/opt/heliart/daemon/heliart-daemon/123", path);
    EXPECT_EQ(123, pidFromSocketName(path, true));
    // Puts the usual paths back, since daemonPaths is shared by the whole process.
    ASSERT_TRUE(makeDaemonPaths());
}

// Keeps copies of a header and its chunk, so the test does not depend on how long the pointers
// given to collect stay valid.
struct Sent {
    DaemonMessageHeader header;
    std::vector<uint8_t> chunk;
};

// The context is the vector that the test passes to splitMessage; a plain function has no other
// way to reach it.
bool collect(void* context, const DaemonMessageHeader& header, const void* chunk, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(chunk);
    static_cast<std::vector<Sent>*>(context)->push_back(
        Sent{header, std::vector<uint8_t>(bytes, bytes + size)});
    return true;
}

TEST(DaemonProtocol, SplitMessageIsReassembledByteForByteInAnyOrder)
{
    // The two lengths add up to 470, and each buffer has its own byte pattern, so swapped or
    // shifted pieces show in the comparison.
    std::vector<uint8_t> first(300), second(170);
    for (size_t i = 0; i < first.size(); i++)
        first[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < second.size(); i++)
        second[i] = static_cast<uint8_t>(i * 13 + 1);
    iovec pieces[2] = {{first.data(), first.size()}, {second.data(), second.size()}};
    DaemonMessageHeader header;
    initialiseMessageHeader(header, 3000, 37, 77, 5, 6, 99);
    EXPECT_TRUE(messageNeedsSplitting(88 + 470, 200));
    EXPECT_FALSE(messageNeedsSplitting(88, 200));
    std::vector<Sent> sent;
    ASSERT_TRUE(splitMessage(header, pieces, 2, 200, collect, &sent));
    // Three pieces of 156 bytes at most, never joining the two payload pieces.
    ASSERT_EQ(3u, sent[0].header.pieceCount);
    // There are more datagrams than the pieceCount of 3. For instance 300 bytes need two chunks of
    // at most 156, and so do 170. A receiver therefore cannot tell from that count alone when the
    // message is complete.
    ASSERT_GE(sent.size(), 4u);
    for (const Sent& s : sent) {
        EXPECT_LE(s.chunk.size(), 156u);
        // The total includes the 88 bytes of the header.
        EXPECT_EQ(88u + 470u, s.header.totalSize);
        EXPECT_EQ(99u, s.header.requestID);
    }
    MessageReassembler reassembler;
    uint8_t* whole = nullptr;
    size_t wholeSize = 0;
    bool owns = false;
    // Testing before the decrement lets the unsigned index run down to 0 and stop there without
    // wrapping round.
    for (size_t n = sent.size(); n-- > 0;) {
        // Gone after each turn, so the reassembler must copy what it holds back.
        std::vector<uint8_t> datagram(88 + sent[n].chunk.size());
        memcpy(datagram.data(), &sent[n].header, 88);
        memcpy(datagram.data() + 88, sent[n].chunk.data(), sent[n].chunk.size());
        MessageReassembler::Result result =
            reassembler.accept(datagram.data(), datagram.size(), &whole, &wholeSize, &owns);
        // Index 0 is delivered last, and nothing before it may complete the message.
        EXPECT_EQ(n == 0 ? MessageReassembler::WHOLE : MessageReassembler::HELD, result);
    }
    // Ownership has passed to the caller, who releases the buffer with free.
    ASSERT_TRUE(owns);
    ASSERT_EQ(88u + 470u, wholeSize);
    EXPECT_EQ(0, memcmp(whole + 88, first.data(), first.size()));
    EXPECT_EQ(0, memcmp(whole + 88 + 300, second.data(), second.size()));
    // The joined message has to look as if it had never been split.
    EXPECT_EQ(1u, reinterpret_cast<DaemonMessageHeader*>(whole)->pieceCount);
    free(whole);
    EXPECT_EQ(0, reassembler.pendingCount());
}

TEST(DaemonProtocol, PieceOutsideItsMessageIsRejected)
{
    DaemonMessageHeader header;
    initialiseMessageHeader(header, 3000, 37, 77, 5, 6, 1);
    header.pieceCount = 2;
    header.totalSize = 100;
    // The datagram carries 10 bytes, which would end at 105 in a message of 100.
    header.pieceOffset = 95;
    std::vector<uint8_t> datagram(88 + 10);
    memcpy(datagram.data(), &header, 88);
    MessageReassembler reassembler;
    uint8_t* whole = nullptr;
    size_t size = 0;
    bool owns = false;
    EXPECT_EQ(MessageReassembler::REJECTED,
              reassembler.accept(datagram.data(), datagram.size(), &whole, &size, &owns));
    // A rejected piece must not leave a half-begun message behind.
    EXPECT_EQ(0, reassembler.pendingCount());
    // Forty bytes do not even hold a header, so the size has to be checked before a field is read.
    EXPECT_EQ(MessageReassembler::REJECTED,
              reassembler.accept(datagram.data(), 40, &whole, &size, &owns));
}

} // namespace
