// The merged account files through their handlers: the world's copy and a fixture standing for
// the host's file (never the machine's own) read as one text, and writes that keep every line
// of both in the world's copy.
#include "PathCallFixture.h"

#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux/DescriptorAdoption.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "fuse/syscalls-Slinux/HostSideFiles.h"
#include "fuse/syscalls-Slinux/MergedFileEngine.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char kHostPasswd[] = "root:x:0:0:root:/root:/bin/bash\n"
                           "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
// root again (same uid: the host's line stays), one account of the world's own.
const char kWorldPasswd[] = "root:x:0:0:world root:/:/bin/sh\n"
                            "guest:x:4000:4000:guest:/home/guest:/bin/sh\n";
const std::string kWorldGuest = "guest:x:4000:4000:guest:/home/guest:/bin/sh\n";
const char kMerged[] = "root:x:0:0:root:/root:/bin/bash\n"
                       "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                       "guest:x:4000:4000:guest:/home/guest:/bin/sh\n";

constexpr uint32_t kStat64Size = 44;
constexpr uint32_t kStat64Mode = 16;
constexpr uint32_t kStat64Inode = 88;

class MergedFile : public PathCallFixture {
protected:
    void SetUp() override
    {
        PathCallFixture::SetUp();
        savedMerge = FU_MERGE_PASSWD_FILES;
        FU_MERGE_PASSWD_FILES = true;
        hostRoot = world.outside();
        hostSideFileRoot = hostRoot.c_str();
        world.mkdirs(hostRoot + "/etc");
        world.mkdirs("etc");
        world.file(hostRoot + "/etc/passwd", kHostPasswd);
        world.file("etc/passwd", kWorldPasswd);
    }
    void TearDown() override
    {
        hostSideFileRoot = "";
        FU_MERGE_PASSWD_FILES = savedMerge;
        PathCallFixture::TearDown();
    }
    Answer openPasswd(uint32_t flags)
    {
        return onPath(5, SyscallHandler::open, "/etc/passwd", {flags, 0644});
    }
    int openedPasswd(uint32_t flags)
    {
        Answer opened = openPasswd(flags);
        EXPECT_FALSE(opened.isError) << opened.value;
        return opened.value;
    }
    Answer readInto(int fd, uint32_t count, SubjectAddress at = kBuffer)
    {
        return call(3, SyscallHandler::read, {uint32_t(fd), at, count});
    }
    Answer writeFrom(int fd, const std::string& text)
    {
        putString(kBuffer, text);
        return call(4, SyscallHandler::write, {uint32_t(fd), kBuffer, uint32_t(text.size())});
    }
    std::string readAll(int fd)
    {
        Answer got = readInto(fd, 4000);
        EXPECT_FALSE(got.isError) << got.value;
        return got.isError ? "" : loadBytes(kBuffer, uint32_t(got.value));
    }
    std::string fileText(const std::string& hostPath)
    {
        std::string bytes;
        char chunk[4096];
        const int fd = ::open(hostPath.c_str(), O_RDONLY);
        ssize_t got;
        while (fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, size_t(got));
        ::close(fd);
        return bytes;
    }
    std::string copyText() { return fileText(world.host("etc/passwd")); }
    std::string cacheText(int fd)
    {
        const CachedFileContent& text = entry(fd)->cached[0];
        return std::string(reinterpret_cast<const char*>(text.bytes), size_t(text.size));
    }
    Answer seek(int fd, int32_t offset, uint32_t whence)
    {
        return call(19, SyscallHandler::lseek, {uint32_t(fd), uint32_t(offset), whence});
    }

    std::string hostRoot;
    bool savedMerge = false;
};

TEST_P(MergedFile, ReadsShowTheHostsLinesThenTheWorldsOwn)
{
    const int fd = openedPasswd(O_RDONLY);
    ASSERT_NE(entry(fd), nullptr);
    EXPECT_EQ(entry(fd)->type, 57);
    EXPECT_EQ(readAll(fd), kMerged);
    EXPECT_EQ(readInto(fd, 10).value, 0);  // at the end: nothing, the offset stays
    EXPECT_EQ(entry(fd)->offset, strlen(kMerged));
    // Ten bytes four before the end give four.
    const uint32_t size = uint32_t(strlen(kMerged));
    EXPECT_EQ(seek(fd, int32_t(size) - 4, SEEK_SET).value, int32_t(size - 4));
    EXPECT_EQ(readInto(fd, 10).value, 4);
    EXPECT_EQ(loadBytes(kBuffer, 4), "/sh\n");
    // Past the end nothing either.
    EXPECT_EQ(seek(fd, 100, SEEK_END).value, int32_t(size + 100));
    EXPECT_EQ(readInto(fd, 10).value, 0);
    Answer bad = seek(fd, 0, 7);
    EXPECT_TRUE(bad.isError);
    EXPECT_EQ(bad.value, EINVAL);
}

TEST_P(MergedFile, WhatIsMissingOnEitherSide)
{
    // No host file: the world's copy as it stands.
    ::unlink((hostRoot + "/etc/passwd").c_str());
    int fd = openedPasswd(O_RDONLY);
    EXPECT_EQ(readAll(fd), kWorldPasswd);
    // No world copy: nothing to open, although the host has its file.
    world.file(hostRoot + "/etc/passwd", kHostPasswd);
    ::unlink(world.host("etc/passwd").c_str());
    Answer missing = openPasswd(O_RDONLY);
    EXPECT_TRUE(missing.isError);
    EXPECT_EQ(missing.value, ENOENT);
}

TEST_P(MergedFile, WriteOnlyAndTruncatingOpensStillMerge)
{
    const int writer = openedPasswd(O_WRONLY);
    ASSERT_NE(entry(writer), nullptr);
    EXPECT_EQ(cacheText(writer), kMerged);
    Answer refused = readInto(writer, 10);
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.value, EBADF);
    // Truncated, the copy has no lines left: the host's alone.
    const int truncated = openedPasswd(O_RDWR | O_TRUNC);
    EXPECT_EQ(readAll(truncated), kHostPasswd);
}

TEST_P(MergedFile, StatCallsShowTheMergedSizeAndTheCopysOtherFields)
{
    struct stat copy;
    ASSERT_EQ(::stat(world.host("etc/passwd").c_str(), &copy), 0);
    const int fd = openedPasswd(O_RDONLY);
    const struct {
        uint32_t number;
        Handler handler;
        bool byPath;
    } calls[] = {
        {195, SyscallHandler::stat64, true},
        {196, SyscallHandler::lstat64, true},
        {197, SyscallHandler::fstat64, false},
    };
    for (const auto& c : calls) {
        fill(kSecondPath, 96, 0);
        putString(kPath, "/etc/passwd");
        Answer answer = call(c.number, c.handler,
                             {c.byPath ? kPath : uint32_t(fd), kSecondPath});
        ASSERT_FALSE(answer.isError) << c.number << ": " << answer.value;
        EXPECT_EQ(load64(kSecondPath + kStat64Size), strlen(kMerged)) << c.number;
        EXPECT_EQ(load32(kSecondPath + kStat64Mode), uint32_t(copy.st_mode)) << c.number;
        EXPECT_EQ(load64(kSecondPath + kStat64Inode), uint64_t(copy.st_ino)) << c.number;
    }
}

TEST_P(MergedFile, AWriteStoresOnlyTheProgramsLinesInTheCopy)
{
    const std::string before = fileText(hostRoot + "/etc/passwd");
    const int fd = openedPasswd(O_RDWR);
    EXPECT_EQ(seek(fd, 0, SEEK_END).value, int32_t(strlen(kMerged)));
    const std::string added = "x:x:4242:4242::/h:/bin/sh\n";
    Answer wrote = writeFrom(fd, added);
    ASSERT_FALSE(wrote.isError) << wrote.value;
    EXPECT_EQ(wrote.value, int32_t(added.size()));
    // The program reads what it wrote; the copy holds its lines but none of the host's.
    EXPECT_EQ(copyText(), kWorldGuest + added);
    EXPECT_EQ(cacheText(fd), std::string(kMerged) + added);
    EXPECT_EQ(entry(fd)->offset, strlen(kMerged) + added.size());
    EXPECT_EQ(fileText(hostRoot + "/etc/passwd"), before);  // the host's file is never written
    // Over the first bytes: a host line the program changed is its own.
    EXPECT_EQ(seek(fd, 0, SEEK_SET).value, 0);
    ASSERT_FALSE(writeFrom(fd, "ROOT").isError);
    EXPECT_EQ(copyText(), "ROOT:x:0:0:root:/root:/bin/bash\n" + kWorldGuest + added);
    // A new open merges the rewritten copy with the host's file: every line once.
    const int again = openedPasswd(O_RDONLY);
    EXPECT_EQ(readAll(again), "root" + std::string(kMerged + 4) + added);
}

TEST_P(MergedFile, TheHostsLinesAsMergedNeverReachTheCopy)
{
    // The host's file changes after the open: the lines the merged view took from it are the
    // ones left out, the newer host line is not the program's either way.
    world.file("etc/passwd", "guest:x:4000:4000:guest:/home/guest:/bin/sh\n"
                             "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n");
    const int fd = openedPasswd(O_WRONLY);
    world.file(hostRoot + "/etc/passwd", "root:x:0:0:changed:/root:/bin/bash\n");
    const std::string added = "new:x:5000:5000::/:/bin/sh\n";
    ASSERT_FALSE(writeFrom(fd, std::string(kHostPasswd) + kWorldGuest + added).isError);
    // daemon stays: the copy had that line of its own.
    EXPECT_EQ(copyText(), "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n" + kWorldGuest +
                              added);
}

TEST_P(MergedFile, AppendedBytesLandAtTheEndOfTheMergedText)
{
    // The merge drops the copy's own root line, so the copy is longer than the merged text's
    // share of it: nothing of the old copy may be left behind.
    world.file("etc/passwd", std::string(kWorldPasswd) + "root:x:0:0:again:/:/bin/sh\n");
    const std::string merged = kMerged;
    const int fd = openedPasswd(O_WRONLY | O_APPEND);
    const std::string added = "new:x:5000:5000::/:/bin/sh\n";
    ASSERT_FALSE(writeFrom(fd, added).isError);
    EXPECT_EQ(copyText(), kWorldGuest + added);
    EXPECT_EQ(cacheText(fd), merged + added);
}

TEST_P(MergedFile, TruncationShrinksTheTextAndKeepsTheOffset)
{
    const int fd = openedPasswd(O_RDWR);
    EXPECT_EQ(seek(fd, 10, SEEK_SET).value, 10);
    const uint32_t firstLine = uint32_t(strchr(kMerged, '\n') - kMerged + 1);
    Answer cut = call(93, SyscallHandler::ftruncate, {uint32_t(fd), firstLine});
    ASSERT_FALSE(cut.isError) << cut.value;
    EXPECT_EQ(cacheText(fd), std::string(kMerged, firstLine));
    EXPECT_EQ(copyText(), "");  // the line left is the host's
    EXPECT_EQ(entry(fd)->offset, 10u);
    // Growing it adds zero bytes, as in any file.
    Answer grown = call(93, SyscallHandler::ftruncate, {uint32_t(fd), firstLine + 2});
    ASSERT_FALSE(grown.isError) << grown.value;
    EXPECT_EQ(cacheText(fd), std::string(kMerged, firstLine) + std::string(2, '\0'));
}

// A write of no bytes changes nothing: the world's copy never takes the host's lines.
TEST_P(MergedFile, AnEmptyWriteLeavesTheCopyAlone)
{
    const int fd = openedPasswd(O_RDWR);
    EXPECT_EQ(writeFrom(fd, "").value, 0);
    EXPECT_EQ(copyText(), kWorldPasswd);
}

TEST_P(MergedFile, AWriteBeyondTheTextLeavesAGapOfZeroBytes)
{
    const int fd = openedPasswd(O_RDWR);
    ASSERT_EQ(seek(fd, int32_t(strlen(kMerged)) + 1, SEEK_SET).value,
              int32_t(strlen(kMerged) + 1));
    EXPECT_EQ(writeFrom(fd, "gap").value, 3);
    EXPECT_EQ(cacheText(fd), std::string(kMerged) + std::string(1, '\0') + "gap");
}

TEST_P(MergedFile, ABufferRunningIntoAnUnmappedPageWritesNothingAndReadsItsPrefix)
{
    const int fd = openedPasswd(O_RDWR);
    const uint32_t host = MultiRangePosixMemoryMapper::hostPageSize();
    const SubjectAddress end = SubjectPages::kBase + (4 * SubjectPages::kPage + host - 1) / host * host;
    Answer wrote = call(4, SyscallHandler::write, {uint32_t(fd), end - 8, 16});
    EXPECT_TRUE(wrote.isError);
    EXPECT_EQ(wrote.value, EFAULT);
    EXPECT_EQ(copyText(), kWorldPasswd);
    EXPECT_EQ(cacheText(fd), kMerged);
    // A read fills the bytes before the page, as Linux's for a file.
    Answer read = readInto(fd, 16, end - 8);
    EXPECT_FALSE(read.isError);
    EXPECT_EQ(read.value, 8);
    EXPECT_EQ(entry(fd)->offset, 8u);
    EXPECT_EQ(readInto(fd, 16, end).value, EFAULT);
}

// pread64, readv, writev and ftruncate64 work on the merged text like read, write and ftruncate.
TEST_P(MergedFile, PositionalVectorAndWideCallsServeTheMergedText)
{
    const int fd = openedPasswd(O_RDWR);
    Answer at = call(180, SyscallHandler::pread64, {uint32_t(fd), kBuffer, 4, 2, 0});
    ASSERT_FALSE(at.isError) << at.value;
    EXPECT_EQ(at.value, 4);
    EXPECT_EQ(loadBytes(kBuffer, 4), std::string(kMerged + 2, 4));
    EXPECT_EQ(entry(fd)->offset, 0u);
    // One iovec entry of four bytes at kBuffer, for readv and writev.
    putString(kSecondPath, std::string("\x00\x20\x00\x06\x04\x00\x00\x00", 8));
    Answer vector = call(145, SyscallHandler::readv, {uint32_t(fd), kSecondPath, 1});
    ASSERT_FALSE(vector.isError) << vector.value;
    EXPECT_EQ(vector.value, 4);
    EXPECT_EQ(loadBytes(kBuffer, 4), std::string(kMerged, 4));
    EXPECT_EQ(entry(fd)->offset, 4u);
    Answer cut = call(194, SyscallHandler::ftruncate64, {uint32_t(fd), 6, 0});
    ASSERT_FALSE(cut.isError) << cut.value;
    EXPECT_EQ(cacheText(fd), std::string(kMerged, 6));
}

TEST_P(MergedFile, AnInheritedDescriptorIsAdoptedWithItsMergedText)
{
    // In a child: adoption takes over the process's descriptors.
    EXPECT_EXIT(
        {
            const int fd = ::open(world.host("etc/passwd").c_str(), O_RDONLY);
            if (fd < 0)
                _exit(10);
            adoptInheritedDescriptors(&main.thread);
            if (entry(fd) == nullptr || entry(fd)->type != 57)
                _exit(11);
            if (cacheText(fd) != kMerged)
                _exit(12);
            _exit(readAll(fd) == kMerged ? 0 : 13);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, MergedFile, ::testing::Values(0u, 3u));

// A directory of the world copy's path that became a link out of the world after the path was
// made canonical is followed inside the world: the merged text and the size never take in the
// file outside that the link's text names on the host.
TEST_P(MergedFile, TheWorldCopyIsNeverReadThroughALinkOutOfTheWorld)
{
    world.mkdirs(world.outside() + "/elsewhere");
    world.file(world.outside() + "/elsewhere/passwd", "outsider:x:7:7::/:/bin/sh\n");
    world.link("swapped", world.outside() + "/elsewhere");
    const std::string throughLink = world.host("swapped/passwd");
    size_t length = 0;
    char* text = AbstractMergeFileDescriptor::readMergedData(
        &main.thread, &PasswdFileDescriptor::mergeLines, -1, throughLink.c_str(), &length);
    if (text != nullptr) {
        EXPECT_EQ(std::string(text, length).find("outsider"), std::string::npos);
    }
    delete[] text;
    TargetStat64 st;
    bool isError = false;
    AbstractMergeFileDescriptor::statMerged(&main.thread, &isError, throughLink.c_str(), &st, true,
                                            &PasswdFileDescriptor::mergeLines);
    EXPECT_TRUE(isError) << "stat reached the file outside";
}

} // namespace
