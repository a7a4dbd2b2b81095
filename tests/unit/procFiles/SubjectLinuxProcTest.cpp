// The own process's /proc answered for an asker: the owner (or root) may follow the process's
// links, anyone may look at its status; entries that cannot change answer the kernel's errno.
#include "OwnProcessFixture.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/proc-Slinux/SubjectLinuxProc.h"
#include "fuse/proc-Slinux/SubjectLinuxProcEntries.h"
#include "fuse/proc-Slinux/ProcEmulation.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Adds to the base fixture one open file known to the descriptor entries, and two askers to
// compare: the owner and a stranger. The calls take the asker's uid as an argument, so no test has
// to change its own user.
class SubjectProc : public OwnProcessFixture {
protected:
    void SetUp() override
    {
        // Must come first: the lines below use `world` and `main` from the base fixture.
        OwnProcessFixture::SetUp();
        subjectFd = ::open(world.host("home/x").c_str(), O_RDONLY);
        // The open file is recorded under its host path, so that `/proc/self/fd/<subjectFd>` names
        // an entry the emulation knows.
        descriptorEntries::record(&main.thread, subjectFd, 0, world.host("home/x").c_str(), 0);
        pid = getpid();
        // An id other than the effective user's, for an asker who is neither the owner nor root.
        stranger = geteuid() + 4242;
    }

    int subjectFd = -1;
    pid_t pid = 0;
    uid_t stranger = 0;
};

// Following a link needs the owner or root, but lstat looks at the link itself, so the stranger
// gets an answer for the same path. An entry that does not exist is ENOENT even for root.
TEST_F(SubjectProc, LinksAreTheOwnersStatusIsEveryones)
{
    struct Case {
        const char* path;
        uid_t uid;
        bool lstat;
        int error;
    } cases[] = {
        {"/proc/self/cwd", stranger, false, EACCES},
        {"/proc/self/cwd", stranger, true, 0},
        {"/proc/self/root", stranger, false, EACCES},
        {"/proc/self/cwd", geteuid(), false, 0},
        {"/proc/self/cwd", 0, false, 0},
        {"/proc/self/status", stranger, false, 0},
        {"/proc/self/map_files", 0, false, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " uid " + std::to_string(c.uid));
        struct stat st;
        // Failures come back as a positive errno with this flag set. The number alone does not
        // tell an error from a length, so the flag starts at false for each call and is checked
        // along with the result.
        bool isError = false;
        SyscallReturn result =
            c.lstat ? SubjectLinuxProc::doLstat64(pid, &isError, c.uid, c.path, &st)
                    : SubjectLinuxProc::doStat64(pid, &isError, c.uid, c.path, &st);
        EXPECT_EQ(isError, c.error != 0);
        if (c.error) {
            EXPECT_EQ(result, c.error);
        }
    }
    char text[64];
    bool isError = false;
    EXPECT_EQ(SubjectLinuxProc::doReadlink(pid, &isError, stranger, "/proc/self/root", text, 64),
              EACCES);
    EXPECT_TRUE(isError);
    isError = false;
    // The process's root reads as "/", one byte long, and not as the host directory of the world.
    ASSERT_EQ(SubjectLinuxProc::doReadlink(pid, &isError, 0, "/proc/self/root", text, 64), 1);
    EXPECT_EQ(text[0], '/');
    isError = false;
    SyscallReturn length = SubjectLinuxProc::doReadlink(pid, &isError, geteuid(), "/proc/self/cwd",
                                                        text, sizeof text);
    ASSERT_FALSE(isError) << length;
    // The string is built from the returned length, as with readlink, which adds no final NUL.
    EXPECT_EQ(std::string(text, size_t(length)), "/home");
}

// /proc/net is a link to self/net, as on Linux: its text reads back and lstat sees a link.
TEST_F(SubjectProc, NetIsALinkToSelfNet)
{
    char text[64];
    bool isError = false;
    SyscallReturn length =
        SubjectLinuxProc::doReadlink(pid, &isError, stranger, "/proc/net", text, sizeof text);
    ASSERT_FALSE(isError) << length;
    EXPECT_EQ(std::string(text, size_t(length)), "self/net");
    struct stat st;
    SubjectLinuxProc::doLstat64(pid, &isError, stranger, "/proc/net", &st);
    EXPECT_FALSE(isError);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Reading far behind the end, at offset 1 << 20, gives 0 bytes and no error, as for a regular
// file. A directory gives EISDIR, a positive number that only the flag separates from a byte
// count.
TEST_F(SubjectProc, ReadsBeyondTheEndAreEmpty)
{
    char buffer[64];
    bool isError = false;
    EXPECT_GT(SubjectLinuxProc::doPread(pid, &isError, stranger, "/proc/self/status", buffer,
                                        sizeof buffer, 0),
              0);
    EXPECT_EQ(SubjectLinuxProc::doPread(pid, &isError, stranger, "/proc/self/status", buffer,
                                        sizeof buffer, 1 << 20),
              0);
    EXPECT_FALSE(isError);
    EXPECT_EQ(SubjectLinuxProc::doPread(pid, &isError, 0, "/proc/self/task", buffer,
                                        sizeof buffer, 0),
              EISDIR);
    EXPECT_TRUE(isError);
}

// A translation turns a /proc path into the host path to act on, or answers an errno itself. For
// example, /proc/self/cwd/newdir with the working directory /home becomes the world root followed
// by /home/newdir.
TEST_F(SubjectProc, TranslationsLeadIntoTheWorldOrAnswerTheKernelsErrno)
{
    // The tested translations share this signature, so one table can hold them as pointers and one
    // loop can call them.
    typedef SyscallReturn (*Translation)(pid_t, bool*, uid_t, const char*, char*, size_t);
    const std::string fd = "/proc/self/fd/" + std::to_string(subjectFd);
    // The same path may answer differently by asker: rmdir of /proc is EBUSY for root but EACCES
    // for the stranger, so permission is decided first. It also differs by operation: the unused
    // descriptor 200 is ENOENT for unlink and EXDEV as the target of a link.
    struct Case {
        const char* name;
        Translation translation;
        std::string path;
        uid_t uid;
        int error;
        std::string target;  // behind the world root
    } cases[] = {
        {"mkdir", &SubjectLinuxProc::doMkdir, "/proc/self/cwd/newdir", 0, 0, "/home/newdir"},
        {"mkdir", &SubjectLinuxProc::doMkdir, "/proc/self/cwd/newdir", stranger, EACCES, ""},
        {"mkdir", &SubjectLinuxProc::doMkdir, "/proc/self/cwd", 0, EEXIST, ""},
        {"mkdir", &SubjectLinuxProc::doMkdir, "/proc", 0, 0, "/proc"},
        {"mknod", &SubjectLinuxProc::doMknod, "/proc", 0, EEXIST, ""},
        {"rmdir", &SubjectLinuxProc::doRmdir, "/proc", 0, EBUSY, ""},
        {"rmdir", &SubjectLinuxProc::doRmdir, "/proc", stranger, EACCES, ""},
        {"rmdir", &SubjectLinuxProc::doRmdir, fd, 0, ENOTDIR, ""},
        {"unlink", &SubjectLinuxProc::doUnlink, fd, 0, EPERM, ""},
        {"unlink", &SubjectLinuxProc::doUnlink, fd, stranger, EACCES, ""},
        {"unlink", &SubjectLinuxProc::doUnlink, "/proc", 0, EISDIR, ""},
        {"unlink", &SubjectLinuxProc::doUnlink, "/proc/self/fd/200", 0, ENOENT, ""},
        {"old link", &SubjectLinuxProc::doOldpathLink, "/proc", 0, EPERM, ""},
        {"old link", &SubjectLinuxProc::doOldpathLink, "/proc/self/cwd", 0, EXDEV, ""},
        {"new link", &SubjectLinuxProc::doNewpathLink, "/proc/self/fd/200", 0, EXDEV, ""},
        {"old rename", &SubjectLinuxProc::doOldpathRename, "/proc/self/cwd/x", 0, 0, "/home/x"},
        {"new rename", &SubjectLinuxProc::doNewpathRename, "/proc/self/map_files/1", 0, EXDEV, ""},
        {"symlink", &SubjectLinuxProc::doNewpathSymlink, "/proc/self/cwd/l", 0, 0, "/home/l"},
        {"chdir", &SubjectLinuxProc::doChdir, "/proc/cpuinfo", 0, ENOTDIR, ""},
        {"chdir", &SubjectLinuxProc::doChdir, "/proc/self/cwd", stranger, EACCES, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.path + " uid " + std::to_string(c.uid));
        char out[4096] = {};
        bool isError = false;
        SyscallReturn result = c.translation(pid, &isError, c.uid, c.path.c_str(), out, sizeof out);
        EXPECT_EQ(isError, c.error != 0);
        if (c.error) {
            EXPECT_EQ(result, c.error);
        } else {
            // A successful row must give a path below the world root; a bare "/home/x" would name
            // the host's own file.
            EXPECT_EQ(std::string(out), world.world() + c.target);
        }
    }
    // Kept out of the table because the result has no world root in front: the emulated directory
    // keeps its /proc path.
    char out[4096];
    bool isError = false;
    SubjectLinuxProc::doChdir(pid, &isError, 0, "/proc/self/task", out, sizeof out);
    EXPECT_FALSE(isError);
    EXPECT_STREQ(out, "/proc/self/task");
}

// Each row of the answer table stands for the path-table entry of its index.
TEST_F(SubjectProc, EveryEntryHasAnAnswerForEveryOperation)
{
    EXPECT_EQ(subjectProcAction(SUBJECT_PROC_PREAD, PROC_SELF_STATUS), SYNTHESISED);
    // statm holds the x86 process's sizes, not the translator's.
    EXPECT_EQ(subjectProcAction(SUBJECT_PROC_PREAD, PROC_SELF_STATM), SYNTHESISED);
    EXPECT_EQ(subjectProcAction(SUBJECT_PROC_GETDENTS, PROC_SELF_FD), FAKE_LISTING);
    EXPECT_EQ(subjectProcAction(SUBJECT_PROC_STAT, PROC_SELF_EXE), THROUGH_LINK);
    EXPECT_EQ(subjectProcAction(SUBJECT_PROC_READLINK, PROC_SELF_STATUS), NOT_A_LINK);
    EXPECT_EQ(subjectProcAction(SUBJECT_PROC_STAT, PROC_HOST), NOT_EMULATED);
    for (int index = 0; index < PROC_PATH_COUNT; ++index) {
        // Comparing the paths at each index catches a row that was inserted or moved in one table
        // alone, which would give later entries their neighbour's answers.
        EXPECT_STREQ(subjectProcEntryPath(index), ProcEmulation::tablePath(index)) << index;
        for (int column = 0; column < SUBJECT_PROC_COLUMN_COUNT; ++column) {
            char action = subjectProcAction(SubjectProcColumn(column), index);
            // Each action is a single letter, and a letter outside this set, or a cell left at
            // zero, fails here with its index and column.
            EXPECT_NE(std::string("PWKSHDNGEF").find(action), std::string::npos)
                << index << " " << column;
        }
    }
}

// Entries the emulation leaves alone are the host's own, acted on as they are.
TEST_F(SubjectProc, EntriesNotEmulatedAreTheHostsOwn)
{
    const int fd = ::open("/proc/cpuinfo", O_RDONLY);
    ASSERT_GE(fd, 0);
    char buffer[512];
    bool isError = false;
    // The call gets an open descriptor as well as the path. The host's cpuinfo is a regular file,
    // so listing it as a directory answers ENOTDIR.
    SyscallReturn listed = SubjectLinuxProc::doGenericGetdents(pid, &isError, 0, "/proc/cpuinfo",
                                                               fd, buffer, sizeof buffer, true);
    ::close(fd);
    EXPECT_TRUE(isError);
    EXPECT_EQ(listed, ENOTDIR);
}

} // namespace
