// fcntl and fcntl64 through their handlers: status flags both ways, lock records of both widths
// against a lock that another process holds, signal numbers, restarts and whole-record checks.
#include "FileCallFixture.h"

#include "fuse/syscalls-Slinux/DescriptorOpening.h"


#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

namespace {

// i386 numbers of the subject's side.
constexpr uint32_t kSubjectNonblock = 04000;
constexpr uint32_t kSubjectAppend = 02000;
// The same number as the host kernel's large-file bit below. Passed through unconverted, a large
// file would look to the subject like one opened with O_DIRECTORY.
constexpr uint32_t kSubjectDirectory = 0200000;
// On PowerPC 040000 is O_DIRECTORY, so this bit has to be moved in both directions as well.
constexpr uint32_t kSubjectDirect = 040000;
constexpr uint32_t kSubjectNofollow = 0400000;
constexpr uint32_t kSubjectLargefile = 0100000;
constexpr uint32_t kSubjectNoatime = 01000000;
constexpr uint32_t kSubjectAsync = 020000;

// The 64-bit kernel marks every open file large; glibc's O_LARGEFILE is 0 on 64-bit PowerPC.
constexpr uint32_t kKernelLargefile = 0200000;

TEST(StatusFlags, HostFlagsComeBackInTheX86Numbering)
{
    // Each pair is tested from host to subject and, where the subject's side is not 0, back again.
    // Close-on-exec belongs to the descriptor and not to the status flags, so it turns into 0.
    struct Case {
        uint32_t host;
        uint32_t subject;
    } cases[] = {
        {O_DIRECTORY, kSubjectDirectory}, {O_NOFOLLOW, kSubjectNofollow},
        {O_DIRECT, kSubjectDirect},       {kKernelLargefile, kSubjectLargefile},
        {O_NOATIME, kSubjectNoatime},     {O_NONBLOCK, kSubjectNonblock},
        {O_APPEND, kSubjectAppend},       {O_ASYNC, kSubjectAsync},
        {O_RDWR, 02},                     {O_CLOEXEC, 0},
        {O_PATH, O_PATH},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(subjectOpenFlags(c.host), c.subject) << std::oct << c.host;
        // A 0 on the subject's side has lost the host flag, so there is nothing to convert back.
        if (c.subject != 0) {
            EXPECT_EQ(uint32_t(hostOpenFlags(c.subject)), c.host) << std::oct << c.subject;
        }
    }
}

// Holds one open file of ten bytes and, on request, a second process with a lock on it. The second
// process is needed because record locks belong to a process and never conflict with its own.
class Fcntl : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        world.file("data", "0123456789");
        putString(kPath, "/data");
        // Opened for reading and writing, since a write lock needs a writable descriptor and a
        // read lock a readable one.
        Answer opened = call(5, SyscallHandler::open, {kPath, 02, 0});
        ASSERT_FALSE(opened.isError);
        fd = uint32_t(opened.value);
    }
    void TearDown() override
    {
        // The holder goes first, so that no child still has the file open when the descriptors and
        // pages are torn down.
        releaseHolder();
        tearDown();
    }

    Answer fcntl(uint32_t cmd, uint32_t arg) { return call(55, SyscallHandler::fcntl, {fd, cmd, arg}); }
    Answer fcntl64(uint32_t cmd, uint32_t arg)
    {
        return call(221, SyscallHandler::fcntl64, {fd, cmd, arg});
    }

    // Another process write-locks bytes [start, start + length) of the file and keeps the lock
    // until the test ends.
    void holdLock(off_t start, off_t length)
    {
        // Two pipes keep the processes in step: over ready the child reports whether it has the
        // lock, and on release it sleeps until the parent closes its end.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(release), 0);
        const std::string path = world.host("data");
        holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // The child opens the file itself and takes the lock as a process of its own. It has
            // already closed its copy of the write end of release; with that still open its read
            // would never see the end of the pipe.
            int own = ::open(path.c_str(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            char byte = ::fcntl(own, F_SETLK, &lock) == 0 ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0)
                _exit(1);
            // Leaves without running the parent's exit handlers or the fixture's clean-up, both of
            // which the fork copied.
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release[0] = -1;
        char byte = 0;
        // Waits until the lock is decided. If the child dies early the read returns 0 instead of
        // hanging, because the parent has closed its own write end.
        const ssize_t got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ASSERT_EQ(got, 1);
        ASSERT_EQ(byte, 'y');
    }
    void releaseHolder()
    {
        // Nothing to release if no holder was started or the fork failed.
        if (holder <= 0)
            return;
        ::close(release[1]);
        // Closing the pipe ends the child's read, and its exit drops the lock. Waiting makes sure
        // that this has happened and leaves no zombie.
        waitpid(holder, nullptr, 0);
        holder = 0;
    }

    // Writes the subject's 16-byte lock record: type at 0, whence at 2, start at 4, length at 8
    // and the process at 12. Negative starts are stored in two's complement, so -1 becomes four
    // 0xFF bytes.
    void putLock(uint32_t at, int16_t type, int16_t whence, int32_t start, int32_t length)
    {
        pages.at(at)[0] = uint8_t(type);
        pages.at(at + 1)[0] = uint8_t(uint16_t(type) >> 8);
        pages.at(at + 2)[0] = uint8_t(whence);
        pages.at(at + 3)[0] = 0;
        store32(at + 4, uint32_t(start));
        store32(at + 8, uint32_t(length));
        store32(at + 12, 0);
    }
    void store32(uint32_t at, uint32_t value)
    {
        // Lowest byte first, whatever the host's order: 0x01020304 is stored as 04 03 02 01.
        for (int i = 0; i < 4; ++i)
            pages.at(at + uint32_t(i))[0] = uint8_t(value >> (8 * i));
    }
    void fillBytes(uint32_t at, uint32_t count, uint8_t value)
    {
        for (uint32_t i = 0; i < count; ++i)
            pages.at(at + i)[0] = value;
    }

    uint32_t fd = 0;
    pid_t holder = 0;
    int release[2] = {-1, -1};
};

TEST_F(Fcntl, StatusFlagsReachTheHostAndComeBack)
{
    const struct {
        uint32_t subject;
        int host;
    } settable[] = {{kSubjectNonblock, O_NONBLOCK}, {kSubjectAppend, O_APPEND},
                    {kSubjectNoatime, O_NOATIME}};
    // Setting status flags replaces the ones set before. Comparing under the mask of all three
    // therefore also shows that the flag of the previous round is gone.
    for (const auto& flag : settable) {
        Answer set = fcntl(4, flag.subject);
        ASSERT_FALSE(set.isError) << set.value;
        const int host = ::fcntl(int(fd), F_GETFL);
        EXPECT_EQ(host & (O_NONBLOCK | O_APPEND | O_NOATIME), flag.host) << std::oct << flag.subject;
        Answer got = fcntl(3, 0);
        EXPECT_EQ(uint32_t(got.value) & (kSubjectNonblock | kSubjectAppend | kSubjectNoatime),
                  flag.subject);
        // The access mode is not changed by setting flags and must still read as 2, read and
        // write.
        EXPECT_EQ(uint32_t(got.value) & 03, 02u);
    }
    world.mkdirs("dir");
    putString(kPath, "/dir");
    Answer dir = call(5, SyscallHandler::open, {kPath, kSubjectDirectory, 0});
    ASSERT_FALSE(dir.isError);
    Answer dirFlags = call(55, SyscallHandler::fcntl, {uint32_t(dir.value), 3, 0});
    EXPECT_EQ(uint32_t(dirFlags.value) & kSubjectDirectory, kSubjectDirectory);
    // The host's O_DIRECTORY has the number of the subject's O_DIRECT, so a flag word passed on
    // unconverted would be caught here.
    EXPECT_EQ(uint32_t(dirFlags.value) & kSubjectDirect, 0u);
    Answer closed = call(55, SyscallHandler::fcntl, {200, 3, 0});
    EXPECT_TRUE(closed.isError);
    EXPECT_EQ(closed.value, EBADF);
}

TEST_F(Fcntl, GetLockWidensTheStartAndWritesBackSixteenBytes)
{
    holdLock(9, 1);
    fillBytes(kBuffer, 32, 0xAA);
    putLock(kBuffer, F_WRLCK, SEEK_END, -1, 1);  // the last byte, as -1 from the end
    // The 32-bit -1 must be widened with its sign. As 4294967295 it would point far past the ten
    // bytes and find no conflict with the lock on byte 9.
    Answer got = fcntl(5, kBuffer);
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(load16(kBuffer), uint16_t(F_WRLCK));
    EXPECT_EQ(load16(kBuffer + 2), uint16_t(SEEK_SET));
    EXPECT_EQ(load32(kBuffer + 4), 9u);
    EXPECT_EQ(load32(kBuffer + 8), 1u);
    EXPECT_EQ(load32(kBuffer + 12), uint32_t(holder));
    // The record ends at 16 bytes; a wide 24-byte answer would run over this word.
    EXPECT_EQ(load32(kBuffer + 16), 0xAAAAAAAAu);
}

TEST_F(Fcntl, WideGetLockWritesBackTwentyFourBytes)
{
    holdLock(3, 4);
    fillBytes(kBuffer, 32, 0xAA);
    // A read lock is enough for the probe, since it conflicts with the holder's write lock. In the
    // wide record start lies at 4, length at 12 and the process at 20, as i386 aligns 64-bit
    // fields to four bytes.
    putLock(kBuffer, F_RDLCK, SEEK_SET, 0, 0);
    store32(kBuffer + 4, 0);
    store32(kBuffer + 8, 0);  // start 0 (64-bit)
    store32(kBuffer + 12, 0);
    store32(kBuffer + 16, 0);  // length 0: to the end
    store32(kBuffer + 20, 0);
    Answer got = fcntl64(12, kBuffer);
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(load16(kBuffer), uint16_t(F_WRLCK));
    EXPECT_EQ(load64(kBuffer + 4), 3u);
    EXPECT_EQ(load64(kBuffer + 12), 4u);
    EXPECT_EQ(load32(kBuffer + 20), uint32_t(holder));
    EXPECT_EQ(load32(kBuffer + 24), 0xAAAAAAAAu);
    // An x86-64 kernel serves the narrow call as fcntl64: command 12 there is the same.
    putLock(kBuffer, F_RDLCK, SEEK_SET, 0, 0);
    // Clears the previous answer from start, length and process, so that the values read below
    // come from this call.
    for (uint32_t word = 4; word < 24; word += 4)
        store32(kBuffer + word, 0);
    Answer narrow = fcntl(12, kBuffer);
    ASSERT_FALSE(narrow.isError) << narrow.value;
    EXPECT_EQ(load64(kBuffer + 4), 3u);
    EXPECT_EQ(load64(kBuffer + 12), 4u);
}

TEST_F(Fcntl, LocksAreTakenAndSeenByOthers)
{
    putLock(kBuffer, F_WRLCK, SEEK_SET, 2, 3);
    ASSERT_FALSE(fcntl(6, kBuffer).isError);
    // A lock query never reports the asking process's own locks, so a child has to look. It exits
    // with 0 if it sees exactly bytes 2 to 4 locked, with 1 if not and with 2 if the query fails.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int own = ::open(world.host("data").c_str(), O_RDWR);
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_start = 0;
        probe.l_len = 0;
        if (::fcntl(own, F_GETLK, &probe) != 0)
            _exit(2);
        _exit(probe.l_type == F_WRLCK && probe.l_start == 2 && probe.l_len == 3 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Fcntl, AWaitingLockGivesWayToAPendingSignal)
{
    holdLock(0, 0);
    putLock(kBuffer, F_WRLCK, SEEK_SET, 0, 0);
    // Set before the call, because the holder has the whole file and keeps it until the test ends.
    // Without a pending signal the wait would never return.
    main.thread.signalPending = 1;
    Answer waited = fcntl(7, kBuffer);
    EXPECT_TRUE(waited.isError);
    EXPECT_EQ(waited.value, EINTR);
    EXPECT_EQ(main.thread.restartSyscall, 0) << "whether it runs again is the return's choice";
    main.thread.signalPending = 0;
}

TEST_F(Fcntl, LockRecordsAreCheckedWhole)
{
    // Room for 12 of the 16 bytes, and below for 20 of 24: only the process field is missing, yet
    // the whole record is refused.
    const uint32_t lastBytes = pages.unmappedAddress() - 12;
    EXPECT_EQ(fcntl(6, lastBytes).value, EFAULT);
    EXPECT_EQ(fcntl64(13, pages.unmappedAddress() - 20).value, EFAULT);
    EXPECT_EQ(fcntl(5, pages.unmappedAddress()).value, EFAULT);
}

// Any signal up to 64 is taken, as the kernel takes it (0 restores SIGIO); beyond, EINVAL.
TEST_F(Fcntl, NotificationSignals)
{
    EXPECT_EQ(fcntl(10, 65).value, EINVAL);
    EXPECT_EQ(fcntl(10, uint32_t(-1)).value, EINVAL);
    // Signal 40 is a real-time one and must reach the host with the same number, which is checked
    // on the host and through the subject's query.
    Answer realtime = fcntl(10, 40);
    EXPECT_FALSE(realtime.isError) << realtime.value;
    EXPECT_EQ(::fcntl(int(fd), F_GETSIG), 40);
    EXPECT_EQ(fcntl(11, 0).value, 40);
    EXPECT_FALSE(fcntl(10, 29).isError);  // SIGIO
    Answer classic = fcntl(10, 10);
    EXPECT_FALSE(classic.isError) << classic.value;
    EXPECT_EQ(::fcntl(int(fd), F_GETSIG), 10);
    EXPECT_FALSE(fcntl(10, 0).isError);
    EXPECT_EQ(::fcntl(int(fd), F_GETSIG), 0);
}

TEST_F(Fcntl, DuplicatesAndOwners)
{
    Answer dup = fcntl(0, 40);
    ASSERT_FALSE(dup.isError);
    // The 40 is a lower limit and not a wish for that number; the kernel takes the first free
    // descriptor from there on.
    EXPECT_GE(dup.value, 40);
    EXPECT_EQ(::fcntl(dup.value, F_GETFD), 0);
    // The duplicate needs its own slot in the table, or later calls on it would get EBADF and the
    // teardown would not close it.
    EXPECT_NE(entry(dup.value), nullptr);
    Answer cloexec = fcntl(1030, 50);
    ASSERT_FALSE(cloexec.isError);
    EXPECT_GE(cloexec.value, 50);
    EXPECT_EQ(::fcntl(cloexec.value, F_GETFD), FD_CLOEXEC);

    // glibc asks for the owner through F_GETOWN_EX.
    ASSERT_FALSE(fcntl(8, uint32_t(getpid())).isError);
    fillBytes(kBuffer, 8, 0xAA);
    Answer owner = fcntl64(16, kBuffer);
    ASSERT_FALSE(owner.isError) << owner.value;
    EXPECT_EQ(load32(kBuffer), uint32_t(F_OWNER_PID));
    EXPECT_EQ(load32(kBuffer + 4), uint32_t(getpid()));
    // Four of the eight bytes are mapped: the owner type would fit, the process id would not.
    EXPECT_EQ(fcntl64(16, pages.unmappedAddress() - 4).value, EFAULT);
    EXPECT_EQ(fcntl(9, 0).value, getpid());
    EXPECT_EQ(fcntl(1099, 0).value, EINVAL);  // a command the table does not pass on
}

} // namespace
