// pid 1 through /proc: its cwd and root are the subject's root, its exe is the world's file of
// its program, and only root goes through its links.
#include "../fileCalls/FileCallFixture.h"

#include "fuse/proc-Slinux/ProcEmulation.h"
#include "fuse/proc-Slinux/TargetLinuxProc.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// Puts questions about pid 1 to TargetLinuxProc, as user 0 and as a stranger, and compares the
// answers with files made in the test's world. The asking user is an argument of these calls, so
// the root cases can be tried without being root. One test swaps the host's /proc for a fixture
// directory, and a few calls go through the system call handlers to check that they end at the
// same files. SetUp registers the fixture's main thread with the thread manager; TearDown undoes
// this and restores the proc root before the world goes.
class InitProcess : public ::testing::Test, public FileCallFixture {
protected:
    void SetUp() override
    {
        setUp(0);
        SubjectPages::callerContext();
        threadManager->setContextForThread(main.thread.tid, &main.thread);
        world.mkdirs("proc");
        world.mkdirs("home");
        // Differs from the test's own user and from root: run as 1000, the stranger is 5242.
        stranger = geteuid() + 4242;
    }
    void TearDown() override
    {
        // Done for each test, so that an assertion that ends the link test early cannot leave the
        // fixture directory in place.
        ProcEmulation::setHostProcRoot("/proc");
        threadManager->setContextForThread(main.thread.tid, SubjectPages::callerContext());
        tearDown();
    }
    uid_t stranger = 0;
};

TEST_F(InitProcess, ItsRootAndCwdAreTheSubjectsRootForRootAlone)
{
    for (const char* path : {"/proc/1/root", "/proc/1/cwd"}) {
        char text[16];
        bool isError = false;
        // Readlink returns the byte count, here 1 for "/", and a terminator is not to be relied
        // on, so just text[0] is looked at.
        ASSERT_EQ(TargetLinuxProc::doReadlink(1, &isError, 0, path, text, sizeof text), 1) << path;
        EXPECT_FALSE(isError);
        EXPECT_EQ(text[0], '/');
        EXPECT_EQ(TargetLinuxProc::doReadlink(1, &isError, stranger, path, text, sizeof text),
                  EACCES);
        // The flag is what tells an error from a length: EACCES is 13, which could also be the
        // size of a link text.
        EXPECT_TRUE(isError);
    }
    struct stat st;
    bool isError = false;
    TargetLinuxProc::doLstat64(1, &isError, stranger, "/proc/1/cwd", &st);
    // A refusal is accepted here; if there is an answer, its size must be 1, the length of the
    // link text "/".
    if (!isError) {
        EXPECT_EQ(st.st_size, 1);
    }
    EXPECT_EQ(TargetLinuxProc::doStat64(1, &isError, stranger, "/proc/1/root", &st), EACCES);
    // The calls before this one have raised the flag, so it is cleared to show the result of the
    // next call alone.
    isError = false;
    ASSERT_FALSE(TargetLinuxProc::doStat64(1, &isError, 0, "/proc/1/root", &st)) << isError;
    struct stat worldRoot;
    ASSERT_EQ(::stat(world.world().c_str(), &worldRoot), 0);
    // Equal inodes show that the link was followed to the world's directory and not to the host's
    // root.
    EXPECT_EQ(st.st_ino, worldRoot.st_ino);
}

// The host's links of pid 1 from a fixture: its program, and descriptors on a world file, on a
// host file outside the world and on a pipe.
TEST_F(InitProcess, ItsLinksAreFollowedIntoTheWorld)
{
    const std::string fixture = world.outside() + "/hostproc";
    ASSERT_EQ(system(("mkdir -p '" + fixture + "/1/fd'").c_str()), 0);
    const char program[] = "/sbin/init-of-the-host";
    // A symbolic link needs no existing target, so these can name a program, a log and a pipe that
    // the host does not have at those paths.
    ASSERT_EQ(::symlink(program, (fixture + "/1/exe").c_str()), 0);
    ASSERT_EQ(::symlink("/home/log", (fixture + "/1/fd/3").c_str()), 0);
    ASSERT_EQ(::symlink(world.outside().c_str(), (fixture + "/1/fd/4").c_str()), 0);
    ASSERT_EQ(::symlink("pipe:[77]", (fixture + "/1/fd/5").c_str()), 0);
    world.file("home/log", "world log");
    ProcEmulation::setHostProcRoot(fixture.c_str());
    // Drops the leading slash to get a path relative to the world: "sbin/init-of-the-host", whose
    // directory part is "sbin".
    const std::string inWorld = std::string(program).substr(1);
    world.mkdirs(inWorld.substr(0, inWorld.rfind('/')));
    world.file(inWorld, "the world's init");
    struct stat expected;
    ASSERT_EQ(::stat(world.host(inWorld).c_str(), &expected), 0);
    struct stat st;
    bool isError = false;
    ASSERT_EQ(TargetLinuxProc::doStat64(1, &isError, 0, "/proc/1/exe", &st), 0) << isError;
    // The world's copy was created at the same path as the link text, so the inode tells which
    // file the link led to.
    EXPECT_EQ(st.st_ino, expected.st_ino);
    EXPECT_EQ(TargetLinuxProc::doStat64(1, &isError, stranger, "/proc/1/exe", &st), EACCES);
    char text[4096];
    isError = false;
    SyscallReturn textLength =
        TargetLinuxProc::doReadlink(1, &isError, 0, "/proc/1/exe", text, sizeof text);
    ASSERT_FALSE(isError) << textLength;
    EXPECT_EQ(std::string(text, size_t(textLength)), std::string(program));
    // Opened through /proc, it is the world's file too.
    putString(kPath, "/proc/1/exe");
    // The first argument of call is the i386 system call number: 5 is open, 6 is close and 39 is
    // mkdir.
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    // Zero-filled and read with one byte to spare, so the content is a terminated string for the
    // comparison.
    char content[32] = {};
    EXPECT_GT(::read(opened.value, content, sizeof content - 1), 0);
    EXPECT_STREQ(content, "the world's init");
    call(6, SyscallHandler::close, {uint32_t(opened.value)});

    // Descriptors: the world's file of the host's path, never the host's own; no path, no file.
    isError = false;
    textLength = TargetLinuxProc::doReadlink(1, &isError, 0, "/proc/1/fd/3", text, sizeof text);
    ASSERT_FALSE(isError) << textLength;
    EXPECT_EQ(std::string(text, size_t(textLength)), "/home/log");
    struct stat outside;
    ASSERT_EQ(::stat(world.outside().c_str(), &outside), 0);
    isError = false;
    // Any outcome but one is accepted: if there is a file at all, it must not be the host
    // directory that descriptor 4 points to.
    if (TargetLinuxProc::doStat64(1, &isError, 0, "/proc/1/fd/4", &st) == 0 && !isError) {
        EXPECT_NE(st.st_ino, outside.st_ino);
    }
    isError = false;
    // "pipe:[77]" is not a path, so there is nothing in the world to look up.
    EXPECT_EQ(TargetLinuxProc::doStat64(1, &isError, 0, "/proc/1/fd/5", &st), ENOENT);
    EXPECT_EQ(TargetLinuxProc::doReadlink(1, &isError, stranger, "/proc/1/fd/3", text, 64), EACCES);
}

TEST_F(InitProcess, PathsBelowItsRootAreTheWorldsForRoot)
{
    char out[4096];
    bool isError = false;
    // On success the call returns 0 and out holds the translated path: /proc/1/cwd/x becomes /x
    // below the world's directory.
    ASSERT_EQ(TargetLinuxProc::doMkdir(1, &isError, 0, "/proc/1/cwd/x", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), world.world() + "/x");
    EXPECT_EQ(TargetLinuxProc::doMkdir(1, &isError, stranger, "/proc/1/cwd/x", out, sizeof out),
              EACCES);
    // With nothing after cwd the path names a directory that exists already, hence EEXIST.
    EXPECT_EQ(TargetLinuxProc::doMkdir(1, &isError, 0, "/proc/1/cwd", out, sizeof out), EEXIST);
    EXPECT_EQ(TargetLinuxProc::doUnlink(1, &isError, 0, "/proc/1/fd/0", out, sizeof out), ENOENT);
    EXPECT_EQ(TargetLinuxProc::doUnlink(1, &isError, stranger, "/proc/1/fd/0", out, sizeof out),
              EACCES);
    isError = false;
    // pid 1's own directory is open to a stranger and its path comes back unchanged. Going through
    // its cwd is refused below even for user 0.
    ASSERT_EQ(TargetLinuxProc::doChdir(1, &isError, stranger, "/proc/1", out, sizeof out), 0);
    EXPECT_STREQ(out, "/proc/1");
    EXPECT_EQ(TargetLinuxProc::doChdir(1, &isError, 0, "/proc/1/cwd", out, sizeof out), EACCES);
    EXPECT_EQ(TargetLinuxProc::doChdir(1, &isError, 0, "/proc/1/status", out, sizeof out), ENOTDIR);

    // Through the file calls as root: mkdir makes /x in the world.
    if (geteuid() == 0) {
        putString(kPath, "/proc/1/cwd/made");
        // This call carries no user argument, unlike the direct ones above, so it is tried when
        // the process itself is root.
        Answer made = call(39, SyscallHandler::mkdir, {kPath, 0755});
        EXPECT_FALSE(made.isError) << made.value;
        struct stat st;
        EXPECT_EQ(::stat(world.host("made").c_str(), &st), 0);
    }
}

TEST_F(InitProcess, ItsStatusIsRewrittenAsAnotherProcesss)
{
    char buffer[4096] = {};
    bool isError = false;
    // One byte less than the buffer is requested. The stranger may read this file, although pid
    // 1's links are closed to it, and the text must still name pid 1.
    SyscallReturn got = TargetLinuxProc::doPread(1, &isError, stranger, "/proc/1/status", buffer,
                                                 sizeof buffer - 1, 0);
    ASSERT_FALSE(isError) << got;
    std::string text(buffer, size_t(got));
    EXPECT_NE(text.find("Pid:\t1\n"), std::string::npos) << text;
    // task is a directory, so reading it as a file answers EISDIR.
    EXPECT_EQ(TargetLinuxProc::doPread(1, &isError, 0, "/proc/1/task", buffer, 16, 0), EISDIR);
}

} // namespace
