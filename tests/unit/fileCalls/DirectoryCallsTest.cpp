// chdir, fchdir, chroot and getcwd: the working directory is the host's, the subject sees it
// without the world root (or the current root after chroot), and nothing leads out.
#include "PathCallFixture.h"

#include "fuse/common/BaseFuse.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>

namespace {

class DirectoryCalls : public PathCallFixture {};

TEST_P(DirectoryCalls, GetcwdSizesAndTheRoot)
{
    Answer atRoot = call(183, SyscallHandler::getcwd, {kBuffer, 100});
    ASSERT_FALSE(atRoot.isError) << atRoot.value;
    EXPECT_EQ(atRoot.value, 2);
    EXPECT_EQ(loadBytes(kBuffer, 2), std::string("/\0", 2));
    world.mkdirs("a/b");
    ASSERT_EQ(::chdir(world.host("a/b").c_str()), 0);
    const uint32_t end = pages.unmappedAddress();
    struct Case {
        uint32_t buffer;
        uint32_t size;
        int32_t value;
        bool isError;
    } cases[] = {
        // As the kernel: the size is unsigned and checked against the path before the buffer.
        {kBuffer, 0, ERANGE, true},      {0, 0, ERANGE, true},
        {kBuffer, uint32_t(-5), 5, false},
        {kBuffer, 1, ERANGE, true},      {kBuffer, 4, ERANGE, true},
        {kBuffer, 5, 5, false},          {end, 100, EFAULT, true},
        {end - 3, 100, EFAULT, true},  // "/a/b" and its NUL would run off the page
    };
    for (const Case& c : cases) {
        fill(end - 3, 3, 0xEE);
        Answer answer = call(183, SyscallHandler::getcwd, {c.buffer, c.size});
        EXPECT_EQ(answer.isError, c.isError) << c.size;
        EXPECT_EQ(answer.value, c.value) << c.size;
        EXPECT_EQ(loadBytes(end - 3, 3), "\xEE\xEE\xEE") << c.size;
    }
    EXPECT_EQ(subjectCwd(), "/a/b");
}

TEST_P(DirectoryCalls, ChdirAndFchdirThenRelativePaths)
{
    world.mkdirs("a/b");
    world.file("a/b/f", "in b");
    ASSERT_FALSE(onPath(12, SyscallHandler::chdir, "/a").isError);
    EXPECT_EQ(subjectCwd(), "/a");
    Answer opened = onPath(5, SyscallHandler::open, "b/f", {0, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    char text[5] = {};
    EXPECT_EQ(::read(opened.value, text, 4), 4);
    EXPECT_STREQ(text, "in b");
    Answer dir = onPath(5, SyscallHandler::open, "/a/b", {0200000, 0});
    ASSERT_FALSE(dir.isError);
    ASSERT_FALSE(call(133, SyscallHandler::fchdir, {uint32_t(dir.value)}).isError);
    EXPECT_EQ(subjectCwd(), "/a/b");
    EXPECT_EQ(call(133, SyscallHandler::fchdir, {200}).value, EBADF);
    EXPECT_EQ(onPath(12, SyscallHandler::chdir, "f").value, ENOTDIR);
    EXPECT_EQ(onPath(12, SyscallHandler::chdir, "missing").value, ENOENT);
}

// Every way up ends at the world root: "..", absolute and relative links, links the subject
// made itself; getcwd never shows where the world lies on the host.
TEST_P(DirectoryCalls, NoWayOutOfTheWorld)
{
    world.mkdirs("a");
    world.link("a/hostLink", world.outside());
    world.link("a/climb", "../../../../../..");
    ASSERT_FALSE(onPaths(83, SyscallHandler::symlink, "/../../..", "/a/madeAbsolute").isError);
    ASSERT_FALSE(onPaths(83, SyscallHandler::symlink, "../../../../..", "/a/madeRelative").isError);
    struct Case {
        const char* path;
        const char* seen;
    } cases[] = {
        {"/../../..", "/"},          {"../../../../..", "/"},
        {"/a/climb", "/"},           {"/a/madeAbsolute", "/"},
        {"/a/madeRelative", "/"},    {"/a/climb/a", "/a"},
        {"/a/madeAbsolute/../a", "/a"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chdir(world.host("a").c_str()), 0);
        Answer answer = onPath(12, SyscallHandler::chdir, c.path);
        ASSERT_FALSE(answer.isError) << c.path << " " << answer.value;
        EXPECT_EQ(subjectCwd(), c.seen) << c.path;
        char host[4096];
        ASSERT_NE(::getcwd(host, sizeof host), nullptr);
        EXPECT_EQ(std::string(host).compare(0, world.world().size(), world.world()), 0)
            << c.path << " took the host to " << host;
    }
    // A link to the host's outside directory names the world's own path of that name.
    ASSERT_EQ(::chdir(world.host("a").c_str()), 0);
    EXPECT_EQ(onPath(12, SyscallHandler::chdir, "hostLink").value, ENOENT);
}

TEST_P(DirectoryCalls, ChrootMovesTheRootOfPathsAndOfGetcwd)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "chroot needs root";
    world.mkdirs("jail/tmp");
    world.mkdirs("other");
    world.file("plain");
    EXPECT_EQ(onPath(61, SyscallHandler::chroot, "/plain").value, ENOTDIR);
    EXPECT_EQ(onPath(61, SyscallHandler::chroot, "/missing").value, ENOENT);
    ASSERT_FALSE(onPath(61, SyscallHandler::chroot, "/jail").isError);
    ASSERT_FALSE(onPath(12, SyscallHandler::chdir, "/tmp").isError);
    EXPECT_EQ(subjectCwd(), "/tmp");
    char host[4096];
    ASSERT_NE(::getcwd(host, sizeof host), nullptr);
    EXPECT_EQ(std::string(host), world.host("jail/tmp"));
    // A link made inside reads back as written, not as the world's path of the new root.
    ASSERT_FALSE(onPaths(83, SyscallHandler::symlink, "/usr/lib", "l").isError);
    EXPECT_EQ(hostLinkText(world.host("jail/tmp/l")), world.world() + "/jail/usr/lib");
    Answer got = onPath(85, SyscallHandler::readlink, "l", {kBuffer, 100});
    ASSERT_FALSE(got.isError);
    EXPECT_EQ(got.value, 8);
    EXPECT_EQ(loadBytes(kBuffer, 8), "/usr/lib");
    // ".." stops at the new root; outside it the world's path shows, unreachable from the
    // root as Linux marks it.
    ASSERT_FALSE(onPath(12, SyscallHandler::chdir, "/../../..").isError);
    EXPECT_EQ(subjectCwd(), "/");
    ASSERT_EQ(::chdir(world.host("other").c_str()), 0);
    EXPECT_EQ(subjectCwd(), "(unreachable)/other");
}

// A working directory outside the world (an inherited descriptor's, after fchdir) is no path
// of the subject's: Linux answers a directory outside the root with "(unreachable)" in front.
TEST_P(DirectoryCalls, GetcwdOutsideTheWorldIsUnreachable)
{
    int outside = ::open(world.outside().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(outside, 0);
    ASSERT_EQ(::fchdir(outside), 0);
    ::close(outside);
    EXPECT_EQ(subjectCwd(), "(unreachable)" + world.outside());
}

TEST_P(DirectoryCalls, ChrootWithoutPrivilegeIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    world.mkdirs("jail");
    // mkdtemp made the base private: the other user must be able to look the directory up.
    ASSERT_EQ(::chmod(world.base().c_str(), 0755), 0);
    EXPECT_EXIT(
        {
            if (syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
                exit(2);
            Answer answer = onPath(61, SyscallHandler::chroot, "/jail");
            exit(answer.isError && answer.value == EPERM ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, DirectoryCalls, ::testing::Values(0u, 3u));

} // namespace
