// open, creat, close, dup, dup2, dup3, pipe and pipe2 through their handlers: the host flags, the
// entries they leave, shared entries and the log descriptor.
#include "FileCallFixture.h"

#include "fuse/syscalls-Slinux/DescriptorOpening.h"

#include "errorManager/tamber/LogFileHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Runs the handlers that make and close descriptors through the fixture's call() and checks each
// outcome twice: in the subject's descriptor table through entry(), and on the real host
// descriptor through fcntl, fstat or read. Paths are written into subject memory at kPath first,
// because the handlers take addresses and not host strings. An Answer holds the result in value,
// or the error number there when isError is set. Both fixture classes wrap every test in setUp and
// tearDown; PipeCalls also repeats its tests for two setUp arguments.
class DescriptorCalls : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override { setUp(0); }
    void TearDown() override { tearDown(); }

    Answer open(const std::string& path, uint32_t flags, uint32_t mode = 0644)
    {
        putString(kPath, path);
        return call(5, SyscallHandler::open, {kPath, flags, mode});
    }
    Answer close(int fd) { return call(6, SyscallHandler::close, {uint32_t(fd)}); }
};

// The first four rows permute the same four bits, so an unconverted flag would not fail but ask
// for something else: 0200000 is O_DIRECTORY to the subject and O_LARGEFILE to the host. The row
// of low flags, O_CLOEXEC and the others below it keep their value, except bits that are no flag
// on either side, which must be dropped.
TEST(OpenFlags, SubjectFlagsReachTheHostInItsNumbering)
{
    struct Case {
        uint32_t subject;
        int host;
    } cases[] = {
        {0200000, 040000},        // O_DIRECTORY
        {0100000, 0200000},       // O_LARGEFILE
        {040000, 0400000},        // O_DIRECT
        {0400000, 0100000},       // O_NOFOLLOW
        {02000000, 02000000},     // O_CLOEXEC is kept
        {01000000, 01000000},     // O_NOATIME
        {02 | 0100 | 0200 | 01000 | 02000 | 04000, 02 | 0100 | 0200 | 01000 | 02000 | 04000},
        {04 | 010 | 020 | 040, 0},          // no flag of either
        {010000000, 010000000},             // O_PATH
        {04000000, 04000000},               // __O_SYNC
        {020000000, 020000000},             // __O_TMPFILE
    };
    // Printed in octal so that a failure shows the flag as the table writes it.
    for (const Case& c : cases)
        EXPECT_EQ(hostOpenFlags(c.subject), c.host) << std::oct << c.subject;
}

TEST_F(DescriptorCalls, OpenRecordsAnEntryWithTheJailedPathWithoutTrailingSlashes)
{
    world.mkdirs("a/b");
    Answer fd = open("/a/b//", 0200000);  // O_DIRECTORY
    ASSERT_FALSE(fd.isError) << fd.value;
    // Stops the test here if there is no entry, since the next lines dereference it.
    ASSERT_NE(entry(fd.value), nullptr);
    EXPECT_EQ(entry(fd.value)->type, 0);
    // The subject's "/a/b//" is recorded as the host path of a/b under the world, with both
    // trailing slashes gone.
    EXPECT_STREQ(entry(fd.value)->hostPath, world.host("a/b").c_str());
    EXPECT_NE(entry(fd.value)->fileSystemMagic, 0u);
    EXPECT_EQ(entry(fd.value)->referenceCount, 1u);
}

TEST_F(DescriptorCalls, CloseOnExecIsHonoured)
{
    world.file("f");
    Answer plain = open("/f", 0);
    Answer closing = open("/f", 02000000);
    ASSERT_FALSE(plain.isError);
    ASSERT_FALSE(closing.isError);
    // Close-on-exec belongs to the descriptor and not to the open file, so it is read with
    // F_GETFD; F_GETFL would not show it.
    EXPECT_EQ(fcntl(plain.value, F_GETFD), 0);
    EXPECT_EQ(fcntl(closing.value, F_GETFD), FD_CLOEXEC);
}

// Ordinary files stand in for the devices, so a read-write open would succeed on them and F_GETFL
// shows whether the handler narrowed the mode.
TEST_F(DescriptorCalls, TheSoundDeviceOpensWriteOnly)
{
    world.mkdirs("dev");
    world.file("dev/dsp");
    world.file("dev/dsp1");
    for (const char* path : {"/dev/dsp", "/dev/dsp1"}) {
        // O_RDWR may be the host's macro because 02 is the same in both numberings; flags that
        // differ, such as O_DIRECTORY, are written in the subject's octal.
        Answer fd = open(path, O_RDWR);
        ASSERT_FALSE(fd.isError) << path;
        EXPECT_EQ(fcntl(fd.value, F_GETFL) & O_ACCMODE, O_WRONLY) << path;
    }
    // Named through another path it is left as it is.
    Answer other = open("/dev/../dev/dsp", O_RDWR);
    // The narrowing goes by the path as the subject spelled it: this path resolves to the same
    // dev/dsp but keeps O_RDWR.
    ASSERT_FALSE(other.isError);
    EXPECT_EQ(fcntl(other.value, F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(DescriptorCalls, ExclusiveCreateOnADanglingLinkDoesNotFollowIt)
{
    world.link("dangling", "/nowhere");
    // O_CREAT alone would follow the link and create its target. With O_EXCL the link itself
    // counts as an existing name, hence EEXIST.
    Answer fd = open("/dangling", O_CREAT | O_EXCL | O_WRONLY);
    EXPECT_TRUE(fd.isError);
    EXPECT_EQ(fd.value, EEXIST);
    struct stat st;
    // lstat must fail: the link's target was not created inside the world either.
    EXPECT_NE(lstat(world.host("nowhere").c_str(), &st), 0);
}

TEST_F(DescriptorCalls, NoFollowOpensTheHostFileAnEscapeSymlinkStandsFor)
{
    // Builds, inside the world, the parent of the host's outside path, then a link at that path
    // pointing to the real outside directory. The subject's open of that path therefore meets a
    // symlink, although it names what should look like a plain directory.
    world.mkdirs(world.world() + world.base());
    world.link(world.world() + world.outside(), world.outside());
    Answer fd = open(world.outside(), 0200000 | 0400000);  // O_DIRECTORY | O_NOFOLLOW
    ASSERT_FALSE(fd.isError) << fd.value;
    struct stat opened;
    struct stat target;
    ASSERT_EQ(::fstat(fd.value, &opened), 0);
    ASSERT_EQ(::stat(world.outside().c_str(), &target), 0);
    // The same inode number shows that the descriptor is for the outside directory and not for the
    // link, despite O_NOFOLLOW.
    EXPECT_EQ(opened.st_ino, target.st_ino);
    // An ordinary link is not followed.
    world.file("plain");
    world.link("ordinary", "/plain");
    // The exception is limited to such links: a link from one world path to another still gives
    // ELOOP.
    Answer link = open("/ordinary", 0400000);
    EXPECT_TRUE(link.isError);
    EXPECT_EQ(link.value, ELOOP);
}

TEST_F(DescriptorCalls, CreatMakesAPlainEntry)
{
    putString(kPath, "/made");
    Answer fd = call(8, SyscallHandler::creat, {kPath, 0600});
    ASSERT_FALSE(fd.isError) << fd.value;
    ASSERT_NE(entry(fd.value), nullptr);
    EXPECT_EQ(entry(fd.value)->type, 0);
    // Unlike open, which records a nonzero magic, creat leaves this field at 0.
    EXPECT_EQ(entry(fd.value)->fileSystemMagic, 0u);
    EXPECT_STREQ(entry(fd.value)->hostPath, world.host("made").c_str());
    EXPECT_EQ(fcntl(fd.value, F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST_F(DescriptorCalls, BadPathsAreRefused)
{
    // The very first byte of the path cannot be read, so the answer is EFAULT before any name is
    // looked at.
    Answer unmapped = call(5, SyscallHandler::open, {pages.unmappedAddress(), 0, 0});
    EXPECT_TRUE(unmapped.isError);
    EXPECT_EQ(unmapped.value, EFAULT);
    // No NUL in 4097 bytes.
    putString(kPath, std::string(5000, 'a'));
    Answer unterminated = call(5, SyscallHandler::open, {kPath, 0, 0});
    EXPECT_TRUE(unterminated.isError);
    EXPECT_EQ(unterminated.value, ENAMETOOLONG);
    // A string that runs into the unmapped page.
    const SubjectAddress tail = pages.unmappedAddress() - 3;
    // Fills the last three mapped bytes without a NUL. The fourth byte would lie at
    // unmappedAddress(), so the read has to end in EFAULT and not in a shortened name "xxx".
    for (uint32_t i = 0; i < 3; ++i)
        pages.at(tail + i)[0] = 'x';
    Answer runs = call(5, SyscallHandler::open, {tail, 0, 0});
    EXPECT_EQ(runs.value, EFAULT);
    Answer empty = open("", 0);
    EXPECT_EQ(empty.value, ENOENT);
}

TEST_F(DescriptorCalls, DupSharesAndDup2OntoASharedEntryDropsOneReference)
{
    world.file("first");
    world.file("second");
    Answer a = open("/first", 0);
    Answer c = open("/second", 0);
    Answer b = call(41, SyscallHandler::dup, {uint32_t(a.value)});
    ASSERT_FALSE(b.isError);
    // The raw pointer is kept to follow the count. It stays usable while descriptor a holds its
    // reference, and so must not be dereferenced after a is closed below.
    FileDescriptorEntry* shared = entry(a.value);
    EXPECT_EQ(entry(b.value), shared);
    EXPECT_EQ(shared->referenceCount, 2u);

    // Before the call a and b share one entry with count 2. Putting c onto b takes b's reference
    // away, leaving 1, and b joins c's entry, which rises from 1 to 2.
    Answer onto = call(63, SyscallHandler::dup2, {uint32_t(c.value), uint32_t(b.value)});
    ASSERT_FALSE(onto.isError);
    EXPECT_EQ(onto.value, b.value);
    EXPECT_EQ(entry(a.value), shared);
    EXPECT_EQ(shared->referenceCount, 1u);
    EXPECT_EQ(entry(b.value), entry(c.value));
    EXPECT_EQ(entry(c.value)->referenceCount, 2u);

    // Onto itself: nothing changes.
    Answer self = call(63, SyscallHandler::dup2, {uint32_t(a.value), uint32_t(a.value)});
    EXPECT_EQ(self.value, a.value);
    EXPECT_EQ(shared->referenceCount, 1u);

    EXPECT_FALSE(close(a.value).isError);
    // This was the last reference, so both the table slot and the host descriptor have to be gone.
    EXPECT_EQ(entry(a.value), nullptr);
    EXPECT_EQ(fcntl(a.value, F_GETFD), -1);
}

TEST_F(DescriptorCalls, DescriptorsWithoutAnEntryAreBadWithoutAHostCall)
{
    int ends[2];
    // Made directly on the host, so the subject's table has no entry for either end. A close
    // passed on by number alone would shut a descriptor the subject does not own.
    ASSERT_EQ(::pipe(ends), 0);
    Answer closed = close(ends[0]);
    EXPECT_TRUE(closed.isError);
    EXPECT_EQ(closed.value, EBADF);
    EXPECT_EQ(fcntl(ends[0], F_GETFD), 0);  // still open on the host
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST_F(DescriptorCalls, Dup2BeyondTheTable)
{
    world.file("f");
    Answer fd = open("/f", 0);
    // Valid slots run from 0 to capacity - 1, so capacity itself is the first number outside the
    // table. While slots are free the answer is EBADF.
    Answer beyond = call(63, SyscallHandler::dup2, {uint32_t(fd.value), table.capacity});
    EXPECT_EQ(beyond.value, EBADF);
    // Every slot taken: EMFILE.
    std::vector<FileDescriptorEntry*> fillers;
    for (uint32_t slot = 0; slot < table.capacity; ++slot) {
        if (table.entries[slot] == nullptr) {
            // Takes up each empty slot with an entry that has no host descriptor behind it; slots
            // already in use keep their entries.
            table.entries[slot] = FileDescriptorEntry::create(0, nullptr, 0);
            fillers.push_back(table.entries[slot]);
        }
    }
    Answer full = call(63, SyscallHandler::dup2, {uint32_t(fd.value), table.capacity + 5});
    EXPECT_EQ(full.value, EMFILE);
    // The fillers have to leave the table before tearDown. They are matched by pointer, so the
    // entry of the opened file stays where it is.
    for (uint32_t slot = 0; slot < table.capacity; ++slot) {
        for (FileDescriptorEntry* filler : fillers) {
            if (table.entries[slot] == filler) {
                filler->release();
                table.entries[slot] = nullptr;
            }
        }
    }
}

TEST_F(DescriptorCalls, Dup3TakesOnlyCloseOnExecAndNeverItself)
{
    world.file("f");
    Answer fd = open("/f", 0);
    const uint32_t target = 100;
    Answer flagged = call(330, SyscallHandler::dup3, {uint32_t(fd.value), target, 02000000});
    ASSERT_FALSE(flagged.isError);
    // Only the copy gets close-on-exec, while the entry is shared with the source: the flag is the
    // descriptor's, the entry belongs to both.
    EXPECT_EQ(fcntl(int(target), F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(entry(int(target)), entry(fd.value));
    // A flag bit other than close-on-exec is refused with EINVAL.
    EXPECT_EQ(call(330, SyscallHandler::dup3, {uint32_t(fd.value), 101, 1}).value, EINVAL);
    // Equal numbers are an error for dup3, where dup2 simply returns the descriptor.
    EXPECT_EQ(call(330, SyscallHandler::dup3, {uint32_t(fd.value), uint32_t(fd.value), 0}).value,
              EINVAL);
}

TEST_F(DescriptorCalls, CloseAndDup2OntoTheLogDescriptorMoveTheLogFirst)
{
    struct Case {
        bool viaDup2;
    } cases[] = {{false}, {true}};
    // logFileHandler is shared by the whole process, so its descriptor is put back at the end of
    // each round; otherwise later logging would go to a closed file.
    const int saved = logFileHandler.descriptor;
    for (const Case& c : cases) {
        world.file("log");
        int log = ::open(world.host("log").c_str(), O_WRONLY);
        ASSERT_GE(log, 0);
        // Makes a freshly opened file the log, so the subject can then name exactly that number in
        // close or dup2.
        logFileHandler.descriptor = log;
        world.file("other");
        Answer other = open("/other", 0);
        Answer answer = c.viaDup2
                            ? call(63, SyscallHandler::dup2, {uint32_t(other.value), uint32_t(log)})
                            : close(log);
        // The log must have a new number, and the next check shows that this number is open on the
        // host, so logging goes on after the old one is taken.
        EXPECT_NE(logFileHandler.descriptor, log);
        EXPECT_GE(fcntl(logFileHandler.descriptor, F_GETFD), 0);
        if (!c.viaDup2) {
            EXPECT_TRUE(answer.isError);  // the subject's close finds nothing of its own there
        } else {
            // The number is free for the subject once the log has moved, so dup2 succeeds and
            // returns it.
            EXPECT_EQ(answer.value, log);
        }
        ::close(logFileHandler.descriptor);
        ::close(log);
        logFileHandler.descriptor = saved;
    }
}

class PipeCalls : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    void SetUp() override { setUp(GetParam()); }
    void TearDown() override { tearDown(); }
};

TEST_P(PipeCalls, BothEndsAreStoredAndRecordedAsPipes)
{
    Answer made = call(42, SyscallHandler::pipe, {kBuffer});
    ASSERT_FALSE(made.isError) << made.value;
    // The handler stores two 32-bit words, the read end first and the write end 4 bytes later.
    // Sending a byte through them proves both the order and that the ends are connected.
    const int readEnd = int(load32(kBuffer));
    const int writeEnd = int(load32(kBuffer + 4));
    ASSERT_EQ(::write(writeEnd, "z", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(readEnd, &byte, 1), 1);
    EXPECT_EQ(byte, 'z');
    for (int end : {readEnd, writeEnd}) {
        ASSERT_NE(entry(end), nullptr);
        EXPECT_EQ(entry(end)->type, 5);
        // Linux names a pipe this way in the descriptor links under /proc, followed by its inode
        // number.
        EXPECT_NE(strstr(entry(end)->hostPath, "pipe:["), nullptr);
    }
}

TEST_P(PipeCalls, Pipe2FlagsAndBadInput)
{
    // 02000000 is O_CLOEXEC and 04000 is O_NONBLOCK. The first appears under F_GETFD and the
    // second under F_GETFL, so each needs its own query.
    Answer made = call(331, SyscallHandler::pipe2, {kBuffer, 02000000 | 04000});
    ASSERT_FALSE(made.isError);
    const int readEnd = int(load32(kBuffer));
    EXPECT_EQ(fcntl(readEnd, F_GETFD), FD_CLOEXEC);
    EXPECT_NE(fcntl(readEnd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(call(331, SyscallHandler::pipe2, {kBuffer + 8, 1}).value, EINVAL);
    // Only the first descriptor would fit: refused before a pipe is made.
    int before = ::dup(0);
    ::close(before);
    Answer half = call(42, SyscallHandler::pipe, {pages.unmappedAddress() - 4});
    EXPECT_TRUE(half.isError);
    EXPECT_EQ(half.value, EFAULT);
    int after = ::dup(0);
    ::close(after);
    // dup gives the lowest free number. Getting the same one before and after the refused call
    // shows that no pipe end was left open.
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Modes, PipeCalls, ::testing::Values(0u, 3u));

} // namespace
