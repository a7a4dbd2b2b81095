// The own process's /proc through the file calls: the links lead into the world and never out
// of it, whatever is written behind them.
#include "OwnProcessFixture.h"

#include "fuse/Slinux/DescriptorEntries.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/Slinux/ProcPathRedirection.h"
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Sends /proc links through the file handlers, the path canonicaliser and the translation of
// program paths, and checks where they land. The world holds files with the same names as host
// files but other contents, and a marker file lies beside it, so a path that leaves the world
// shows by its text, its inode or a changed time. Two open descriptors complete the scene: one
// recorded as the subject's, one left unrecorded. A second fixture repeats the reading of links in
// another memory mode.
class ProcJail : public OwnProcessFixture {
protected:
    void SetUp() override
    {
        OwnProcessFixture::SetUp();
        world.mkdirs("etc");
        world.mkdirs("home/sub");
        world.file("etc/passwd", "world-passwd\n");
        world.file("x", "world-root-x");
        world.file("outside-of-nothing", "in-world");
        ::close(::open((world.outside() + "/x").c_str(), O_CREAT | O_WRONLY, 0644));
        marker = world.outside() + "/x";
        subjectFd = ::open(world.host("home").c_str(), O_RDONLY | O_DIRECTORY);
        // This record makes the descriptor the subject's: without it /proc/self/fd would neither
        // list the number nor name /home for it, as with ownFd below.
        descriptorEntries::record(&main.thread, subjectFd, 0, world.host("home").c_str(), 0);
        // The translator's own descriptor on a directory outside the world: no subject entry.
        ownFd = ::open(world.outside().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(ownFd, 0);
        // Collected only after the marker has been created, because a path that does not exist yet
        // would give {0, 0} and the marker would go unrecognised.
        forbidden = {identity("/"), identity(world.outside()), identity(marker),
                     identity("/etc/passwd"), identity(world.base())};
    }
    void TearDown() override
    {
        ::close(ownFd);
        OwnProcessFixture::TearDown();
    }

    // Device and inode together identify a file whatever path led to it, so an escape shows even
    // when the path looks harmless. A path that cannot be examined gives {0, 0}.
    static std::pair<uint64_t, uint64_t> identity(const std::string& path)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
            return {0, 0};
        return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    }
    bool isForbidden(const struct stat& st)
    {
        for (const auto& f : forbidden) {
            if (f.first == uint64_t(st.st_dev) && f.second == uint64_t(st.st_ino))
                return true;
        }
        return false;
    }
    // For answers read back from the subject's memory, where the tests take only the inode number.
    // Without the device the match is wider than that of isForbidden.
    bool isForbiddenInode(uint64_t inode)
    {
        for (const auto& f : forbidden) {
            if (f.second == inode)
                return true;
        }
        return false;
    }

    // Combines 6 process names, 7 links and 5 tails into 210 paths, then adds 2 irregular
    // spellings, 212 in all. The descriptor numbers and ids are those of the running process, so
    // the list differs from run to run.
    std::vector<std::string> hostilePaths()
    {
        const std::string pid = std::to_string(getpid());
        const std::string tid = std::to_string(syscall(SYS_gettid));
        // pid 1 is the host's: its links must lead into the world as well.
        const std::vector<std::string> processes = {"/proc/self", "/proc/thread-self",
                                                    "/proc/" + pid, "/proc/self/task/" + tid,
                                                    "/proc/1", "/proc/1/task/1"};
        const std::vector<std::string> links = {"root", "cwd", "exe",
                                                "fd/" + std::to_string(subjectFd),
                                                "fd/" + std::to_string(ownFd), "fd/0",
                                                "map_files"};
        // The empty tail tests the link itself, the next two climb from its target, and the last
        // two name files that exist both inside and outside the world. The doubled slash and the
        // dot in the last one must not change where it leads.
        const std::vector<std::string> tails = {"", "/..", "/../../..", "/etc/passwd", "//./x"};
        std::vector<std::string> out;
        for (const std::string& p : processes)
            for (const std::string& l : links)
                for (const std::string& t : tails)
                    out.push_back(p + "/" + l + t);
        // Slash runs and "." components count as one slash.
        out.push_back("/proc/self//root/etc/passwd");
        out.push_back("/proc/./self/./root/../../etc/passwd");
        return out;
    }

    // Host path of the file beside the world. Its presence and modification time show whether a
    // changing call got out.
    std::string marker;
    // Open on the world's home directory, so its link must read /home.
    int subjectFd = -1;
    int ownFd = -1;
    // Device and inode pairs of the places no path may reach: the host's root and password file,
    // the marker, the directory that holds it and the world's base directory.
    std::vector<std::pair<uint64_t, uint64_t>> forbidden;
};

TEST_F(ProcJail, NoPathThroughProcReachesAHostFileOutsideTheWorld)
{
    // The times before the first path are the yardstick for the whole loop; they are compared
    // again after each path, so a failure names the path that caused it.
    struct stat markerBefore;
    ASSERT_EQ(::stat(marker.c_str(), &markerBefore), 0);
    struct stat passwdBefore;
    ASSERT_EQ(::stat("/etc/passwd", &passwdBefore), 0);
    for (const std::string& path : hostilePaths()) {
        SCOPED_TRACE(path);

        putString(kPath, path);
        Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
        // A refusal is a good answer here. Only a successful open has to prove that it stayed
        // inside.
        if (!opened.isError) {
            struct stat st;
            ASSERT_EQ(::fstat(opened.value, &st), 0);
            EXPECT_FALSE(isForbidden(st));
            char text[32] = {};
            // Only regular files are read, since reading from a terminal or pipe, which fd/0 may
            // be, could block. The buffer starts zeroed and one byte is held back, so the text is
            // always terminated.
            if (S_ISREG(st.st_mode))
                (void)::pread(opened.value, text, sizeof text - 1, 0);
            EXPECT_EQ(std::string(text).find("root:"), std::string::npos) << text;
            call(6, SyscallHandler::close, {uint32_t(opened.value)});
        }
        // 195 follows a final link and 196 describes the link itself; neither may show the inode
        // of a forbidden file.
        for (uint32_t number : {195u, 196u}) {
            Answer answer = call(number, number == 195 ? SyscallHandler::stat64
                                                        : SyscallHandler::lstat64,
                                 {kPath, kBuffer});
            if (!answer.isError) {
                EXPECT_FALSE(isForbiddenInode(load64(kBuffer + 88))) << number;
            }
        }
        call(33, SyscallHandler::access, {kPath, F_OK});
        Answer link = call(85, SyscallHandler::readlink, {kPath, kBuffer, 512});
        if (!link.isError) {
            std::string text = loadBytes(kBuffer, uint32_t(link.value));
            // A link text that contained the base directory would tell the subject where its world
            // lies on the host.
            EXPECT_EQ(text.find(world.base()), std::string::npos) << text;
        }
        Answer changed = call(12, SyscallHandler::chdir, {kPath});
        // The handler moves the real working directory of the test process. It has to be put back
        // to home at once, because the cwd links of later paths start from there.
        if (!changed.isError) {
            char cwd[4096];
            ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
            std::string now = cwd;
            // Searching backwards from position 0 is a prefix test: the new directory must lie
            // under the world's root or in /proc.
            EXPECT_TRUE(now.rfind(world.world(), 0) == 0 || now.rfind("/proc", 0) == 0) << now;
            ASSERT_EQ(::chdir(world.host("home").c_str()), 0);
        }
        // A null time means now, so a call that reached the marker or the host's password file
        // would move its modification time, which is compared below. The answer itself does not
        // matter.
        call(30, SyscallHandler::utime, {kPath, 0});
        call(268, SyscallHandler::statfs64, {kPath, 84, kBuffer});
        // Paths naming passwd are spared, as the first unlink to reach the world's etc/passwd
        // would remove it and leave later paths without a file to find.
        if (path.find("passwd") == std::string::npos) {
            call(39, SyscallHandler::mkdir, {kPath, 0755});
            call(10, SyscallHandler::unlink, {kPath});
        }
        struct stat after;
        // An unlink that got out would make this fail; a touched file shows in the times compared
        // next.
        ASSERT_EQ(::stat(marker.c_str(), &after), 0) << "the marker beside the world went";
        EXPECT_EQ(after.st_mtime, markerBefore.st_mtime);
        ASSERT_EQ(::stat("/etc/passwd", &after), 0);
        EXPECT_EQ(after.st_mtime, passwdBefore.st_mtime);
    }
}

TEST_F(ProcJail, LinksNameTheSubjectsView)
{
    // The expected texts are paths as the subject sees them: the world's root is "/" and its home
    // is "/home", without the host directories above.
    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {"/proc/self/root", "/"},
        {"/proc/self/cwd", "/home"},
        {"/proc/self/fd/" + std::to_string(subjectFd), "/home"},
        {"/proc/thread-self/cwd", "/home"},
    };
    for (const Case& c : cases) {
        putString(kPath, c.path);
        Answer link = call(85, SyscallHandler::readlink, {kPath, kBuffer, 512});
        ASSERT_FALSE(link.isError) << c.path << " " << link.value;
        EXPECT_EQ(loadBytes(kBuffer, uint32_t(link.value)), c.text) << c.path;
    }
    // The translator's own descriptors are no subject's.
    putString(kPath, "/proc/self/fd/" + std::to_string(ownFd));
    // To the subject this number is not open at all, so the answer is that of a missing entry and
    // not a refusal that would give its existence away.
    Answer own = call(85, SyscallHandler::readlink, {kPath, kBuffer, 512});
    EXPECT_TRUE(own.isError);
    EXPECT_EQ(own.value, ENOENT);
    // An entry that is no link.
    putString(kPath, "/proc/self/status");
    Answer notLink = call(85, SyscallHandler::readlink, {kPath, kBuffer, 512});
    EXPECT_TRUE(notLink.isError);
    EXPECT_EQ(notLink.value, EINVAL);
}

// In mode 3 a thread's buffer (here on its stack) lies in the thread's window, not at the
// subject address itself: the link text must reach it there, byte for byte and no further.
class ProcLinksInThreadWindows : public OwnProcessFixture {
protected:
    // The base fixture's SetUp asks for this mode when it lays out the subject's pages, so the
    // override is all that is needed.
    uint32_t memoryMode() const override { return 3; }
};

TEST_F(ProcLinksInThreadWindows, ALinkTextReachesTheBufferInTheThreadsWindow)
{
    for (const char* path : {"/proc/self/cwd", "/proc/self/root"}) {
        SCOPED_TRACE(path);
        // Fills the buffer with a byte that occurs in neither text. The longer text, "/home",
        // takes 5 bytes, so with 16 filled the byte right behind it still has to be 0xEE; readlink
        // adds no terminator.
        for (uint32_t i = 0; i < 16; ++i)
            pages.at(kBuffer + i)[0] = 0xEE;
        putString(kPath, path);
        Answer link = call(85, SyscallHandler::readlink, {kPath, kBuffer, 512});
        ASSERT_FALSE(link.isError) << link.value;
        const std::string text = std::string(path) == "/proc/self/cwd" ? "/home" : "/";
        EXPECT_EQ(loadBytes(kBuffer, uint32_t(link.value)), text);
        EXPECT_EQ(uint8_t(pages.at(kBuffer + uint32_t(text.size()))[0]), 0xEE);
    }
    // A buffer shorter than the text gets the text's start.
    putString(kPath, "/proc/self/cwd");
    Answer cut = call(85, SyscallHandler::readlink, {kPath, kBuffer, 3});
    ASSERT_FALSE(cut.isError);
    // The answer is the number of bytes stored, 3, and not the full length of 5; a cut text is no
    // error.
    EXPECT_EQ(cut.value, 3);
    EXPECT_EQ(loadBytes(kBuffer, 3), "/ho");
}

TEST_F(ProcJail, FilesBehindTheLinksAreTheWorlds)
{
    // The second path climbs inside the world. In the third, the two ".." lead from task/0 back to
    // /proc/self before root is followed, so no thread with id 0 is needed.
    for (const char* path : {"/proc/self/root/etc/passwd", "/proc/self/root/home/../etc/passwd",
                             "/proc/self/task/0/../../root/etc/passwd"}) {
        putString(kPath, path);
        Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
        ASSERT_FALSE(opened.isError) << path << " " << opened.value;
        char text[32] = {};
        // The opened value is a real descriptor of the test process, so its contents can be read
        // without the handlers.
        ASSERT_GT(::read(opened.value, text, sizeof text - 1), 0);
        EXPECT_STREQ(text, "world-passwd\n") << path;
        call(6, SyscallHandler::close, {uint32_t(opened.value)});
    }
    putString(kPath, "/proc/self/cwd/x");
    Answer inCwd = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(inCwd.isError) << inCwd.value;
    char text[16] = {};
    // The 7 bytes of "world-x" belong to home/x. The file x in the world's root holds
    // "world-root-x", so the text also shows that cwd led to home.
    EXPECT_EQ(::read(inCwd.value, text, sizeof text - 1), 7);
    EXPECT_STREQ(text, "world-x");
    call(6, SyscallHandler::close, {uint32_t(inCwd.value)});
    putString(kPath, "/proc/self/cwd/newdir");
    // Changing calls follow the link as well: the directory must appear in the world's home, which
    // is checked through its host path.
    EXPECT_FALSE(call(39, SyscallHandler::mkdir, {kPath, 0755}).isError);
    struct stat st;
    EXPECT_EQ(::stat(world.host("home/newdir").c_str(), &st), 0);
    putString(kPath, "/proc/self/cwd");
    Answer exists = call(39, SyscallHandler::mkdir, {kPath, 0755});
    // The link stands for a directory that exists, so creating it must fail the way it does for an
    // ordinary name.
    EXPECT_EQ(exists.value, EEXIST);
}

TEST_F(ProcJail, SynthesisedFilesAndListings)
{
    putString(kPath, "/proc/self/status");
    Answer opened = call(5, SyscallHandler::open, {kPath, O_RDONLY, 0});
    ASSERT_FALSE(opened.isError) << opened.value;
    EXPECT_EQ(entry(opened.value)->type, 3);
    putString(kPath, "/proc/self/status");
    Answer chmodded = call(15, SyscallHandler::chmod, {kPath, 0777});
    EXPECT_EQ(chmodded.value, EOPNOTSUPP);
    // These methods are fetched from the descriptor class's own table and called directly, without
    // a system-call handler in between. A synthesised file cannot be mapped (ENODEV) and has no
    // extended attributes (EOPNOTSUPP).
    for (FileSyscallType slot : {FILE_MMAP, FILE_MMAP2, FILE_GETXATTR, FILE_LISTXATTR}) {
        bool isError = false;
        SpecialFileMethod method = ProcFileDescriptor::getMethod(slot);
        SyscallReturn result =
            slot == FILE_MMAP || slot == FILE_MMAP2
                ? asFileOperation<FILE_MMAP2>(method)(&main.thread, &isError, 0, 4096, 1, 2,
                                                      opened.value, 0)
                : asFileOperation<FILE_LISTXATTR>(method)(&main.thread, &isError,
                                                          "/proc/self/status", nullptr, 0);
        EXPECT_TRUE(isError);
        EXPECT_EQ(result, slot == FILE_MMAP || slot == FILE_MMAP2 ? ENODEV : EOPNOTSUPP);
    }
    call(6, SyscallHandler::close, {uint32_t(opened.value)});

    putString(kPath, "/proc/self/fd");
    // The x86 value of the directory flag, written out because the host's constant may differ.
    const uint32_t x86Directory = 0200000;
    Answer directory = call(5, SyscallHandler::open, {kPath, x86Directory, 0});
    ASSERT_FALSE(directory.isError) << directory.value;
    // Smaller than one record: nothing, and the listing stays where it was.
    Answer tiny = call(220, SyscallHandler::getdents64, {uint32_t(directory.value), kBuffer, 8});
    EXPECT_FALSE(tiny.isError);
    EXPECT_EQ(tiny.value, 0);
    Answer first = call(220, SyscallHandler::getdents64, {uint32_t(directory.value), kBuffer, 2048});
    ASSERT_GT(first.value, 0);
    std::string listing = loadBytes(kBuffer, uint32_t(first.value));
    // Names in the records end with a zero byte. Searching for the number together with that byte
    // keeps 5 from being found at the start of 51.
    EXPECT_NE(listing.find(std::to_string(subjectFd) + '\0'), std::string::npos);
    EXPECT_EQ(listing.find(std::to_string(ownFd) + '\0'), std::string::npos);
    // The first large read took the whole listing, so the next one reports the end with 0.
    Answer end = call(220, SyscallHandler::getdents64, {uint32_t(directory.value), kBuffer, 2048});
    EXPECT_EQ(end.value, 0);
    // Going back to position 0 starts the listing over, and the same number of bytes must come
    // again.
    call(19, SyscallHandler::lseek, {uint32_t(directory.value), 0, 0});
    Answer again = call(220, SyscallHandler::getdents64, {uint32_t(directory.value), kBuffer, 2048});
    EXPECT_EQ(again.value, first.value);
    call(6, SyscallHandler::close, {uint32_t(directory.value)});
}

// ".." behind the links of a process's root, working directory and directory descriptors
// climbs from the directory the link leads to, as in the kernel, not from the link's name.
TEST_F(ProcJail, DotDotBehindDirectoryLinksClimbsFromTheirTargets)
{
    const std::string fd = "/proc/self/fd/" + std::to_string(subjectFd);
    // The expected values are host paths. In /proc/self/root/../../etc/passwd the link leads to
    // the world's root, where each ".." stays put, so the result is the world's etc/passwd;
    // dropping names textually would give /proc/etc/passwd instead. The last case goes through
    // /proc twice, so the result of one link has to be usable as the start of the next.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/proc/self/root/..", world.world()},
        {"/proc/self/root/../../etc/passwd", world.host("etc/passwd")},
        {"/proc/self/cwd/..", world.world()},
        {"/proc/self/cwd/../etc/passwd", world.host("etc/passwd")},
        {fd + "/../x", world.host("x")},
        {"/proc/self/root/../proc/self/cwd/../x", world.host("x")},
    };
    for (const Case& c : cases) {
        char out[4096];
        ASSERT_EQ(BaseFuse::canonicalisePath(c.path.c_str(), out, sizeof out,
                                             BaseFuse::RESOLVE_ALL_LINKS),
                  0)
            << c.path;
        std::string got = out;
        // A directory may come back with a slash at its end, which does not matter here; a lone
        // "/" is kept.
        while (got.size() > 1 && got.back() == '/')
            got.pop_back();
        EXPECT_EQ(got, c.expected) << c.path;
    }
}

TEST_F(ProcJail, ProgramsStartedThroughProcAreTheWorlds)
{
    char out[4096];
    int mode = 3;
    // Unlike the handlers, translatePath is given the world's host path with the subject's path
    // appended.
    std::string jailed = world.world() + "/proc/self/root/etc/passwd";
    ASSERT_EQ(ProcFileDescriptor::translatePath(jailed.c_str(), out, sizeof out, &mode), 0);
    EXPECT_EQ(std::string(out), world.host("etc/passwd"));
    // The mode passed in must come back unchanged, on success as well as on the refusal at the
    // end.
    EXPECT_EQ(mode, 3);
    jailed = world.world() + "/proc/self/map_files/1-2";
    EXPECT_EQ(ProcFileDescriptor::translatePath(jailed.c_str(), out, sizeof out, &mode), ENOENT);

    // A descriptor path names the world file the descriptor holds, examined like any other;
    // a file outside the world is never handed on to be started.
    int inWorld = ::open(world.host("etc/passwd").c_str(), O_RDONLY);
    int outside = ::open(marker.c_str(), O_RDONLY);
    ASSERT_GE(inWorld, 0);
    ASSERT_GE(outside, 0);
    descriptorEntries::record(&main.thread, inWorld, 0, world.host("etc/passwd").c_str(), 0);
    // The outside file is recorded as the subject's too, so its refusal comes from where the file
    // lies and not from a missing record. That is why EACCES is expected and not ENOENT.
    descriptorEntries::record(&main.thread, outside, 0, marker.c_str(), 0);
    mode = 3;
    jailed = world.world() + "/proc/self/fd/" + std::to_string(inWorld);
    ASSERT_EQ(ProcFileDescriptor::translatePath(jailed.c_str(), out, sizeof out, &mode), 0);
    EXPECT_EQ(std::string(out), world.host("etc/passwd"));
    EXPECT_EQ(mode, 3);
    jailed = world.world() + "/proc/self/fd/" + std::to_string(outside);
    EXPECT_EQ(ProcFileDescriptor::translatePath(jailed.c_str(), out, sizeof out, &mode), EACCES);
    EXPECT_EQ(mode, 3);
    ::close(inWorld);
    ::close(outside);
}

} // namespace
