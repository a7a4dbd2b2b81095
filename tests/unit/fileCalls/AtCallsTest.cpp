// The *at calls through their handlers: paths relative to directory descriptors stay inside the
// subject world, link texts carry the root on disk and not in what the subject reads.
#include "FileCallFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Calls the *at handlers with a descriptor opened on /a in the subject world, then checks the
// answer and often the disk itself through host calls. The set-up also places a file named secret
// outside the world, which no path may reach. at() stores a path in subject memory and puts the
// descriptor and the path's address before the other arguments. A refused call has isError set and
// the errno in value. Each test runs once for each of the two fixture parameters.
class AtCalls : public ::testing::TestWithParam<uint32_t>, public FileCallFixture {
protected:
    // The directory is opened through the handler and not by a host open, so that the descriptor
    // is one the subject owns.
    void SetUp() override
    {
        setUp(GetParam());
        world.mkdirs("a");
        putString(kPath, "/a");
        Answer opened = call(5, SyscallHandler::open, {kPath, 0200000, 0});
        ASSERT_FALSE(opened.isError);
        dirfd = uint32_t(opened.value);
        secret = world.outside() + "/secret";
        // A failed open gives -1, which close refuses too, so this one assertion covers creating
        // and closing.
        ASSERT_EQ(::close(::open(secret.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    }
    void TearDown() override { tearDown(); }

    // Each call overwrites kPath, so a second path has to go to kSecondPath, and a test that calls
    // a handler directly afterwards must store its path again.
    Answer at(uint32_t number, SyscallReturn (*handler)(ThreadContext*, bool*),
              const std::string& path, std::vector<uint32_t> rest)
    {
        putString(kPath, path);
        std::vector<uint32_t> args = {dirfd, kPath};
        args.insert(args.end(), rest.begin(), rest.end());
        return call(number, handler, args);
    }

    // Goes round the handlers and so shows the text as stored on disk. readlink does not terminate
    // its result, hence the explicit length; a failure gives an empty string.
    std::string linkText(const std::string& inWorld)
    {
        char text[4096];
        ssize_t length = ::readlink(world.host(inWorld).c_str(), text, sizeof text);
        return std::string(text, length > 0 ? size_t(length) : 0);
    }

    uint32_t dirfd = 0;
    std::string secret;
};

TEST_P(AtCalls, RelativePathsNeverLeaveTheWorld)
{
    // From <world>/a, "../../outside/secret" would be the host's <base>/outside/secret.
    world.link("a/absolute", world.outside());
    world.link("a/climbing", "../../../outside");
    const char* paths[] = {"../../outside/secret", "absolute/secret", "climbing/secret",
                           "../../../../../outside/secret"};
    // The paths leave by dots, by an absolute link, by a climbing link and by more dots than there
    // are levels. ENOENT is the telling answer: the name was looked up inside the world, where no
    // such file exists yet.
    for (const char* path : paths) {
        Answer opened = at(295, SyscallHandler::openat, path, {0, 0});
        EXPECT_TRUE(opened.isError) << path;
        EXPECT_EQ(opened.value, ENOENT) << path;
        Answer stat = at(300, SyscallHandler::fstatat64, path, {kBuffer, 0});
        EXPECT_EQ(stat.value, ENOENT) << path;
    }
    // The same names inside the world are found there.
    world.mkdirs("outside");
    // The first path now succeeds, which shows that the earlier ENOENT came from the lookup and
    // not from a ban on climbing.
    world.file("outside/secret", "inside");
    Answer opened = at(295, SyscallHandler::openat, "../../outside/secret", {0, 0});
    ASSERT_FALSE(opened.isError);
    char text[7] = {};
    // The handler's result serves directly as a host descriptor: the subject's number and the
    // host's are the same.
    EXPECT_EQ(::read(opened.value, text, 6), 6);
    EXPECT_STREQ(text, "inside");
}

TEST_P(AtCalls, AHardLinkThroughAFollowedLinkIsMadeInsideTheWorld)
{
    // The target is the host path of a file that exists, so a host that followed the link by
    // itself would succeed.
    world.link("a/toSecret", secret);
    putString(kPath, "toSecret");
    putString(kSecondPath, "hard");
    Answer linked = call(303, SyscallHandler::linkat, {dirfd, kPath, dirfd, kSecondPath, 0x400});
    EXPECT_TRUE(linked.isError);
    EXPECT_EQ(linked.value, ENOENT);
    struct stat st;
    EXPECT_NE(::lstat(world.host("a/hard").c_str(), &st), 0);
    // Without following, the link itself is linked.
    linked = call(303, SyscallHandler::linkat, {dirfd, kPath, dirfd, kSecondPath, 0});
    ASSERT_FALSE(linked.isError) << linked.value;
    ASSERT_EQ(::lstat(world.host("a/hard").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_P(AtCalls, ReadlinkGivesTheTextTheSubjectSees)
{
    // On disk the text carries the world's root, which is stripped on reading: root plus /usr/lib
    // reads as /usr/lib, and the root alone as a single slash. The buffer size applies after
    // stripping, so size 4 gives /usr and not the first four bytes of the host's text.
    world.link("a/lib", world.world() + "/usr/lib");
    world.link("a/root", world.world());
    world.link("a/relative", "lib");
    struct Case {
        const char* path;
        int32_t size;
        std::string text;
    } cases[] = {
        {"lib", 100, "/usr/lib"}, {"root", 100, "/"}, {"relative", 100, "lib"}, {"lib", 4, "/usr"},
    };
    for (const Case& c : cases) {
        Answer got = at(305, SyscallHandler::readlinkat, c.path, {kBuffer, uint32_t(c.size)});
        ASSERT_FALSE(got.isError) << c.path << " " << got.value;
        EXPECT_EQ(got.value, int32_t(c.text.size())) << c.path;
        EXPECT_EQ(loadBytes(kBuffer, uint32_t(c.text.size())), c.text) << c.path;
    }
    EXPECT_EQ(at(305, SyscallHandler::readlinkat, "lib", {kBuffer, 0}).value, EINVAL);
    EXPECT_EQ(at(305, SyscallHandler::readlinkat, "lib", {kBuffer, uint32_t(-1)}).value, EINVAL);
    EXPECT_EQ(at(305, SyscallHandler::readlinkat, "lib", {pages.unmappedAddress(), 10}).value,
              EFAULT);
}

TEST_P(AtCalls, ReadlinkOfAnEmptyPathReadsTheLinkADescriptorHolds)
{
    world.link("a/lib", world.world() + "/usr/lib");
    // O_PATH | O_NOFOLLOW, as i386 spells them.
    Answer link = at(295, SyscallHandler::openat, "lib", {010000000 | 0400000, 0});
    ASSERT_FALSE(link.isError) << link.value;
    // at() left "lib" in kPath; the empty path is what makes the call read the link behind the
    // descriptor.
    putString(kPath, "");
    Answer got = call(305, SyscallHandler::readlinkat, {uint32_t(link.value), kPath, kBuffer, 100});
    ASSERT_FALSE(got.isError) << got.value;
    EXPECT_EQ(loadBytes(kBuffer, uint32_t(got.value)), "/usr/lib");
    // A descriptor of a directory holds no link.
    Answer directory = call(305, SyscallHandler::readlinkat, {dirfd, kPath, kBuffer, 100});
    EXPECT_TRUE(directory.isError);
    EXPECT_EQ(directory.value, ENOENT);
    ::close(link.value);
}

TEST_P(AtCalls, SymlinkStoresAbsoluteTextsUnderTheCurrentRoot)
{
    // An absolute text is stored with the world's root in front, so that the host also resolves it
    // inside the world; a relative one is stored as it is.
    struct Case {
        const char* text;
        std::string stored;
    } cases[] = {{"/usr/lib/x", world.world() + "/usr/lib/x"}, {"x", "x"}};
    // Gives each row a new link name, as symlinkat refuses a name that exists.
    int n = 0;
    for (const Case& c : cases) {
        putString(kPath, c.text);
        const std::string name = "link" + std::to_string(n++);
        putString(kSecondPath, name);
        Answer made = call(304, SyscallHandler::symlinkat, {kPath, dirfd, kSecondPath});
        ASSERT_FALSE(made.isError) << made.value;
        EXPECT_EQ(linkText("a/" + name), c.stored);
        // And reads back as written.
        Answer got = at(305, SyscallHandler::readlinkat, name, {kBuffer, 100});
        EXPECT_EQ(loadBytes(kBuffer, uint32_t(got.value)), std::string(c.text));
    }
}

TEST_P(AtCalls, RemovingDotsAndSlashes)
{
    // Seen from /a, ".." is the subject's root, which still contains a and so is not empty, while
    // "//" names the root directly and is busy. A trailing slash changes neither dot answer.
    struct Case {
        const char* path;
        int error;
    } cases[] = {{".", EINVAL}, {"./", EINVAL}, {"..", ENOTEMPTY}, {"../", ENOTEMPTY},
                 {"//", EBUSY}};
    for (const Case& c : cases) {
        Answer answer = at(301, SyscallHandler::unlinkat, c.path, {0x200});
        EXPECT_TRUE(answer.isError) << c.path;
        EXPECT_EQ(answer.value, c.error) << c.path;
    }
    world.mkdirs("a/gone");
    EXPECT_FALSE(at(301, SyscallHandler::unlinkat, "gone", {0x200}).isError);
    struct stat st;
    EXPECT_NE(::stat(world.host("a/gone").c_str(), &st), 0);
}

TEST_P(AtCalls, UnlinkingAnEscapeSymlinkRemovesOnlyTheLink)
{
    // Rebuilds the outside directory's host path inside the world, so that the same absolute path,
    // given by the subject, names a link that points to the real directory.
    world.mkdirs(world.world() + world.base());
    world.link(world.world() + world.outside(), world.outside());
    putString(kPath, world.outside());
    Answer answer = call(301, SyscallHandler::unlinkat, {uint32_t(AT_FDCWD), kPath, 0x200});
    ASSERT_FALSE(answer.isError) << answer.value;
    struct stat st;
    EXPECT_NE(::lstat((world.world() + world.outside()).c_str(), &st), 0);
    // The file behind the link must survive; following the link would have acted on the outside
    // directory.
    EXPECT_EQ(::stat(secret.c_str(), &st), 0);
}

TEST_P(AtCalls, RenamingOntoATrailingSlash)
{
    world.mkdirs("a/dir");
    world.file("a/file");
    // The slash is accepted for a directory although the new name does not exist yet.
    putString(kSecondPath, "new/");
    Answer dir = at(302, SyscallHandler::renameat, "dir", {dirfd, kSecondPath});
    ASSERT_FALSE(dir.isError) << dir.value;
    struct stat st;
    EXPECT_EQ(::stat(world.host("a/new").c_str(), &st), 0);
    putString(kSecondPath, "other/");
    Answer file = at(302, SyscallHandler::renameat, "file", {dirfd, kSecondPath});
    // Linux answers ENOTDIR: the slash asks for a directory and the file is none.
    EXPECT_EQ(file.value, ENOTDIR);
    EXPECT_EQ(::stat(world.host("a/file").c_str(), &st), 0);
}

TEST_P(AtCalls, AnEmptyPathWithAtEmptyPathChownsTheDescriptorItself)
{
    // Changing the owner to the ids already in force needs no privilege, so the test also runs
    // without root.
    const uint32_t uid = uint32_t(::getuid()), gid = uint32_t(::getgid());
    Answer own = at(298, SyscallHandler::fchownat, "", {uid, gid, 0x1000});
    EXPECT_FALSE(own.isError) << own.value;
    putString(kPath, "");
    Answer cwd = call(298, SyscallHandler::fchownat, {uint32_t(AT_FDCWD), kPath, uid, gid, 0x1000});
    EXPECT_FALSE(cwd.isError) << cwd.value;
    // Without the flag an empty path names nothing.
    Answer plain = at(298, SyscallHandler::fchownat, "", {uid, gid, 0});
    EXPECT_TRUE(plain.isError);
    EXPECT_EQ(plain.value, ENOENT);
}

TEST_P(AtCalls, ArgumentChecksComeFirst)
{
    // An unmapped path address serves as a probe: any answer but EFAULT shows that the other
    // arguments were checked before the path was read. Mode 4 is valid, so there the path is read
    // and EFAULT comes back.
    Answer node = call(297, SyscallHandler::mknodat,
                       {dirfd, pages.unmappedAddress(), 0x4000 | 0755, 0});
    EXPECT_EQ(node.value, EPERM);
    // As Linux: the mode is refused before the path is read.
    EXPECT_EQ(call(307, SyscallHandler::faccessat, {dirfd, pages.unmappedAddress(), 8}).value,
              EINVAL);
    EXPECT_EQ(call(307, SyscallHandler::faccessat, {dirfd, pages.unmappedAddress(), 4}).value,
              EFAULT);
    EXPECT_EQ(call(297, SyscallHandler::mknodat, {dirfd, pages.unmappedAddress(), 0xF000, 0}).value,
              EINVAL);
    EXPECT_EQ(call(301, SyscallHandler::unlinkat, {dirfd, pages.unmappedAddress(), 1}).value,
              EINVAL);
    world.file("a/f");
    EXPECT_EQ(at(307, SyscallHandler::faccessat, "f", {8}).value, EINVAL);
    EXPECT_FALSE(at(307, SyscallHandler::faccessat, "f", {4}).isError);
    Answer made = at(296, SyscallHandler::mkdirat, "newdir///", {0755});
    ASSERT_FALSE(made.isError) << made.value;
    struct stat st;
    EXPECT_EQ(::stat(world.host("a/newdir").c_str(), &st), 0);
    // The times record must be readable throughout.
    Answer times = at(299, SyscallHandler::futimesat, "f", {pages.unmappedAddress() - 8});
    EXPECT_EQ(times.value, EFAULT);
}

TEST_P(AtCalls, EmptyPathStatsTheDescriptorItself)
{
    struct stat host;
    ASSERT_EQ(::fstat(int(dirfd), &host), 0);
    Answer answer = at(300, SyscallHandler::fstatat64, "", {kBuffer, 0x1000});
    ASSERT_FALSE(answer.isError) << answer.value;
    // The inode number sits at byte 88 of the i386 stat64 record and the size at 44, which is only
    // four-byte aligned.
    EXPECT_EQ(load64(kBuffer + 88), host.st_ino);
    EXPECT_EQ(at(300, SyscallHandler::fstatat64, "", {kBuffer, 0}).value, ENOENT);
    world.file("a/f", "12345");
    Answer file = at(300, SyscallHandler::fstatat64, "f", {kBuffer, 0});
    ASSERT_FALSE(file.isError);
    EXPECT_EQ(load64(kBuffer + 44), 5u);
}

TEST_P(AtCalls, OpenatRecordsTheFullPathAndKeepsCloseOnExec)
{
    world.file("a/f");
    Answer opened = at(295, SyscallHandler::openat, "f", {02000000, 0});
    ASSERT_FALSE(opened.isError);
    // Asks the host itself, because the flag has to be on the real descriptor to act at exec.
    EXPECT_EQ(fcntl(opened.value, F_GETFD), FD_CLOEXEC);
    ASSERT_NE(entry(opened.value), nullptr);
    EXPECT_STREQ(entry(opened.value)->hostPath, world.host("a/f").c_str());
}

INSTANTIATE_TEST_SUITE_P(Modes, AtCalls, ::testing::Values(0u, 3u));

} // namespace
