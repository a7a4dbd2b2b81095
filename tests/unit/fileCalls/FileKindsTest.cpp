// The emulated kinds' getters, the host descriptor operations, the inotify records and the
// eventfd counters.
#include "FileCallFixture.h"

#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux/AnonymousInodeTypes.h"
#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/Slinux/EmulatedFileRegistry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/HostSideFiles.h"
#include "fuse/syscalls-Slinux/NativeFileDescriptor.h"
#include "fuse/syscalls-Slinux/SignalfdRecord.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// Checks how operations are chosen for special descriptors and what they do to the data. A kind's
// getMethod() turns a slot into a function: strict kinds fill empty slots with one that fails,
// lenient kinds return null and leave the call to the host. Some tests call these functions
// directly with a thread and an error flag, others go through the subject's open and close with
// the fixture's table. The record tests compare single bytes at fixed offsets, because the
// subject's layout is little-endian and the host's need not be.
class FileKinds : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override { setUp(0); }
    void TearDown() override { tearDown(); }
};

// An empty slot of a strict kind answers what Linux answers for a file without the operation.
TEST(FileKindGetters, AnEmptySlotOfAStrictKindAnswersLinuxsErrno)
{
    // A row names a kind's getter, a slot the kind does not fill and the expected errno. The errno
    // follows the operation and not the kind: both getdents slots give ENOTDIR and both mmap2
    // slots ENODEV.
    const struct {
        SpecialFileMethod (*getter)(FileSyscallType);
        FileSyscallType slot;
        int error;
    } cases[] = {
        {&ProcKmsgFileDescriptor::getMethod, FILE_SENDFILE, EINVAL},
        {&DevLogFileDescriptor::getMethod, FILE_RENAME, EPERM},
        {&ProcKmsgFileDescriptor::getMethod, FILE_GETDENTS64, ENOTDIR},
        {&ProcFileDescriptor::getMethod, FILE_MMAP2, ENODEV},
        {&ProcMemFileDescriptor::getMethod, FILE_FCHMOD, EPERM},
        {&UtmpFileDescriptor::getMethod, FILE_GETDENTS, ENOTDIR},
        {&ResolvConfFileDescriptor::getMethod, FILE_MMAP2, ENODEV},
    };
    for (const auto& c : cases) {
        SpecialFileMethod method = c.getter(c.slot);
        // A null here would send the call to the host, so a strict kind must return a function
        // even for a slot it does not fill.
        ASSERT_NE(method, nullptr) << c.slot;
        bool isError = false;
        // Every operation takes the thread and the error flag first; the rest is not read.
        SyscallReturn answer = method(nullptr, &isError, -1, 0, 0, 0, 0, 0, 0);
        EXPECT_TRUE(isError) << c.slot;
        EXPECT_EQ(answer, c.error) << c.slot;
    }
}

TEST(FileKindGetters, LenientKindsLeaveEmptySlotsToTheHost)
{
    EXPECT_EQ(InotifyFileDescriptor::getMethod(FILE_CLOSE), nullptr);
    EXPECT_EQ(InvalidFileDescriptor::getMethod(FILE_FSTATFS64), nullptr);
    EXPECT_EQ(DevInitctlFileDescriptor::getMethod(FILE_READ), nullptr);
    // Guards against a getter that returns null for everything, which the three checks above would
    // accept.
    EXPECT_NE(InotifyFileDescriptor::getMethod(FILE_READ), nullptr);
}

TEST(FileKindGetters, FixedFailures)
{
    // These slots are filled with functions that always fail. The same slot can differ by kind, as
    // with mmap on a proc file and fchdir on the utmp file.
    struct Case {
        SpecialFileMethod method;
        int error;
    } cases[] = {
        {InvalidFileDescriptor::getMethod(FILE_READ), EBADF},
        {ResolvConfFileDescriptor::getMethod(FILE_WRITE), EBADF},
        {ResolvConfFileDescriptor::getMethod(FILE_FTRUNCATE), EACCES},
        {ProcFileDescriptor::getMethod(FILE_MMAP), ENODEV},
        {UtmpFileDescriptor::getMethod(FILE_FCHDIR), ENOTDIR},
        {DevLogFileDescriptor::getMethod(FILE_FGETXATTR), EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        // Starts as false for each row, so the flag seen below was set by this call.
        bool isError = false;
        // Every one of these ignores its arguments: the descriptor form is enough.
        SyscallReturn value = asFileOperation<FILE_FCHDIR>(c.method)(nullptr, &isError, 3);
        EXPECT_TRUE(isError);
        EXPECT_EQ(value, c.error);
    }
    bool isError = false;
    // The open form takes a path, flags and a mode, so it needs its own cast; the path plays no
    // part in the refusal.
    EXPECT_EQ(asFileOperation<FILE_OPEN>(DevInitctlFileDescriptor::getMethod(FILE_OPEN))(
                  nullptr, &isError, "/x", 0, 0),
              EPERM);
}

TEST_F(FileKinds, ALenientKindsEmptySlotIsTheHostCall)
{
    const int fd = inotify_init();
    ASSERT_GE(fd, 0);
    // The descriptor came straight from the host, so its entry is made by hand. Type 52 is the
    // inotify kind, whose close slot is empty.
    descriptorEntries::record(&main.thread, fd, 52, nullptr, 0);
    ASSERT_NE(entry(fd), nullptr);
    Answer closed = call(6, SyscallHandler::close, {uint32_t(fd)});
    EXPECT_FALSE(closed.isError) << closed.value;
    // Both halves of the close are checked: the host descriptor is gone, and so is the entry. With
    // a leftover entry the teardown would close the number a second time.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(entry(fd), nullptr);
}

TEST_F(FileKinds, ProcLinksLeadIntoTheWorldNotTheHost)
{
    // The directory exists in the world, but the root link is not created in it; the handler has
    // to supply the answer itself.
    world.mkdirs("proc/self");
    putString(kPath, "/proc/self/root");
    Answer opened = call(5, SyscallHandler::open, {kPath, 0, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    struct stat root;
    struct stat host;
    ASSERT_EQ(::fstat(opened.value, &root), 0);
    ASSERT_EQ(::stat(world.world().c_str(), &host), 0);
    // An inode number is unique only within its device, so both must match to prove that this is
    // the same directory.
    EXPECT_EQ(root.st_ino, host.st_ino);
    EXPECT_EQ(root.st_dev, host.st_dev);
    call(6, SyscallHandler::close, {uint32_t(opened.value)});
}

TEST_F(FileKinds, EtcFilesAreMergedOnlyWhileTheSwitchIsOn)
{
    world.mkdirs("etc");
    world.file("etc/passwd", "root:x:0:0::/:/bin/sh\n");
    putString(kPath, "/etc/passwd");
    // The host side points at an empty directory: the machine's own file is never read.
    hostSideFileRoot = world.outside().c_str();
    const bool saved = FU_MERGE_PASSWD_FILES;
    // The same path is opened twice and only the switch differs, so the difference in type below
    // comes from the switch alone.
    FU_MERGE_PASSWD_FILES = false;
    Answer plain = call(5, SyscallHandler::open, {kPath, 0, 0});
    FU_MERGE_PASSWD_FILES = true;
    // The lookup goes by the host path of the world's file and must find an open method while the
    // switch is on.
    ASSERT_NE(getSpecialFileMethodForPath(FILE_OPEN, world.host("etc/passwd").c_str()), nullptr);
    Answer merged = call(5, SyscallHandler::open, {kPath, 0, 0});
    FU_MERGE_PASSWD_FILES = saved;
    hostSideFileRoot = "";
    ASSERT_FALSE(plain.isError) << plain.value;
    ASSERT_FALSE(merged.isError) << merged.value;
    ASSERT_NE(entry(plain.value), nullptr);
    ASSERT_NE(entry(merged.value), nullptr);
    // Type 0 is an ordinary file. The merged one gets type 57, although both were opened by the
    // same name.
    EXPECT_EQ(entry(plain.value)->type, 0);
    EXPECT_EQ(entry(merged.value)->type, 57);
    char text[5] = {};
    // Four bytes are read into five, so the last one stays zero and ends the string. They come
    // from the world's own file.
    EXPECT_EQ(::read(plain.value, text, 4), 4);
    EXPECT_STREQ(text, "root");
}

TEST_F(FileKinds, UnjailedOperationsActBehindTheWorldRoot)
{
    const std::string outsideFile = world.outside() + "/status";
    ASSERT_EQ(::close(::open(outsideFile.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // The world root followed by the full outside path. No such file exists in the world, so the
    // name means something only once the root is taken off again.
    const std::string jailed = world.world() + outsideFile;
    struct stat host;
    ASSERT_EQ(::stat(outsideFile.c_str(), &host), 0);
    TargetStat64 st;
    bool isError = false;
    // The unjailed form drops the root and finds the outside file, as the equal inode shows. The
    // ordinary form gets the same path and must answer ENOENT.
    NativeFileDescriptor::doStat64Unjailed(&main.thread, &isError, jailed.c_str(), &st);
    ASSERT_FALSE(isError);
    EXPECT_EQ(st.st_ino, host.st_ino);
    EXPECT_EQ(NativeFileDescriptor::doStat64(&main.thread, &isError, jailed.c_str(), &st),
              ENOENT);
}

TEST_F(FileKinds, FcntlDuplicatesShareTheEntryAndUnknownCommandsAreRefused)
{
    world.file("f");
    putString(kPath, "/f");
    Answer fd = call(5, SyscallHandler::open, {kPath, 0, 0});
    bool isError = false;
    // Command 1030 duplicates with close-on-exec and 50 is the lowest number allowed.
    SyscallReturn copy = doNativeFcntl64(&main.thread, &isError, fd.value, 1030, 50);
    ASSERT_FALSE(isError);
    EXPECT_GE(copy, 50);
    EXPECT_EQ(fcntl(copy, F_GETFD), FD_CLOEXEC);
    // The same entry object and not a copy, so what is recorded for one descriptor holds for the
    // other.
    EXPECT_EQ(entry(copy), entry(fd.value));
    for (int command : {10, 12, 1023, 1031, -1}) {
        // Cleared for each command, or the flag left by the previous refusal would hide a missing
        // one.
        isError = false;
        EXPECT_EQ(doNativeFcntl64(&main.thread, &isError, fd.value, command, 0), EINVAL)
            << command;
        EXPECT_TRUE(isError);
    }
    isError = false;
    // Close-on-exec belongs to the single descriptor: the duplicate has it, the original must
    // still answer 0.
    EXPECT_EQ(doNativeFcntl64(&main.thread, &isError, fd.value, 1, 0), 0);  // F_GETFD
}

TEST_F(FileKinds, InotifyEventsAreRewrittenLittleEndianAtTheirOffsets)
{
    const int fd = inotify_init();
    ASSERT_GE(fd, 0);
    // Added before the files are created, or there would be no events to read. Asking for creation
    // alone gives one event per file, since writing and closing are not reported.
    const int watch = inotify_add_watch(fd, world.world().c_str(), IN_CREATE);
    ASSERT_GE(watch, 0);
    world.file("a");
    world.file("b");
    uint8_t buffer[256] = {};
    bool isError = false;
    SyscallReturn got = InotifyFileDescriptor::doRead(&main.thread, &isError, fd, buffer,
                                                      sizeof buffer);
    ASSERT_FALSE(isError);
    // Names up to 15 bytes are padded to 16: the second event starts at 32.
    ASSERT_EQ(got, 64);
    auto little = [&](int offset) {
        return uint32_t(buffer[offset]) | uint32_t(buffer[offset + 1]) << 8 |
               uint32_t(buffer[offset + 2]) << 16 | uint32_t(buffer[offset + 3]) << 24;
    };
    // An event has a 16-byte header with the watch at 0, the mask at 4 and the name length at 12.
    // The second header is found only if the length was read in the host's order before it was
    // rewritten.
    for (int offset : {0, 32}) {
        EXPECT_EQ(little(offset), uint32_t(watch));
        EXPECT_EQ(little(offset + 4), uint32_t(IN_CREATE));
        EXPECT_EQ(little(offset + 12), 16u);
    }
    EXPECT_STREQ(reinterpret_cast<char*>(buffer + 16), "a");
    // The second name starts at 32 + 16 = 48. Names are plain bytes and keep their order.
    EXPECT_STREQ(reinterpret_cast<char*>(buffer + 48), "b");
    ::close(fd);
}

// The counter crosses as eight little-endian bytes each way; fewer than eight are refused.
TEST_F(FileKinds, EventfdCountersCrossLittleEndian)
{
    // Two different low bytes make the order visible: 0x0102 must arrive as 02 01. Without
    // blocking, a counter that is unexpectedly 0 fails the read instead of hanging the test.
    const int fd = eventfd(0x0102, EFD_NONBLOCK);
    ASSERT_GE(fd, 0);
    uint8_t bytes[12] = {};
    bool isError = false;
    // Twelve bytes are offered, but a counter is always eight. The read also resets the counter to
    // 0.
    EXPECT_EQ(EventfdFileDescriptor::doRead(&main.thread, &isError, fd, bytes, sizeof bytes), 8);
    ASSERT_FALSE(isError);
    const uint8_t initial[8] = {0x02, 0x01, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(bytes, initial, sizeof initial), 0);
    const uint8_t three[8] = {3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(EventfdFileDescriptor::doWrite(&main.thread, &isError, fd, three, 8), 8);
    ASSERT_FALSE(isError);
    uint64_t host = 0;
    // Read directly from the host, in its own byte order. Since the counter was 0 before the
    // write, it must hold exactly 3; bytes left unswapped on a big-endian host would give a huge
    // number.
    ASSERT_EQ(read(fd, &host, sizeof host), 8);
    EXPECT_EQ(host, 3u);
    EXPECT_EQ(EventfdFileDescriptor::doRead(&main.thread, &isError, fd, bytes, 7), EINVAL);
    EXPECT_TRUE(isError);
    isError = false;
    // A fresh flag shows that the short write sets the error itself, and that the 7-byte read
    // before it did not lend its own.
    EXPECT_EQ(EventfdFileDescriptor::doWrite(&main.thread, &isError, fd, three, 4), EINVAL);
    EXPECT_TRUE(isError);
    close(fd);
}

// An inherited inotify or eventfd descriptor (at start-up, after exec, or received in a message)
// is classified as the kind that rewrites its bytes, not as a bare anonymous inode.
TEST_F(FileKinds, InheritedAnonymousInodesKeepTheirKinds)
{
    const int counter = eventfd(0, 0);
    const int watches = inotify_init();
    ASSERT_GE(counter, 0);
    ASSERT_GE(watches, 0);
    char name[BaseFuse::kPathBufferSize];
    // Only the host descriptor is given, with no entry from an earlier call, so the kind has to be
    // worked out from what the host says about it.
    EXPECT_EQ(classifyHostDescriptor(counter, name, sizeof name, nullptr), kEventfdDescriptorType);
    EXPECT_EQ(classifyHostDescriptor(watches, name, sizeof name, nullptr), kInotifyDescriptorType);
    EXPECT_NE(EventfdFileDescriptor::getMethod(FILE_READ), nullptr);
    // The kind fills only the slots whose bytes need rewriting; positioned reads are left to the
    // host.
    EXPECT_EQ(EventfdFileDescriptor::getMethod(FILE_PREAD64), nullptr);
    close(counter);
    close(watches);
    sigset_t none;
    // An empty signal set is enough, because the test asks only for the kind and never reads.
    sigemptyset(&none);
    const int signals = signalfd(-1, &none, 0);
    const int timer = timerfd_create(CLOCK_MONOTONIC, 0);
    ASSERT_GE(signals, 0);
    ASSERT_GE(timer, 0);
    EXPECT_EQ(classifyHostDescriptor(signals, name, sizeof name, nullptr), kSignalfdDescriptorType);
    EXPECT_EQ(classifyHostDescriptor(timer, name, sizeof name, nullptr), kTimerfdDescriptorType);
    EXPECT_NE(SignalfdFileDescriptor::getMethod(FILE_READV), nullptr);
    EXPECT_NE(TimerfdFileDescriptor::getMethod(FILE_READ), nullptr);
    close(signals);
    close(timer);
}

// Each field of a host signalfd record lands little-endian at its offset in the subject's;
// the sigval, in the first word of the host's 64-bit one, is both ssi_int and ssi_ptr, and a
// host architecture becomes i386's.
TEST_F(FileKinds, SignalfdRecordsCrossFieldByField)
{
    SignalfdRecord host;
    memset(&host, 0, sizeof host);
    host.signo = 12;
    // Negative fields check that the bit pattern is kept: -3 must arrive as 0xFFFFFFFD.
    host.error = -3;
    host.code = -1;
    host.pid = 0x01020304;
    host.uid = 1000;
    host.fd = 7;
    host.tid = 0x0a0b0c0d;
    host.band = 0x41;
    host.overrun = 2;
    host.trapno = 0;
    host.status = 0x55;
    host.value = 0;  // the host's ssi_int: what qemu-ppc64 leaves there
    // On a big-endian host the first word of the 64-bit field is its high half, hence the shift by
    // 32.
    host.pointer = uint64_t(0x89abcdefu) << 32;
    host.utime = 0x1112131415161718ull;
    host.stime = 0x2122232425262728ull;
    host.address = 0x31323334;
    host.addressLsb = 0x0102;
    host.syscall = 0x33;
    host.callAddress = 0x41424344;
    host.arch = 0x80000015;
    unsigned char subject[128];
    // The filler makes any byte the conversion forgets to write stand out, including the trailing
    // ones expected to be 0.
    memset(subject, 0xee, sizeof subject);
    signalfdRecordToSubject(reinterpret_cast<const unsigned char*>(&host), subject);
    auto little32 = [&](int offset) {
        return uint32_t(subject[offset]) | uint32_t(subject[offset + 1]) << 8 |
               uint32_t(subject[offset + 2]) << 16 | uint32_t(subject[offset + 3]) << 24;
    };
    auto little64 = [&](int offset) {
        return uint64_t(little32(offset)) | uint64_t(little32(offset + 4)) << 32;
    };
    // Offsets are those of the subject's record. The sigval is expected twice, as 32 bits at 44
    // and as 64 bits at 48, where the upper word must be 0 and not a sign extension of 0x89abcdef.
    const struct {
        int offset;
        uint64_t value;
        bool wide;
    } fields[] = {{0, 12, false},          {4, uint32_t(-3), false},  {8, uint32_t(-1), false},
                  {12, 0x01020304, false}, {16, 1000, false},         {20, 7, false},
                  {24, 0x0a0b0c0d, false}, {28, 0x41, false},         {32, 2, false},
                  {36, 0, false},          {40, 0x55, false},         {44, 0x89abcdef, false},
                  {48, 0x89abcdef, true},  {56, 0x1112131415161718ull, true},
                  {64, 0x2122232425262728ull, true},                  {72, 0x31323334, true},
                  {84, 0x33, false},       {88, 0x41424344, true},    {96, 0x40000003, false}};
    for (const auto& field : fields)
        EXPECT_EQ(field.wide ? little64(field.offset) : little32(field.offset), field.value)
            << field.offset;
    // This field is 16 bits wide, so its two bytes are checked singly: 0x0102 gives 02 and then
    // 01.
    EXPECT_EQ(subject[80], 0x02);
    EXPECT_EQ(subject[81], 0x01);
    // The rest of the 128-byte record must be cleared, so that the subject never sees old buffer
    // contents.
    for (int i = 100; i < 128; ++i)
        EXPECT_EQ(subject[i], 0) << i;
}

} // namespace
