// The resolver file and /dev/initctl through their handlers: the world's "/etc/resolv.conf"
// reads as a fixture standing for the host's own, and neither file can be changed.
#include "PathCallFixture.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/HostSideFiles.h"
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Two resolver files are kept apart: the copy inside the world, which the subject names as
// "/etc/resolv.conf", and the host's own under hostRoot, which holds this text. SetUp creates both
// and points hostSideFileRoot at hostRoot, so finding this text or its length in an answer proves
// which file it came from. The tests go through opening, reading, seeking, stat calls, mode and
// name changes and mapping, with one on a descriptor that was open beforehand. The last one covers
// "/dev/initctl", which can be looked at but not opened.
const char kHostResolver[] = "nameserver 127.0.0.53\noptions edns0\nsearch example\n";

// Byte offsets of fields in the subject's stat64 record, not sizes: the 64-bit file size starts at
// 44 and the 32-bit mode at 16.
constexpr uint32_t kStat64Size = 44;
constexpr uint32_t kStat64Mode = 16;

class ResolvConf : public PathCallFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the lines below already use the world.
        PathCallFixture::SetUp();
        hostRoot = world.outside();
        // The string lives in a member, so the characters behind c_str() stay valid until the test
        // is over. Changing hostRoot in a test could leave this pointer dangling.
        hostSideFileRoot = hostRoot.c_str();
        world.mkdirs(hostRoot + "/etc");
        world.mkdirs("etc");
        world.file(hostRoot + "/etc/resolv.conf", kHostResolver);
        world.file("etc/resolv.conf", "", 0644);
    }
    void TearDown() override
    {
        // hostSideFileRoot is global and outlives the test object, so it is turned away from
        // hostRoot before that string is destroyed.
        hostSideFileRoot = "";
        PathCallFixture::TearDown();
    }
    Answer openResolver(uint32_t flags)
    {
        return onPath(5, SyscallHandler::open, "/etc/resolv.conf", {flags, 0644});
    }
    Answer statCall(uint32_t number, Handler handler, uint32_t first)
    {
        // The path is stored even for fstat64, where `first` is a descriptor and nothing uses the
        // path. The record lands at kSecondPath, clear of the path it is asked for.
        putString(kPath, "/etc/resolv.conf");
        return call(number, handler, {first, kSecondPath});
    }

    std::string hostRoot;
};

TEST_P(ResolvConf, ReadsGiveTheHostsFileWhateverTheCopyHolds)
{
    Answer fd = openResolver(O_RDONLY);
    ASSERT_FALSE(fd.isError) << fd.value;
    ASSERT_NE(entry(fd.value), nullptr);
    // The same type number that the inherited-descriptor test below gives to record() for this
    // file.
    EXPECT_EQ(entry(fd.value)->type, 61);
    Answer got = call(3, SyscallHandler::read, {uint32_t(fd.value), kBuffer, 4000});
    ASSERT_FALSE(got.isError);
    EXPECT_EQ(loadBytes(kBuffer, uint32_t(got.value)), kHostResolver);
    const int32_t size = int32_t(strlen(kHostResolver));
    // Seeking to the end answers the length of the host's text, so the size, like the content, is
    // not taken from the copy. The read that follows starts at that end and gets 0.
    EXPECT_EQ(call(19, SyscallHandler::lseek, {uint32_t(fd.value), 0, SEEK_END}).value, size);
    EXPECT_EQ(call(3, SyscallHandler::read, {uint32_t(fd.value), kBuffer, 10}).value, 0);
    // pread leaves the offset where it was.
    Answer at = call(180, SyscallHandler::pread64, {uint32_t(fd.value), kBuffer, 10, 11, 0});
    EXPECT_EQ(at.value, 10);
    EXPECT_EQ(loadBytes(kBuffer, 10), std::string(kHostResolver + 11, 10));
    // The position is kept in the descriptor's entry, and it still stands at the end where the
    // lseek above put it.
    EXPECT_EQ(entry(fd.value)->offset, uint64_t(size));
    Answer wrote = call(4, SyscallHandler::write, {uint32_t(fd.value), kBuffer, 1});
    EXPECT_EQ(wrote.value, EBADF);
}

// An inherited descriptor when the host has no resolver file: adopted without text, it reads
// as an empty file and the process goes on (opening one anew is refused, EACCES).
TEST_P(ResolvConf, WithoutTheHostsFileAnInheritedDescriptorReadsEmpty)
{
    ASSERT_EQ(::unlink((hostRoot + "/etc/resolv.conf").c_str()), 0);
    EXPECT_EQ(openResolver(O_RDONLY).value, EACCES);
    // With the host's file gone the handler refuses to open, so the descriptor is opened directly
    // on the host. It is then entered in the table under type 61 and last handed to
    // handlePreviouslyOpenedFile, which adopts it.
    const int fd = ::open(world.host("etc/resolv.conf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    descriptorEntries::record(&main.thread, fd, 61, world.host("etc/resolv.conf").c_str(), 0);
    ResolvConfFileDescriptor::handlePreviouslyOpenedFile(&main.thread, unsigned(fd));
    EXPECT_EQ(call(3, SyscallHandler::read, {uint32_t(fd), kBuffer, 100}).value, 0);
    EXPECT_EQ(call(180, SyscallHandler::pread64, {uint32_t(fd), kBuffer, 10, 0, 0}).value, 0);
    EXPECT_EQ(call(19, SyscallHandler::lseek, {uint32_t(fd), 0, SEEK_END}).value, 0);
    // The offset is signed: 0xFFFFFFFB means -5, and a position before the start is refused
    // instead of being taken as a large one.
    Answer negative = call(19, SyscallHandler::lseek, {uint32_t(fd), uint32_t(-5), SEEK_SET});
    EXPECT_TRUE(negative.isError);
    EXPECT_EQ(negative.value, EINVAL);
}

TEST_P(ResolvConf, AVectorReadGivesTheHostsText)
{
    Answer fd = openResolver(O_RDONLY);
    ASSERT_FALSE(fd.isError) << fd.value;
    // Two iovec entries of 4 and 6 bytes at kBuffer and kBuffer + 0x100.
    putString(kSecondPath, std::string("\x00\x20\x00\x06\x04\x00\x00\x00"
                                      "\x00\x21\x00\x06\x06\x00\x00\x00", 16));
    // The addresses in the two entries are written out as bytes: 00 20 00 06 is 0x06002000 in
    // little-endian order. If kBuffer is ever moved, these bytes have to move with it. The
    // explicit length 16 is needed because the bytes contain zeros, at which a plain literal would
    // end.
    Answer got = call(145, SyscallHandler::readv, {uint32_t(fd.value), kSecondPath, 2});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(got.value, 10);
    // "name" fills the first buffer and "server" the second, so the text runs on across the
    // entries without a gap.
    EXPECT_EQ(loadBytes(kBuffer, 4) + loadBytes(kBuffer + 0x100, 6), std::string(kHostResolver, 10));
}

TEST_P(ResolvConf, OpensThatWouldWriteOrFindNothingAreRefused)
{
    // Wanting to write is refused with EACCES even when the copy is missing, and O_TRUNC counts as
    // writing although the access mode is read-only. A plain read of a missing copy gives ENOENT,
    // and O_CREAT does not change that, because the file must not be created. With the copy
    // present but the host's file missing the answer is EACCES.
    const struct {
        bool copyExists;
        bool hostExists;
        uint32_t flags;
        int error;
    } cases[] = {
        {false, true, O_RDONLY, ENOENT},
        {false, true, O_RDONLY | O_CREAT, ENOENT},
        {false, true, O_WRONLY | O_CREAT, EACCES},
        {true, true, O_RDWR, EACCES},
        {true, true, O_WRONLY, EACCES},
        {true, true, O_RDONLY | O_TRUNC, EACCES},
        {true, false, O_RDONLY, EACCES},
    };
    for (const auto& c : cases) {
        ::unlink(world.host("etc/resolv.conf").c_str());
        ::unlink((hostRoot + "/etc/resolv.conf").c_str());
        // Both files were removed just above, so what an earlier case left behind cannot decide
        // this one.
        if (c.copyExists)
            world.file("etc/resolv.conf", "copy\n");
        if (c.hostExists)
            world.file(hostRoot + "/etc/resolv.conf", kHostResolver);
        Answer opened = openResolver(c.flags);
        EXPECT_TRUE(opened.isError) << std::hex << c.flags;
        EXPECT_EQ(opened.value, c.error) << std::hex << c.flags;
        // Nothing was created or emptied.
        struct stat st;
        EXPECT_EQ(::stat(world.host("etc/resolv.conf").c_str(), &st) == 0, c.copyExists);
        if (c.copyExists) {
            // "copy\n" is five bytes; a size of 0 would show that O_TRUNC had reached the copy.
            // Without a copy the ::stat above fails and leaves st unfilled, hence the condition.
            EXPECT_EQ(st.st_size, 5);
        }
    }
}

TEST_P(ResolvConf, StatCallsShowTheHostsSizeWithoutWriteBits)
{
    Answer fd = openResolver(O_RDONLY);
    ASSERT_FALSE(fd.isError);
    // The two path calls take the address of the path as first argument and fstat64 takes the
    // descriptor. All three must describe the file alike.
    const struct {
        uint32_t number;
        Handler handler;
        uint32_t first;
    } calls[] = {
        {195, SyscallHandler::stat64, kPath},
        {196, SyscallHandler::lstat64, kPath},
        {197, SyscallHandler::fstat64, uint32_t(fd.value)},
    };
    for (const auto& c : calls) {
        Answer answer = statCall(c.number, c.handler, c.first);
        ASSERT_FALSE(answer.isError) << c.number << ": " << answer.value;
        EXPECT_EQ(load64(kSecondPath + kStat64Size), strlen(kHostResolver)) << c.number;
        // The copy was created with mode 0644, so the owner's write bit has to be missing from the
        // record for this to hold.
        EXPECT_EQ(load32(kSecondPath + kStat64Mode), uint32_t(S_IFREG | 0444)) << c.number;
    }
}

TEST_P(ResolvConf, ModesLoseNoWriteBitAndNameChangesAreRefused)
{
    Answer readOnly = onPath(15, SyscallHandler::chmod, "/etc/resolv.conf", {0444});
    EXPECT_FALSE(readOnly.isError) << readOnly.value;
    // The accepted chmod really changes the copy in the world. The second one, which would bring
    // back the owner's write bit, is refused and has to leave 0444 in place.
    EXPECT_EQ(lstatOf(world.host("etc/resolv.conf")).st_mode & 07777, 0444u);
    Answer writable = onPath(15, SyscallHandler::chmod, "/etc/resolv.conf", {0644});
    EXPECT_TRUE(writable.isError);
    EXPECT_EQ(writable.value, EPERM);
    EXPECT_EQ(lstatOf(world.host("etc/resolv.conf")).st_mode & 07777, 0444u);
    // Write access is refused even to root; reading is the host's answer.
    Answer write = onPath(33, SyscallHandler::access, "/etc/resolv.conf", {W_OK});
    EXPECT_TRUE(write.isError);
    EXPECT_EQ(write.value, EACCES);
    EXPECT_FALSE(onPath(33, SyscallHandler::access, "/etc/resolv.conf", {R_OK}).isError);
    // Removing the name is refused with EPERM, emptying the file with EACCES. The check at the end
    // makes sure that the copy outlived both.
    Answer unlinked = onPath(10, SyscallHandler::unlink, "/etc/resolv.conf");
    EXPECT_EQ(unlinked.value, EPERM);
    Answer truncated = onPath(92, SyscallHandler::truncate, "/etc/resolv.conf", {0});
    EXPECT_EQ(truncated.value, EACCES);
    EXPECT_TRUE(exists("etc/resolv.conf"));
}

TEST_P(ResolvConf, MappingTheFileIsRefusedAsAnUnmappableFile)
{
    Answer fd = openResolver(O_RDONLY);
    ASSERT_FALSE(fd.isError);
    // Protection 1 is PROT_READ and flag 2 is MAP_PRIVATE on Linux: a mapping that an ordinary
    // file opened for reading would allow. ENODEV therefore comes from the kind of file, not from
    // the access asked for.
    Answer mapped = call(192, PSyscalls::Linux_mmap2, {0, 4096, 1, 2, uint32_t(fd.value), 0});
    EXPECT_TRUE(mapped.isError);
    EXPECT_EQ(mapped.value, ENODEV);
}

TEST_P(ResolvConf, InitctlCannotBeOpenedButStatsTheWorldsNode)
{
    world.mkdirs("dev");
    ASSERT_EQ(::mkfifo(world.host("dev/initctl").c_str(), 0600), 0);
    // No other process holds the FIFO. A host open for reading would wait for a writer, and a
    // non-blocking one for writing would give ENXIO, so EPERM shows that the handler answered by
    // itself.
    for (uint32_t flags : {uint32_t(O_RDONLY), uint32_t(O_WRONLY | O_NONBLOCK)}) {
        Answer opened = onPath(5, SyscallHandler::open, "/dev/initctl", {flags, 0});
        EXPECT_TRUE(opened.isError);
        EXPECT_EQ(opened.value, EPERM);
    }
    putString(kPath, "/dev/initctl");
    Answer stat = call(195, SyscallHandler::stat64, {kPath, kSecondPath});
    ASSERT_FALSE(stat.isError) << stat.value;
    // Unlike the resolver file, the node is shown with its own type and its write bit.
    EXPECT_EQ(load32(kSecondPath + kStat64Mode), uint32_t(S_IFIFO | 0600));
}

INSTANTIATE_TEST_SUITE_P(Modes, ResolvConf, ::testing::Values(0u, 3u));

} // namespace
