// Process, descriptor and string utilities.
#include "FoundationTestSupport.h"
#include "utility/SharedString.h"
#include "utility/Utility.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <sstream>
#include <vector>

// Checks the helpers against what the kernel itself reports: fcntl for descriptors, wait statuses
// for process ends, a pipe for formatted output. Where a helper ends the process, or a check has
// to close standard descriptors, lower limits, change ids or ignore signals, the work runs inside
// EXPECT_EXIT in a child, so the test process keeps its own state. The static functions are the
// bodies of those children and can report only through their exit status, because a failed
// expectation in a child would not reach the parent. The last test follows the share count of a
// string holder through copies, assignments and scope ends.
TEST(UtilityTest, ThreadIdIsTheKernelThreadId)
{
    EXPECT_EQ(Utility::getThreadId(), (int32_t)syscall(SYS_gettid));
}

TEST(UtilityTest, CopyStringBoundedKeepsSizeMinusOneAndReturnsSourceLength)
{
    struct Case {
        const char* source;
        size_t size;
        const char* expected;
    } cases[] = {
        {"abcd", 5, "abcd"},  // size - 1 long: whole
        {"abcde", 5, "abcd"}, // size long: cut
        {"abcdefgh", 5, "abcd"},
        {"", 1, ""},
        {"x", 1, ""},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // The filler makes a stray write visible: the sizes in the table go up to 5, so
        // buffer[c.size] is still inside the 16 bytes and must keep its '#'.
        memset(buffer, '#', sizeof buffer);
        // The result is the full source length even after a cut, so a caller can detect truncation
        // by a result of at least size: "abcdefgh" with size 5 stores "abcd" and returns 8.
        EXPECT_EQ(Utility::copyStringBounded(buffer, c.source, c.size), strlen(c.source));
        EXPECT_STREQ(buffer, c.expected) << c.source << " size " << c.size;
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the destination";
    }
}

// Nothing reads while the helper writes, so the output has to fit into the pipe's buffer; the
// texts here stay near one kilobyte, far below the Linux default.
static std::string formattedThroughPipe(const std::string& text)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Utility::writeFormatted(fds[1], "%s", text.c_str());
    // The write end must be closed before the loop: read returns 0 only when no writer is left,
    // and otherwise the loop would block for good.
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, (size_t)n);
    close(fds[0]);
    return out;
}

TEST(UtilityTest, WriteFormattedCutsAtOneKilobyteWithTruncMarker)
{
    // 1023 characters is the longest text that passes whole; one more brings the marker in.
    std::string exact(1023, 'a');
    EXPECT_EQ(formattedThroughPipe(exact), exact);

    std::string over(1024, 'b');
    std::string out = formattedThroughPipe(over);
    // The marker is part of the 1024 bytes, not added to them: 1016 characters of text plus the 8
    // of "[TRUNC]\n".
    ASSERT_EQ(out.size(), 1024u);
    EXPECT_EQ(out.substr(1016), "[TRUNC]\n");
    EXPECT_EQ(out.substr(0, 1016), std::string(1016, 'b'));

    EXPECT_EQ(formattedThroughPipe(""), "");
}

// Child body. With 0 and 1 both free, the expected result 1 shows that the highest free number
// below the limit is taken. Descriptor 2 must stay open, and the copy must survive an exec, unlike
// the copies of other descriptors.
static void copyStandardErrorBelowTwo()
{
    close(0);
    close(1);
    int fd = Utility::moveFileDescriptorBelow(2, 2);
    bool stillOpen = fcntl(2, F_GETFD) != -1;
    int flags = fcntl(fd, F_GETFD);
    _exit(fd == 1 && stillOpen && (flags & FD_CLOEXEC) == 0 ? 0 : 3);
}

TEST(UtilityTest, MoveFileDescriptorBelowCopiesStandardErrorWithoutClosingIt)
{
    EXPECT_EXIT(copyStandardErrorBelowTwo(), ::testing::ExitedWithCode(0), "");
    // No descriptor number lies below a limit of zero or less, so the answer is -1.
    EXPECT_EQ(Utility::moveFileDescriptorBelow(5, 0), -1);
    EXPECT_EQ(Utility::moveFileDescriptorBelow(5, -3), -1);
    // Descriptor 1 already lies below 4 and comes back unchanged.
    EXPECT_EQ(Utility::moveFileDescriptorBelow(1, 4), 1);
}

TEST(UtilityTest, MoveFileDescriptorBelowMovesAndMarksCloseOnExec)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Number 200 lies above the limit of 150 whatever else the process has open, so a move is
    // forced. The assertion on high catches a descriptor limit too low for this.
    int high = dup2(fd, 200);
    close(fd);
    ASSERT_EQ(high, 200);
    int moved = Utility::moveFileDescriptorBelow(high, 150);
    ASSERT_GE(moved, 0);
    EXPECT_LT(moved, 150);
    EXPECT_EQ(fcntl(high, F_GETFD), -1) << "the old descriptor is closed";
    // dup2 leaves close-on-exec clear on 200, so a set flag on the new number was put there by the
    // move itself.
    EXPECT_EQ(fcntl(moved, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(moved);
}

TEST(UtilityTest, MoveFileDescriptorHighUsesTheHighestFreeDescriptor)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    int moved = Utility::moveFileDescriptorHigh(fd, true);
    // getdtablesize gives the number of descriptors the process may have, so the highest usable
    // number is one less. The check relies on that number being free when the test runs.
    EXPECT_EQ(moved, getdtablesize() - 1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(fcntl(moved, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    close(moved);
}

// Child body, because a lowered hard limit could not be raised again without privilege and would
// hamper the tests that follow.
static void moveHighWithEveryDescriptorOpen()
{
    struct rlimit limit;
    limit.rlim_cur = 16;
    limit.rlim_max = 16;
    setrlimit(RLIMIT_NOFILE, &limit);
    int fd = open("/dev/null", O_RDONLY);
    // The descriptors are left open on purpose: the loop ends when no number below 16 is free and
    // open fails.
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    // On failure the caller still owns the source descriptor, so it must be open after the -1.
    int moved = Utility::moveFileDescriptorHigh(fd, false);
    _exit(moved == -1 && fcntl(fd, F_GETFD) != -1 ? 0 : 3);
}

TEST(UtilityTest, MoveFileDescriptorHighWithEveryDescriptorOpenLeavesItAlone)
{
    EXPECT_EXIT(moveHighWithEveryDescriptorOpen(), ::testing::ExitedWithCode(0), "");
}

TEST(UtilityTest, VacateFileDescriptorKeepsMinusOneAndMovesAboveTwo)
{
    // -1 means that there is no descriptor, and it passes through without an attempt to move it.
    EXPECT_EQ(utility::vacateFileDescriptor(-1), -1);
    int fd = open("/dev/null", O_RDONLY);
    // Only the returned number may be used or closed from here on, since the original one may have
    // been given up.
    int moved = utility::vacateFileDescriptor(fd);
    EXPECT_GT(moved, 2);
    close(moved);
}

TEST(UtilityTest, MarkOpenFileDescriptorsSkipsNumbersAtOrAboveTheLimit)
{
    int low = open("/dev/null", O_RDONLY);
    // Descriptor 60 has a place in the array, byte 7 bit 4, but lies above the limit of 50. A mark
    // beyond the limit would therefore show up in the check below.
    int high = dup2(low, 60);
    int after = open("/dev/null", O_RDONLY);
    ASSERT_EQ(high, 60);
    uint8_t bits[8] = {};
    FileDescriptorBitmap bitmap{64, bits};
    int limit = 50;
    int count = Utility::markOpenFileDescriptors(&bitmap, limit);

    // The expected marks come from asking the kernel about each number in turn, which does not
    // depend on how the helper finds open descriptors.
    int expected = 0;
    for (int fd = 0; fd < limit; ++fd) {
        bool isOpen = fcntl(fd, F_GETFD) != -1;
        // Descriptor n is bit n % 8 of byte n / 8, counted from the lowest bit: descriptor 10 is
        // bit 2 of byte 1.
        bool marked = (bits[fd / 8] >> (fd % 8)) & 1;
        EXPECT_EQ(marked, isOpen) << "descriptor " << fd;
        expected += isOpen ? 1 : 0;
    }
    EXPECT_EQ((bits[60 / 8] >> (60 % 8)) & 1, 0);
    // The listing's own descriptor was counted although its bit is cleared.
    EXPECT_EQ(count, expected + 1);
    close(low);
    close(high);
    close(after);
}

TEST(UtilityTest, MarkedDescriptorWalksFindEveryMarkInOrder)
{
    // Marks at the ends of bytes, beside empty bytes and at the bitmap's first and last bits.
    const int marks[] = {0, 7, 8, 63, 64, 700, 1023};
    uint8_t bits[128] = {};
    FileDescriptorBitmap bitmap{sizeof bits, bits};
    for (int fd : marks)
        bits[fd / 8] |= uint8_t(1u << (fd % 8));

    std::vector<int> upward;
    // The start itself is included in the search, so each step goes on from fd + 1. The limit
    // comes back when no mark is left, and that ends the loop.
    for (int fd = Utility::nextMarkedDescriptor(&bitmap, 0, 1024); fd < 1024;
         fd = Utility::nextMarkedDescriptor(&bitmap, fd + 1, 1024))
        upward.push_back(fd);
    EXPECT_EQ(std::vector<int>(std::begin(marks), std::end(marks)), upward);

    std::vector<int> downward;
    // Walking down, -1 means that no mark is left. After the mark at 0 the next start is -1
    // itself, which must also give a negative answer. Inserting at the front puts the result in
    // ascending order for the comparison.
    for (int fd = Utility::previousMarkedDescriptor(&bitmap, 1023); fd >= 0;
         fd = Utility::previousMarkedDescriptor(&bitmap, fd - 1))
        downward.insert(downward.begin(), fd);
    EXPECT_EQ(upward, downward);

    // The limit ends the walk; a start past a mark skips it; past the bitmap there is none.
    EXPECT_EQ(700, Utility::nextMarkedDescriptor(&bitmap, 65, 701));
    // With no mark from 65 up to 649, the answer is the limit itself and not a descriptor; callers
    // have to compare before using it.
    EXPECT_EQ(650, Utility::nextMarkedDescriptor(&bitmap, 65, 650));
    EXPECT_EQ(64, Utility::previousMarkedDescriptor(&bitmap, 699));
    EXPECT_EQ(4096, Utility::nextMarkedDescriptor(&bitmap, 1024, 4096));
    // A start beyond the 1024 bits is allowed: the numbers above count as unmarked and the search
    // arrives at the last bit.
    EXPECT_EQ(1023, Utility::previousMarkedDescriptor(&bitmap, 5000));
    uint8_t none[16] = {};
    FileDescriptorBitmap empty{sizeof none, none};
    EXPECT_EQ(128, Utility::nextMarkedDescriptor(&empty, 0, 128));
    EXPECT_EQ(-1, Utility::previousMarkedDescriptor(&empty, 127));
}

TEST(UtilityTest, EffectivePermissionBitsForRootAreAlways0777)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    struct stat st = {};
    st.st_uid = 4321;
    st.st_gid = 4321;
    // The mode carries no permission bits and the owner is someone else, so 0777 can come only
    // from the effective user being root.
    st.st_mode = S_IFREG;
    EXPECT_EQ(Utility::effectivePermissionBits(&st), 0777u);
}

static void checkPermissionTriplesAsAnotherUser()
{
    // The order matters: setgroups and setegid need root's rights, which seteuid gives away, so
    // the user id changes last. Exit status 4 tells a failed switch from a wrong mask, which gives
    // 3.
    if (geteuid() == 0) {
        gid_t supplementaryGroups[1] = {7777};
        setgroups(1, supplementaryGroups);
        if (setegid(5000) != 0 || seteuid(5000) != 0)
            _exit(4);
    }
    struct stat own = {};
    own.st_uid = geteuid();
    struct stat group = {};
    group.st_uid = 1;
    group.st_gid = getegid();
    struct stat supplementary = {};
    supplementary.st_uid = 1;
    supplementary.st_gid = 7777;
    struct stat other = {};
    other.st_uid = 1;
    other.st_gid = 1;
    // The modes are all zero, so the masks follow from the ids alone. Owner is tried first, then
    // the effective and supplementary groups, and the last triple is for everyone else.
    bool ok = Utility::effectivePermissionBits(&own) == 0700 &&
              Utility::effectivePermissionBits(&group) == 070 &&
              Utility::effectivePermissionBits(&supplementary) == 070 &&
              Utility::effectivePermissionBits(&other) == 07;
    _exit(ok ? 0 : 3);
}

TEST(UtilityTest, EffectivePermissionBitsPickTheTripleOfTheEffectiveUser)
{
    EXPECT_EXIT(checkPermissionTriplesAsAnotherUser(), ::testing::ExitedWithCode(0), "");
}

TEST(UtilityTest, TerminateProcessEndsWithTheStatus)
{
    EXPECT_EXIT(Utility::terminateProcess(5), ::testing::ExitedWithCode(5), "");
}

// Child body. Ignoring or blocking SIGTERM would each be enough to keep a plain raise from ending
// the process; the helper has to undo both. Reaching _exit(0) means that it returned, which
// KilledBySignal rejects.
static void raiseIgnoredAndBlockedTerm()
{
    signal(SIGTERM, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    Utility::raiseWithDefaultAction(SIGTERM);
    _exit(0);
}

TEST(UtilityTest, RaiseWithDefaultActionKillsEvenWhenBlockedOrIgnored)
{
    EXPECT_EXIT(raiseIgnoredAndBlockedTerm(), ::testing::KilledBySignal(SIGTERM), "");
}

static void raiseTheHighestSignal()
{
    Utility::raiseWithDefaultAction(64);
    _exit(0);
}

// Signal 64 ends an x86 process; a host that keeps it for itself (qemu) cannot deliver it, and
// the process must end all the same rather than run on.
TEST(UtilityTest, RaiseWithDefaultActionEndsTheProcessEvenWhereTheHostKeepsTheSignal)
{
    EXPECT_EXIT(raiseTheHighestSignal(),
                [](int status) {
                    // Either signal passes: 64 where it can be delivered, SIGKILL where the
                    // process had to be ended another way. A normal exit, such as the _exit(0)
                    // after a return, fails.
                    return WIFSIGNALED(status) &&
                           (WTERMSIG(status) == 64 || WTERMSIG(status) == SIGKILL);
                },
                "");
}

// volatile sig_atomic_t is the type that a signal handler may write and the interrupted code may
// then read.
static volatile sig_atomic_t signalSeen = 0;
static void noteSignal(int) { signalSeen = 1; }

TEST(UtilityTest, SignalThreadReachesTheCallingThread)
{
    struct sigaction action = {};
    action.sa_handler = noteSignal;
    struct sigaction old;
    sigaction(SIGUSR2, &action, &old);
    // A thread that sends itself an unblocked signal runs the handler before the call returns, so
    // the flag can be checked without waiting.
    EXPECT_EQ(Utility::signalThread(Utility::getThreadId(), SIGUSR2), 0);
    EXPECT_EQ(signalSeen, 1);
    // The previous action is put back so that later tests in this process do not inherit the
    // handler.
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_LT(Utility::signalThread(-5, SIGUSR2), 0);
}

// A thread id of another process (here a child's, whose only thread id is its pid) is never a
// thread of ours: thread ids are reused once their thread is gone, and the signal must not reach
// whatever carries the id now.
TEST(UtilityTest, SignalThreadNeverReachesAThreadOfAnotherProcess)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has to drop its copy of the write end; with it open, its read would never see
        // the end of the pipe and the parent would wait forever.
        close(ready[1]);
        char byte = 0;
        while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    // Signal 0 delivers nothing and only asks whether the target can be reached. The child is
    // still alive here, held by the pipe, so ESRCH comes from its belonging to another process and
    // not from a dead id.
    EXPECT_EQ(Utility::signalThread(int32_t(child), 0), -long(ESRCH));
    // This releases the child, so it must come before waitpid.
    close(ready[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
}

TEST(UtilityTest, UnsupportedThreadCreationPathsAreFatal)
{
    // EXPECT_EXIT matches its pattern against the child's standard error, so the log has to go
    // there first.
    resetLog(LOG_TO_STDERR);
    EXPECT_EXIT(targetClone(nullptr, nullptr, 0, 0, nullptr), ::testing::ExitedWithCode(1),
                "int targetClone\\(int \\(\\*\\)\\(void\\*\\), void\\*, size_t, int, void\\*\\) "
                "not supported for this OS");
    EXPECT_EXIT(setTLSPointer(0), ::testing::ExitedWithCode(1),
                "bool setTLSPointer\\(uintptr_t\\) not supported for this combination");
    EXPECT_EXIT(obtainTLSPointersToIDs(nullptr, nullptr, false), ::testing::ExitedWithCode(1),
                "not supported for this combination");
}

TEST(SharedStringTest, CopiesShareOneHolderAndTheLastReleaseFreesIt)
{
    SharedString a;
    SharedString::format(&a, "block %d at %s", 7, "0x10");
    EXPECT_STREQ(a.text(), "block 7 at 0x10");
    EXPECT_EQ(a.useCount(), 1u);
    {
        SharedString b(a);
        EXPECT_EQ(a.useCount(), 2u);
        SharedString c;
        c = b;
        EXPECT_EQ(a.useCount(), 3u);
        // Assignment to itself through a reference must neither add a share nor drop one.
        SharedString& alias = c;
        c = alias;
        EXPECT_EQ(a.useCount(), 3u);
        std::ostringstream out;
        out << c;
        EXPECT_EQ(out.str(), "block 7 at 0x10");
    }
    // Leaving the block destroyed b and c, which takes the count from 3 back to 1 while the text
    // stays with a.
    EXPECT_EQ(a.useCount(), 1u);
    SharedString::format(&a, "%s", "");
    EXPECT_STREQ(a.text(), "");
}
