// statfs, ustat, sysfs, mount and umount through their handlers: records as the host fills them
// for the world's file system, the translator's own /proc and /sys kept busy, and the host
// asked only when it should be.
#include "HostCallRecorder.h"
#include "PathCallFixture.h"

#include "fuse/syscalls-Slinux/FileSystemRecords.h"
#include "fuse/syscalls-Slinux/NfsMountData.h"

#include <errno.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

namespace {

// Calls the file-system handlers with arguments laid out in subject memory and checks the records
// written back, the errno given and the calls that reach the host. Tests that compare with the
// real host let calls go through; the others build a HostCallRecorder first, which answers in the
// host's place until it is destroyed at the end of the test. The places kPath, kSecondPath and
// kBuffer are shared by successive calls, so a test has to rewrite or clear them, or an earlier
// answer could satisfy a later check. The last two tests need no fixture and check record
// conversions directly.
class FileSystemCalls : public PathCallFixture {
protected:
    struct statfs hostStatfs()
    {
        struct statfs expected = {};
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // with a result cannot do.
        EXPECT_EQ(::statfs(world.world().c_str(), &expected), 0);
        return expected;
    }
    void putBytes(SubjectAddress address, const std::string& bytes)
    {
        // The length comes from the string's size, so zero bytes inside a record are copied too.
        // Each byte's address is looked up by itself, so the copy does not rely on neighbouring
        // subject bytes being neighbours in host memory.
        for (size_t i = 0; i < bytes.size(); ++i)
            pages.at(address + uint32_t(i))[0] = uint8_t(bytes[i]);
    }
    int openWorld()
    {
        // This leaves "." in kPath; a caller that needs another path there must put it after this
        // call.
        putString(kPath, ".");
        Answer opened = call(5, SyscallHandler::open, {kPath, 0200000, 0});
        EXPECT_FALSE(opened.isError) << opened.value;
        return opened.value;
    }
};

TEST_P(FileSystemCalls, Statfs64RecordsMatchTheHost)
{
    // Asked of the host directly, not through a handler. Only values that stay put are compared
    // later: free counts could change between the two calls.
    const struct statfs expected = hostStatfs();
    const int fd = openWorld();
    Answer byPath = onPath(268, SyscallHandler::statfs64, ".", {84, kBuffer});
    ASSERT_FALSE(byPath.isError) << byPath.value;
    EXPECT_EQ(load32(kBuffer), uint32_t(expected.f_type));
    EXPECT_EQ(load32(kBuffer + 4), uint32_t(expected.f_bsize));
    EXPECT_EQ(load64(kBuffer + 8), uint64_t(expected.f_blocks));
    // Two 4-byte fields, five 8-byte counts and an 8-byte file system id come first: 8 + 40 + 8 =
    // 56.
    EXPECT_EQ(load32(kBuffer + 56), uint32_t(expected.f_namelen));
    // Clears the first answer, so that the checks below can pass only on what fstatfs64 writes
    // itself.
    fill(kBuffer, 84, 0);
    Answer byDescriptor = call(269, SyscallHandler::fstatfs64, {uint32_t(fd), 84, kBuffer});
    ASSERT_FALSE(byDescriptor.isError) << byDescriptor.value;
    EXPECT_EQ(load32(kBuffer), uint32_t(expected.f_type));
    EXPECT_EQ(load32(kBuffer + 56), uint32_t(expected.f_namelen));
}

TEST_P(FileSystemCalls, OldStatfsRecordsMatchTheHost)
{
    const struct statfs expected = hostStatfs();
    const int fd = openWorld();
    const Answer byPath = onPath(99, SyscallHandler::statfs, ".", {kBuffer});
    // Both calls write to kBuffer, so the first record is taken out before the buffer is cleared
    // for the second.
    const std::string pathRecord = loadBytes(kBuffer, 64);
    fill(kBuffer, 64, 0);
    const Answer byDescriptor = call(100, SyscallHandler::fstatfs, {uint32_t(fd), kBuffer});
    const std::string descriptorRecord = loadBytes(kBuffer, 64);
    for (Answer answer : {byPath, byDescriptor})
        ASSERT_FALSE(answer.isError) << answer.value;
    for (const std::string& record : {pathRecord, descriptorRecord}) {
        // load32 reads subject memory, so each saved record goes back there to be looked at.
        putBytes(kBuffer, record);
        EXPECT_EQ(load32(kBuffer), uint32_t(expected.f_type));
        EXPECT_EQ(load32(kBuffer + 4), uint32_t(expected.f_bsize));
        EXPECT_EQ(load32(kBuffer + 8), uint32_t(expected.f_blocks));
        // In this record the counts are 4 bytes each: 8 + 5 * 4 + 8 for the file system id = 36.
        EXPECT_EQ(load32(kBuffer + 36), uint32_t(expected.f_namelen));
    }
}

TEST_P(FileSystemCalls, BadArgumentsAreRefusedBeforeAnythingIsWritten)
{
    const SubjectAddress unmapped = pages.unmappedAddress();
    const int fd = openWorld();
    putString(kPath, ".");
    struct Case {
        const char* what;
        uint32_t number;
        Handler handler;
        std::vector<uint32_t> args;
        int error;
        // Where the record would begin. For the records that run out, this start is still
        // writable: unmapped - 80 has room for 80 of 84 bytes, and unmapped - 60 for 60 of 64, so
        // a handler that wrote field by field would leave traces here.
        SubjectAddress untouched;
    } cases[] = {
        // The size is checked before the path is read.
        {"statfs64 size 88", 268, SyscallHandler::statfs64, {unmapped, 88, kBuffer}, EINVAL, kBuffer},
        {"fstatfs64 size 64", 269, SyscallHandler::fstatfs64, {uint32_t(fd), 64, kBuffer}, EINVAL, kBuffer},
        {"statfs64 record runs out", 268, SyscallHandler::statfs64, {kPath, 84, unmapped - 80}, EFAULT, unmapped - 80},
        {"statfs record runs out", 99, SyscallHandler::statfs, {kPath, unmapped - 60}, EFAULT, unmapped - 60},
        {"fstatfs closed descriptor", 100, SyscallHandler::fstatfs, {200, kBuffer}, EBADF, kBuffer},
        {"statfs64 path unmapped", 268, SyscallHandler::statfs64, {unmapped, 84, kBuffer}, EFAULT, kBuffer},
        {"statfs missing path", 99, SyscallHandler::statfs, {kSecondPath, kBuffer}, ENOENT, kBuffer},
    };
    // The table holds only the address kSecondPath, so the text can be put there afterwards, as
    // long as it is before the calls.
    putString(kSecondPath, "no/such/dir");
    for (const Case& c : cases) {
        // Refilled for each case, as most share kBuffer. The pattern is not zero, so that a
        // handler that merely cleared the record would be noticed as well.
        fill(c.untouched, 4, 0xEE);
        Answer answer = call(c.number, c.handler, c.args);
        EXPECT_TRUE(answer.isError) << c.what;
        EXPECT_EQ(answer.value, c.error) << c.what;
        EXPECT_EQ(load32(c.untouched), 0xEEEEEEEEu) << c.what;
    }
}

TEST_P(FileSystemCalls, UstatAndSysfsCarryTheHostsAnswers)
{
    HostCallRecorder recorder([](bool*, const RecordedHostCall& call) -> uint64_t {
        // The second ustat call below arrives with an all-ones address, which must not be written
        // through.
        if (call.number == SYS_ustat && call.args[1] != ~0ull) {
            HostUstatRecord* record = call.pointer<HostUstatRecord>(1);
            record->freeBlocks = -5;
            record->freeInodes = 0x100000009ull;
            // Six bytes with the literal's own NUL: a, b, NUL, c, d, NUL. A copy that stopped at
            // the first NUL would lose the last three.
            memcpy(record->fileSystemName, "ab\0cd", 6);
            // Fills the field to its end with no NUL, so the handler cannot treat it as terminated
            // text.
            memcpy(record->packName, "packed", 6);
        }
        if (call.number == SYS_sysfs && call.args[0] == 2)
            strcpy(call.pointer<char>(2), "ext4");
        // The recorder has already set the error flag to false, so returning a value is enough for
        // success.
        return call.number == SYS_sysfs && call.args[0] == 3 ? 17 : 0;
    });
    fill(kBuffer, 32, 0xEE);
    Answer ustat = call(62, SyscallHandler::ustat, {0x801, kBuffer});
    ASSERT_FALSE(ustat.isError);
    EXPECT_EQ(int32_t(load32(kBuffer)), -5);
    EXPECT_EQ(load32(kBuffer + 4), 9u);  // the low half of the inode count
    // The whole record is written, as the kernel copies its record whole.
    EXPECT_EQ(loadBytes(kBuffer + 8, 6), std::string("ab\0cd\0", 6));
    // The seventh byte is at offset 20 and still has the fill pattern: the subject's record ends
    // there, 4 + 4 + 6 + 6 bytes long.
    EXPECT_EQ(loadBytes(kBuffer + 14, 7), "packed\xEE");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].args[0], 0x801u);

    // An unwritable buffer goes to the host as an address it will refuse.
    call(62, SyscallHandler::ustat, {0x801, pages.unmappedAddress() - 10});
    // Only 10 of the record's 20 bytes fit before the unmapped address. The result of the call is
    // not checked, because the recorder answers 0 whatever the address is.
    EXPECT_EQ(recorder.calls.back().args[1], ~0ull);

    Answer count = call(135, SyscallHandler::sysfs, {3});
    EXPECT_EQ(count.value, 17);
    Answer name = call(135, SyscallHandler::sysfs, {2, 4, kBuffer});
    ASSERT_FALSE(name.isError);
    EXPECT_EQ(loadBytes(kBuffer, 5), std::string("ext4\0", 5));
    // An index of -1 and an option of 4 must be refused by the handler itself, so the number of
    // recorded calls may not grow.
    const size_t before = recorder.calls.size();
    EXPECT_EQ(call(135, SyscallHandler::sysfs, {2, uint32_t(-1), kBuffer}).value, EINVAL);
    EXPECT_EQ(call(135, SyscallHandler::sysfs, {4}).value, EINVAL);
    EXPECT_EQ(recorder.calls.size(), before);
}

TEST_P(FileSystemCalls, TheTranslatorsProcAndSysAreBusyWithoutAskingTheHost)
{
    // The recorder's errno differs from the expected EBUSY, so an answer that came from the host
    // would show in the value as well as in the list of calls.
    HostCallRecorder recorder(HostCallRecorder::failing(EINVAL));
    recorder.captureText(0);
    putString(kSecondPath, "none");
    for (const char* target : {"/proc", "/proc/sys", "/sys", "/sys/kernel/"}) {
        putString(kPath, target);
        // No type and no flags are given: on an ordinary target such a mount is refused with
        // EPERM, as the table in the next test has it, but here the target decides and the answer
        // is EBUSY.
        Answer answer = call(21, SyscallHandler::Linux_mount, {kSecondPath, kPath, 0, 0, 0});
        EXPECT_EQ(answer.value, EBUSY) << target;
    }
    for (const char* path : {"/proc/sys/fs/binfmt_misc", "/proc", "/sys", "/sys/fs"}) {
        EXPECT_EQ(onPath(52, SyscallHandler::umount2, path, {0}).value, EBUSY) << path;
        EXPECT_EQ(onPath(22, SyscallHandler::umount, path).value, EBUSY) << path;
    }
    EXPECT_TRUE(recorder.calls.empty());

    // Names that only begin like them are the world's own. The host never follows a link at
    // the last component itself (UMOUNT_NOFOLLOW): the walk has resolved it inside the world.
    world.mkdirs("process");
    world.mkdirs("system");
    for (const char* path : {"/process", "/system"}) {
        EXPECT_EQ(onPath(52, SyscallHandler::umount2, path, {2}).value, EINVAL);
        ASSERT_FALSE(recorder.calls.empty());
        // path + 1 drops the leading slash, since world.host is given names relative to the world:
        // "/process" becomes "process".
        EXPECT_EQ(recorder.calls.back().text(0), world.host(path + 1));
        // The caller's 2 is kept and the handler adds 8, so the host sees 10.
        EXPECT_EQ(recorder.calls.back().args[1], 2u | 8u);
    }
}

TEST_P(FileSystemCalls, OnlyMountsThatStayInTheWorldAreServed)
{
    // Nothing is really mounted: each call that gets this far fails with ENODEV, which tells it
    // apart from the handler's own EPERM.
    HostCallRecorder recorder(HostCallRecorder::failing(ENODEV));
    recorder.captureText(0);
    recorder.captureText(1);
    // A null type pointer is captured as an empty string, which is why the bind cases below expect
    // "" as the host's type.
    recorder.captureText(2);
    world.mkdirs("mnt");
    world.mkdirs("data");
    constexpr uint32_t kMagic = 0xC0ED0000;
    constexpr uint32_t kBind = 4096, kRecursive = 16384, kRemount = 32, kMove = 8192;
    constexpr uint32_t kPrivate = 1u << 18, kReadOnly = 1;
    // For tmpfs and ramfs the host gets the type's name as source, whatever the caller wrote:
    // "anything" becomes "ramfs". The magic upper half of the flags is dropped, so 0xC0ED0001
    // arrives as 1. A bind ignores the type, even "proc", and passes on only the bind and
    // recursive bits: 4096 + 16384, without read-only.
    const struct {
        const char* source;
        const char* type;  // null: none given
        uint32_t flags;
        int answer;           // EPERM: refused before the host; ENODEV: the host was asked
        const char* hostSource;  // what the host was asked to mount
        const char* hostType;
        uint32_t hostFlags;
    } cases[] = {
        {"proc", "proc", 0, EPERM, nullptr, nullptr, 0},
        {"none", "proc", 0, EPERM, nullptr, nullptr, 0},
        {"", "proc", 0, EPERM, nullptr, nullptr, 0},
        {"tmpfs", "proc", 0, EPERM, nullptr, nullptr, 0},
        {"sysfs", "sysfs", 0, EPERM, nullptr, nullptr, 0},
        {"devtmpfs", "devtmpfs", 0, EPERM, nullptr, nullptr, 0},
        {"/dev/sda1", "ext4", 0, EPERM, nullptr, nullptr, 0},
        {"/dev/sda1", nullptr, 0, EPERM, nullptr, nullptr, 0},
        {"server:/export", "nfs", 0, EPERM, nullptr, nullptr, 0},
        {"devpts", "devpts", 0, EPERM, nullptr, nullptr, 0},
        {"/data", nullptr, kRemount | kReadOnly, EPERM, nullptr, nullptr, 0},
        {"/data", nullptr, kBind | kRemount | kReadOnly, EPERM, nullptr, nullptr, 0},
        {"/data", nullptr, kMove, EPERM, nullptr, nullptr, 0},
        {"none", nullptr, kPrivate, EPERM, nullptr, nullptr, 0},
        {"tmpfs", "tmpfs", 0, ENODEV, "tmpfs", "tmpfs", 0},
        {"none", "tmpfs", kMagic | kReadOnly, ENODEV, "tmpfs", "tmpfs", kReadOnly},
        {"anything", "ramfs", 0, ENODEV, "ramfs", "ramfs", 0},
        {"/data", nullptr, kBind, ENODEV, "data", "", kBind},
        {"/data", "proc", kMagic | kBind | kRecursive | kReadOnly, ENODEV, "data", "",
         kBind | kRecursive},
    };
    for (const auto& c : cases) {
        // Without this, calls[0] below would still be the call of an earlier case.
        recorder.calls.clear();
        putString(kPath, "/mnt");
        putString(kSecondPath, c.source);
        if (c.type != nullptr)
            putString(kBuffer, c.type);
        Answer answer = call(21, SyscallHandler::Linux_mount,
                             {kSecondPath, kPath, c.type != nullptr ? kBuffer : 0, c.flags, 0});
        EXPECT_TRUE(answer.isError) << c.source;
        EXPECT_EQ(answer.value, c.answer) << c.source << " " << (c.type ? c.type : "-");
        if (c.answer == EPERM) {
            EXPECT_TRUE(recorder.calls.empty()) << c.source;
            continue;
        }
        ASSERT_EQ(recorder.calls.size(), 1u) << c.source;
        // A bind's source is a path, so the host must get its place inside the world; for the
        // other types the source is plain text and is compared as it stands.
        const std::string source = c.flags & kBind ? world.host(c.hostSource) : c.hostSource;
        EXPECT_EQ(recorder.calls[0].text(0), source) << c.source;
        EXPECT_EQ(recorder.calls[0].text(1), world.host("mnt")) << c.source;
        EXPECT_EQ(recorder.calls[0].text(2), c.hostType) << c.source;
        EXPECT_EQ(recorder.calls[0].args[3], c.hostFlags) << c.source;
    }
}

// An escape symlink stands for the host's own directory: no mount is made on it, from it or
// below it, and nothing below it is unmounted; the host is never asked.
TEST_P(FileSystemCalls, NoMountReachesTheHostThroughAnEscapeSymlink)
{
    HostCallRecorder recorder(HostCallRecorder::failing(ENODEV));
    world.mkdirs("mnt");
    world.mkdirs("data");
    world.mkdirs(world.outside() + "/inner");
    // <world><outside> is a link whose text is <outside>: the host's directory itself.
    const std::string escape = world.outside();
    // The link's parent has to exist first. If the outside directory were /tmp/abc, this would
    // make <world>/tmp, and the next line the link <world>/tmp/abc. The one string thus names the
    // link for the subject and the directory for the host.
    world.mkdirs(world.world() + escape.substr(0, escape.rfind('/')));
    world.link(world.world() + escape, escape);
    constexpr uint32_t kBind = 4096;
    // These are kinds of mount that the previous test shows being passed to the host for ordinary
    // paths, so EPERM here can come only from the escape.
    const struct {
        const char* what;
        std::string source;
        std::string type;
        uint32_t flags;
        std::string target;
    } cases[] = {
        {"tmpfs on the escape", "tmpfs", "tmpfs", 0, escape},
        {"tmpfs below the escape", "tmpfs", "tmpfs", 0, escape + "/inner"},
        {"bind onto the escape", "/data", "", kBind, escape},
        {"bind from the escape", escape, "", kBind, "/mnt"},
        {"bind from below the escape", escape + "/inner", "", kBind, "/mnt"},
    };
    for (const auto& c : cases) {
        recorder.calls.clear();
        putString(kPath, c.target);
        putString(kSecondPath, c.source);
        putString(kBuffer, c.type);
        // An empty type is passed as address 0, that is, as no type at all, not as a pointer to
        // empty text.
        Answer answer = call(21, SyscallHandler::Linux_mount,
                             {kSecondPath, kPath, c.type.empty() ? 0 : kBuffer, c.flags, 0});
        EXPECT_EQ(answer.value, EPERM) << c.what;
        EXPECT_TRUE(recorder.calls.empty()) << c.what;
    }
    recorder.calls.clear();
    Answer unmounted = onPath(52, SyscallHandler::umount2, (escape + "/inner").c_str(), {0});
    EXPECT_EQ(unmounted.value, EPERM);
    EXPECT_TRUE(recorder.calls.empty());
}

// There is no recorder here, so the mount is real and needs a host that permits it; elsewhere the
// test is skipped.
TEST_P(FileSystemCalls, ATmpfsMountedInTheWorldShowsItsMagic)
{
    world.mkdirs("scratch");
    putString(kSecondPath, "tmpfs");
    putString(kBuffer, "tmpfs");
    putString(kPath, "/scratch");
    Answer mounted = call(21, SyscallHandler::Linux_mount, {kSecondPath, kPath, kBuffer, 0, 0});
    if (mounted.isError)
        GTEST_SKIP() << "the host does not let this test mount (errno " << mounted.value << ")";
    Answer answer = onPath(268, SyscallHandler::statfs64, "/scratch", {84, kBuffer});
    // From here on the checks are EXPECT: a fatal one would leave the test before the umount
    // below, and the mount would outlive it.
    EXPECT_FALSE(answer.isError);
    EXPECT_EQ(load32(kBuffer), uint32_t(TMPFS_MAGIC));
    Answer unmounted = onPath(22, SyscallHandler::umount, "/scratch");
    EXPECT_FALSE(unmounted.isError) << unmounted.value;
    onPath(268, SyscallHandler::statfs64, "/scratch", {84, kBuffer});
    // With the tmpfs gone, the same path must show the world's own file system again.
    EXPECT_EQ(load32(kBuffer), uint32_t(hostStatfs().f_type));
}

// Each TEST_P above runs twice, with the parameter 0 and with 3.
INSTANTIATE_TEST_SUITE_P(Modes, FileSystemCalls, ::testing::Values(0u, 3u));

// The old record's counts are 32 bits: like the kernel, anything larger is refused, except a
// file count of all ones, which means "unknown".
TEST(OldStatfsRecord, CountsBeyondThirtyTwoBitsDoNotFit)
{
    // The low 32 bits are 10, an ordinary count, so a check made after narrowing would accept it.
    const uint64_t big = (1ull << 32) + 10;
    struct Case {
        const char* what;
        HostStatfsRecord record;
        bool fits;
    } cases[] = {
        {"small", {1, 4096, 10, 5, 5, 100, 50, {}, 255, 4096, 0, {}}, true},
        {"blocks", {1, 4096, big, 5, 5, 100, 50, {}, 255, 4096, 0, {}}, false},
        {"free blocks", {1, 4096, 10, big, 5, 100, 50, {}, 255, 4096, 0, {}}, false},
        {"available", {1, 4096, 10, 5, big, 100, 50, {}, 255, 4096, 0, {}}, false},
        {"block size", {1, int64_t(big), 10, 5, 5, 100, 50, {}, 255, 4096, 0, {}}, false},
        {"fragment size", {1, 4096, 10, 5, 5, 100, 50, {}, 255, int64_t(big), 0, {}}, false},
        {"files", {1, 4096, 10, 5, 5, big, 50, {}, 255, 4096, 0, {}}, false},
        {"free files", {1, 4096, 10, 5, 5, 100, big, {}, 255, 4096, 0, {}}, false},
        {"unknown files", {1, 4096, 10, 5, 5, ~0ull, ~0ull, {}, 255, 4096, 0, {}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitsX86Statfs(c.record), c.fits) << c.what;
}

// The NFS mount record, field by field: integers turned to the host's order, byte runs kept.
TEST(NfsMountRecord, IntegersAreSwappedAndByteRunsKept)
{
    uint8_t subject[kNfsMountDataCarried + 64] = {};
    // Neighbouring bytes differ, so a wrong order shows. The word at offset 4 is made of 0x1D,
    // 0x24, 0x2B, 0x32 and must read 0x322B241D.
    for (size_t i = 0; i < sizeof subject; ++i)
        subject[i] = uint8_t(i * 7 + 1);
    uint8_t host[4096] = {};
    convertNfsMountData(subject, host);
    const uint32_t words[] = {0, 4, 40, 44, 48, 52, 56, 60, 64, 68, 72, 348, 352};
    for (uint32_t at : words) {
        uint32_t value;
        memcpy(&value, host + at, 4);
        // Built with shifts from the lowest address up, so the expected value does not depend on
        // the host's byte order.
        const uint32_t expected = uint32_t(subject[at]) | uint32_t(subject[at + 1]) << 8 |
                                  uint32_t(subject[at + 2]) << 16 | uint32_t(subject[at + 3]) << 24;
        EXPECT_EQ(value, expected) << "offset " << at;
    }
    // The 16-bit integers: the bytes 0x15 and 0x1C at offset 76 must read 0x1C15.
    for (uint32_t at : {76u, 356u}) {
        uint16_t value;
        memcpy(&value, host + at, 2);
        EXPECT_EQ(value, uint16_t(subject[at] | subject[at + 1] << 8)) << "offset " << at;
    }
    EXPECT_EQ(memcmp(host + 8, subject + 8, 32), 0);     // old_root
    // Port and address are in network order on both sides, so swapping them would change their
    // meaning.
    EXPECT_EQ(memcmp(host + 78, subject + 78, 6), 0);    // port and address
    EXPECT_EQ(memcmp(host + 92, subject + 92, 256), 0);  // hostname
    EXPECT_EQ(memcmp(host + 358, subject + 358, 64), 0); // the root handle's bytes
    // The subject's bytes go on with the pattern here while the host's buffer began as zeros, so a
    // conversion that copied too far would show.
    for (size_t at = kNfsMountDataCarried; at < sizeof subject; ++at)
        EXPECT_EQ(host[at], 0) << "nothing after the root handle, offset " << at;
}

} // namespace
