// link, unlink, rename, mkdir, rmdir, mknod, symlink and readlink on plain paths: names as the
// kernel takes them, link texts that read back as written, and escape symlinks that stand for
// their host objects or are removed as links.
#include "PathCallFixture.h"

#include <errno.h>

namespace {

class NamespaceCalls : public PathCallFixture {};

TEST_P(NamespaceCalls, DirectoriesByTheirNames)
{
    ASSERT_FALSE(onPath(39, SyscallHandler::mkdir, "newdir///", {0755}).isError);
    EXPECT_TRUE(S_ISDIR(lstatOf(world.host("newdir")).st_mode));
    // A directory takes the name of an absent "target/"; a file cannot.
    Answer moved = onPaths(38, SyscallHandler::rename, "newdir", "target/");
    ASSERT_FALSE(moved.isError) << moved.value;
    EXPECT_TRUE(exists("target"));
    EXPECT_FALSE(exists("newdir"));
    world.file("f");
    Answer file = onPaths(38, SyscallHandler::rename, "f", "x/");
    EXPECT_TRUE(file.isError);
    EXPECT_EQ(file.value, ENOTDIR);  // as Linux: the slash asks for a directory
    EXPECT_TRUE(exists("f"));
    struct Case {
        const char* path;
        int error;
    } refused[] = {{".//", EINVAL}, {"../", ENOTEMPTY}, {"//", EBUSY}, {".", EINVAL}};
    for (const Case& c : refused) {
        Answer answer = onPath(40, SyscallHandler::rmdir, c.path);
        EXPECT_TRUE(answer.isError) << c.path;
        EXPECT_EQ(answer.value, c.error) << c.path;
    }
    world.mkdirs(".hidden");
    EXPECT_FALSE(onPath(40, SyscallHandler::rmdir, ".hidden").isError);
    EXPECT_FALSE(exists(".hidden"));
}

TEST_P(NamespaceCalls, LinksAndNodes)
{
    world.file("a", "content");
    ASSERT_FALSE(onPaths(9, SyscallHandler::link, "a", "b").isError);
    EXPECT_EQ(lstatOf(world.host("a")).st_ino, lstatOf(world.host("b")).st_ino);
    ASSERT_FALSE(onPath(10, SyscallHandler::unlink, "b").isError);
    EXPECT_FALSE(exists("b"));
    EXPECT_EQ(onPath(10, SyscallHandler::unlink, "b").value, ENOENT);
    ASSERT_FALSE(onPath(14, SyscallHandler::mknod, "fifo", {S_IFIFO | 0644, 0}).isError);
    EXPECT_TRUE(S_ISFIFO(lstatOf(world.host("fifo")).st_mode));
    // A dangling link is never followed to make the new name where it points.
    world.link("dangling", "/made-here");
    EXPECT_EQ(onPaths(9, SyscallHandler::link, "a", "dangling").value, EEXIST);
    EXPECT_EQ(onPath(14, SyscallHandler::mknod, "dangling", {S_IFIFO | 0644, 0}).value, EEXIST);
    EXPECT_FALSE(exists("made-here"));
    // The old name's failure is the one reported.
    EXPECT_EQ(onPaths(9, SyscallHandler::link, "missing", "missing/x").value, ENOENT);
}

TEST_P(NamespaceCalls, LinkTextsReadBackAsWritten)
{
    ASSERT_FALSE(onPaths(83, SyscallHandler::symlink, "/usr/lib", "l").isError);
    EXPECT_EQ(hostLinkText(world.host("l")), world.world() + "/usr/lib");
    world.link("root", world.world());
    world.link("abc", "abcdef");
    world.link("up", "../x");
    struct Case {
        const char* path;
        uint32_t size;
        std::string text;
    } cases[] = {{"l", 100, "/usr/lib"}, {"root", 100, "/"}, {"abc", 3, "abc"},
                 {"up", 100, "../x"},    {"l", 4, "/usr"}};
    for (const Case& c : cases) {
        fill(kBuffer, 16, 0xEE);
        Answer got = onPath(85, SyscallHandler::readlink, c.path, {kBuffer, c.size});
        ASSERT_FALSE(got.isError) << c.path << " " << got.value;
        EXPECT_EQ(got.value, int32_t(c.text.size())) << c.path;
        EXPECT_EQ(loadBytes(kBuffer, uint32_t(c.text.size())), c.text) << c.path;
        // No terminating NUL is written.
        EXPECT_EQ(uint8_t(loadBytes(kBuffer + uint32_t(c.text.size()), 1)[0]), 0xEE) << c.path;
    }
}

TEST_P(NamespaceCalls, BadArgumentsWriteNothing)
{
    world.link("l", "/usr/lib");
    const uint32_t end = pages.unmappedAddress();
    // Four bytes without a NUL before the unmapped page.
    for (uint32_t i = 0; i < 4; ++i)
        pages.at(end - 4 + i)[0] = uint8_t('a' + i);
    struct Case {
        uint32_t number;
        Handler handler;
        std::vector<uint32_t> args;
        int error;
    } cases[] = {
        {85, SyscallHandler::readlink, {kPath, kBuffer, 0}, EINVAL},
        {85, SyscallHandler::readlink, {kPath, kBuffer, uint32_t(-1)}, EINVAL},
        {85, SyscallHandler::readlink, {kPath, end, 100}, EFAULT},
        // The text runs into the unmapped page: not a byte of it is written.
        {85, SyscallHandler::readlink, {kPath, end - 4, 100}, EFAULT},
        {85, SyscallHandler::readlink, {end, kBuffer, 100}, EFAULT},
        {10, SyscallHandler::unlink, {end}, EFAULT},
        {9, SyscallHandler::link, {kPath, end}, EFAULT},
        {38, SyscallHandler::rename, {end, kPath}, EFAULT},
        {83, SyscallHandler::symlink, {kPath, end - 4}, EFAULT},  // runs off the page
        {39, SyscallHandler::mkdir, {end, 0755}, EFAULT},
        {40, SyscallHandler::rmdir, {end}, EFAULT},
    };
    for (const Case& c : cases) {
        putString(kPath, "l");
        Answer answer = call(c.number, c.handler, c.args);
        EXPECT_TRUE(answer.isError) << c.number;
        EXPECT_EQ(answer.value, c.error) << c.number;
        EXPECT_EQ(loadBytes(end - 4, 4), "abcd") << c.number;
    }
    EXPECT_TRUE(exists("l"));
}

// Escape symlinks made as the world's builder makes them: at the world root followed by the
// host path, whose text is that host path.
class EscapeSymlinkCalls : public PathCallFixture {
protected:
    void SetUp() override
    {
        PathCallFixture::SetUp();
        secret = world.outside() + "/secret";
        world.file(secret, "host file");
        world.mkdirs(world.world() + world.outside());
        world.link(world.world() + secret, secret);
        world.mkdirs(world.outside() + "/dir");
        world.link(world.world() + world.outside() + "/dir", world.outside() + "/dir");
    }
    std::string secret;
};

TEST_P(EscapeSymlinkCalls, UnlinkRemovesTheLinkAndSaysSo)
{
    ::testing::internal::CaptureStderr();
    Answer answer = onPath(10, SyscallHandler::unlink, secret);
    std::string reported = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.isError) << answer.value;
    EXPECT_NE(reported.find("Attempting to unlink escape symlink '" + world.world() + secret),
              std::string::npos)
        << reported;
    EXPECT_FALSE(exists(world.world() + secret));
    EXPECT_EQ(lstatOf(secret).st_size, 9);
}

TEST_P(EscapeSymlinkCalls, RmdirOfOneForADirectoryRemovesTheLink)
{
    ::testing::internal::CaptureStderr();
    Answer answer = onPath(40, SyscallHandler::rmdir, world.outside() + "/dir");
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.isError) << answer.value;
    EXPECT_FALSE(exists(world.world() + world.outside() + "/dir"));
    EXPECT_TRUE(S_ISDIR(lstatOf(world.outside() + "/dir").st_mode));
    // One for a file is not a directory.
    EXPECT_EQ(onPath(40, SyscallHandler::rmdir, secret).value, ENOTDIR);
    EXPECT_TRUE(exists(world.world() + secret));
}

TEST_P(EscapeSymlinkCalls, LinkAndLchownReachTheHostFile)
{
    Answer linked = onPaths(9, SyscallHandler::link, secret, "hard");
    ASSERT_FALSE(linked.isError) << linked.value;
    EXPECT_EQ(lstatOf(world.host("hard")).st_ino, lstatOf(secret).st_ino);
    if (geteuid() != 0)
        GTEST_SKIP() << "lchown to another owner needs root";
    const uid_t linkOwner = lstatOf(world.world() + secret).st_uid;
    ASSERT_FALSE(onPath(198, SyscallHandler::lchown32, secret, {4321, 4322}).isError);
    EXPECT_EQ(lstatOf(secret).st_uid, 4321u);
    EXPECT_EQ(lstatOf(secret).st_gid, 4322u);
    EXPECT_EQ(lstatOf(world.world() + secret).st_uid, linkOwner);
}

INSTANTIATE_TEST_SUITE_P(Modes, NamespaceCalls, ::testing::Values(0u, 3u));
INSTANTIATE_TEST_SUITE_P(Modes, EscapeSymlinkCalls, ::testing::Values(0u, 3u));

} // namespace
