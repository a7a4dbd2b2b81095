// The file-management helpers: subject and descriptor-relative paths, escape symlinks,
// special-file lookups, descriptor classification and F_DUPFD near the descriptor limit.
#include "TempWorld.h"

#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/common/BaseFuse.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Checks the file helpers against real files in a temporary world and against a descriptor table
// filled by hand. SetUp hangs that table on the thread and publishes the Fuse object through
// theFuse; enter() then fills single slots, and TearDown releases them by reference count. An
// escape symlink is a link in the world whose text is its own subject path, and it stands for the
// host object of that path. Several tests swap a directory for a link that leads out of the world
// and check that no host file is touched. The rest covers the registry of special files, the type
// codes of descriptors and duplication near the limit.
class FileHelpersTest : public ::testing::Test {
protected:
    TempWorld w;
    std::string W = w.world();
    ThreadContext thread{false};
    // Owned by the fixture and borrowed by thread, which must let go of it before it is deleted.
    FileDescriptorTable* table = nullptr;
    Fuse* fuse = nullptr;
    bool savedMerge = false;

    void SetUp() override
    {
        w.mkdirs("a/b");
        w.mkdirs("etc");
        w.mkdirs("proc/1");
        w.file("a/b/inner");
        w.file("etc/passwd", "root:x:0:0::/:/bin/sh\n");
        table = new FileDescriptorTable();
        table->capacity = 1024;
        // Zeroed slots mean that no descriptor is entered. The table has 1024 of them, so numbers
        // such as 4096 or 5000 lie beyond its end.
        table->entries = (FileDescriptorEntry**)calloc(table->capacity, sizeof(void*));
        thread.descriptorTable = table;
        fuse = new Fuse("/bin/prog");
        theFuse = fuse;
        savedMerge = FU_MERGE_PASSWD_FILES;
        FU_MERGE_PASSWD_FILES = true;  // as the start-up default has it
    }
    void TearDown() override
    {
        // The loop trusts capacity, so a test that lowers it must put it back or the upper slots
        // are not released.
        for (uint32_t fd = 0; fd < table->capacity; fd++) {
            FileDescriptorEntry* entry = table->entries[fd];
            // One entry may sit in several slots after a dup. With a count of 2 the first slot
            // only lowers it to 1, and the second brings it to 0 and frees it.
            if (entry && --entry->referenceCount == 0) {
                free(entry->hostPath);
                free(entry);
            }
            table->entries[fd] = nullptr;
        }
        // The thread is destroyed after TearDown, so its pointer is cleared before the table is
        // deleted.
        thread.descriptorTable = nullptr;
        delete table;
        theFuse = nullptr;
        delete fuse;
        FU_MERGE_PASSWD_FILES = savedMerge;
    }

    // Fills a slot without opening anything: fd is only an index and must be below capacity, with
    // the slot still empty, or the old entry is lost. Fields not set here are 0, and an empty path
    // is stored as null. The entry comes from calloc because TearDown uses free; the returned
    // pointer stays the table's.
    FileDescriptorEntry* enter(int fd, int32_t type, const std::string& path, bool pathFixed)
    {
        FileDescriptorEntry* entry = (FileDescriptorEntry*)calloc(1, sizeof(FileDescriptorEntry));
        entry->type = type;
        entry->hostPath = path.empty() ? nullptr : strdup(path.c_str());
        entry->pathFixed = pathFixed;
        entry->referenceCount = 1;
        table->entries[fd] = entry;
        return entry;
    }

    // The escape symlink <world><outside> -> <outside>.
    std::string makeEscapeSymlink()
    {
        // With a world /w and an outside directory /t/outside, this makes /w/t and then the link
        // /w/t/outside with the text /t/outside.
        w.mkdirs(W + w.base());
        w.link(W + w.outside(), w.outside());
        return W + w.outside();
    }
};

TEST_F(FileHelpersTest, SubjectPathsAndTheEscapeSymlinkBehindThem)
{
    char host[BaseFuse::kPathBufferSize];
    // Failures are negative errno values here, so they cannot be mistaken for the positive answer
    // of a successful call.
    EXPECT_EQ(resolveSubjectPath(&thread, "", host, true), -ENOENT);
    EXPECT_EQ(resolveSubjectPath(&thread, "/a/./b/inner", host, true), 2);
    EXPECT_STREQ(host, (W + "/a/b/inner").c_str());
    // The parent directory is missing, so there is no place in which x could exist.
    EXPECT_EQ(resolveSubjectPath(&thread, "/none/x", host, true), -ENOENT);

    std::string link = makeEscapeSymlink();
    // The last component is not followed: the result names the link in the world, and the next
    // call decides what it stands for.
    ASSERT_EQ(resolveSubjectPath(&thread, w.outside().c_str(), host, true), 2);
    EXPECT_STREQ(host, link.c_str());
    // The same buffer in and out: it then names the host object.
    EXPECT_EQ(readEscapeSymlink(&thread, host, host, sizeof(host), nullptr),
              (int)w.outside().size());
    EXPECT_STREQ(host, w.outside().c_str());

    w.link("a/plain", "/a/b");
    char out[BaseFuse::kPathBufferSize];
    // The text /a/b differs from the link's own subject path /a/plain, so this is an ordinary link
    // and the answer is 0. A file that is no link gives -EINVAL, as readlink does.
    EXPECT_EQ(readEscapeSymlink(&thread, w.host("a/plain").c_str(), out, sizeof(out), nullptr),
              0);
    EXPECT_EQ(readEscapeSymlink(&thread, w.host("a/b/inner").c_str(), out, sizeof(out), nullptr),
              -EINVAL);
    // Four bytes cannot hold the target, and a shortened path would name another file, so the call
    // fails.
    EXPECT_EQ(readEscapeSymlink(&thread, link.c_str(), out, 4, nullptr), -ENAMETOOLONG);
}

TEST_F(FileHelpersTest, DescriptorRelativePaths)
{
    int dirfd = open(w.host("a").c_str(), O_RDONLY | O_DIRECTORY);
    int filefd = open(w.host("a/b/inner").c_str(), O_RDONLY);
    ASSERT_GE(dirfd, 0);
    ASSERT_GE(filefd, 0);
    // The helper looks directories up in the table, so the open descriptors are entered with their
    // host paths.
    enter(dirfd, 0, W + "/a", true);
    enter(filefd, 0, W + "/a/b/inner", true);
    char host[BaseFuse::kPathBufferSize];
    char* copy = nullptr;

    // A path that stays below the directory is left relative, for use with dirfd, while copy
    // receives the full host path. The caller frees copy.
    EXPECT_EQ(buildPathRelativeToDirfd(&thread, dirfd, "b/inner", host, &copy, true), 2);
    EXPECT_STREQ(host, "b/inner");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, (W + "/a/b/inner").c_str());
    free(copy);

    // From /a the path climbs past the root of the world and is held there, giving /etc/passwd. It
    // is returned as a full path, since the host would let the ".." steps leave the world.
    EXPECT_EQ(buildPathRelativeToDirfd(&thread, dirfd, "../../../etc/passwd", host, &copy, true),
              2);
    EXPECT_STREQ(host, (W + "/etc/passwd").c_str());
    free(copy);

    EXPECT_EQ(buildPathRelativeToDirfd(&thread, dirfd, "/etc/passwd", host, &copy, true), 2);
    EXPECT_STREQ(host, (W + "/etc/passwd").c_str());
    EXPECT_STREQ(copy, host);
    free(copy);

    // The descriptor is known but is no directory. After a failure copy is null, so there is
    // nothing to free.
    EXPECT_EQ(buildPathRelativeToDirfd(&thread, filefd, "x", host, &copy, true), -ENOTDIR);
    EXPECT_EQ(copy, nullptr);
    // Number 900 is within the table but has no entry, and 5000 is past its end; both count as bad
    // descriptors.
    EXPECT_EQ(buildPathRelativeToDirfd(&thread, 900, "x", host, &copy, true), -EBADF);
    EXPECT_EQ(buildPathRelativeToDirfd(&thread, 5000, "x", host, &copy, true), -EBADF);
    EXPECT_EQ(buildPathRelativeToDirfd(&thread, dirfd, "", host, &copy, true), -ENOENT);
    close(dirfd);
    close(filefd);
}

TEST_F(FileHelpersTest, EscapeSymlinkEntriesCountsAndUnlink)
{
    std::string link = makeEscapeSymlink();
    std::string dir = W + w.base();
    struct stat target;
    EXPECT_TRUE(isEscapeSymlinkEntry(dir.c_str(), "outside", &target));
    struct stat outside;
    ASSERT_EQ(stat(w.outside().c_str(), &outside), 0);
    // The equal inode shows that target describes the host object behind the link and not the link
    // itself.
    EXPECT_EQ(target.st_ino, outside.st_ino);
    EXPECT_FALSE(isEscapeSymlinkEntry(dir.c_str(), "missing", nullptr));
    // A directory outside the world is looked at under the world root.
    EXPECT_TRUE(isEscapeSymlinkEntry(w.base().c_str(), "outside", nullptr));

    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // A real subdirectory adds one link to its parent through its "..", but a symbolic link does
    // not. The escape symlink stands for a directory, so one is added to the count.
    EXPECT_EQ(correctLinkCountForEscapedSubdirs(dir.c_str(), st.st_nlink), st.st_nlink + 1);
    // The world's root holds no escape symlink itself, so the count passed in comes back
    // unchanged. A directory that cannot be read keeps its count too.
    EXPECT_EQ(correctLinkCountForEscapedSubdirs(W.c_str(), 7), 7u);
    EXPECT_EQ(correctLinkCountForEscapedSubdirs((W + "/none").c_str(), 3), 3u);

    bool isError = false;
    EXPECT_EQ(unlinkEscapeSymlink(link.c_str(), &isError), 0);
    EXPECT_FALSE(isError);
    // lstat is needed here, because stat would follow a link that was left behind and look at the
    // host object.
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(stat(w.outside().c_str(), &st), 0) << "the host object stays";
    // This helper returns a positive errno and sets isError, unlike the path helpers with their
    // negative values.
    EXPECT_EQ(unlinkEscapeSymlink(link.c_str(), &isError), ENOENT);
    EXPECT_TRUE(isError);
}

TEST_F(FileHelpersTest, RenamesAroundEscapeSymlinks)
{
    std::string hostTarget = w.base() + "/target";
    w.file(hostTarget, "old");
    w.mkdirs(W + w.base());
    std::string escape = W + hostTarget;
    w.link(escape, hostTarget);
    w.file("a/new", "new");
    std::string plain = w.host("a/new");
    // Both start with values that a success must replace, so the checks below show that the call
    // really wrote them.
    SyscallReturn result = 99;
    bool isError = true;
    char oldPath[BaseFuse::kPathBufferSize];
    char newPath[BaseFuse::kPathBufferSize];
    char subjectPath[] = "/subject/new";

    strcpy(oldPath, plain.c_str());
    strcpy(newPath, w.host("a/other").c_str());
    // Neither name is an escape symlink. False means that the call has done nothing and the caller
    // has to do the ordinary rename.
    EXPECT_FALSE(attemptToRenameEscapeSymlink(&thread, &result, &isError, oldPath, newPath,
                                              subjectPath));

    strcpy(newPath, escape.c_str());
    // The file moved onto the link replaces the host object behind it: target then reads "new",
    // and the link stays in place.
    ASSERT_TRUE(attemptToRenameEscapeSymlink(&thread, &result, &isError, oldPath, newPath,
                                             subjectPath));
    EXPECT_FALSE(isError);
    EXPECT_EQ(result, 0u);
    // The zeroed eight bytes leave a NUL after the three that are read, so the buffer can be
    // compared as a string.
    char content[8] = {};
    int fd = open(hostTarget.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read(fd, content, sizeof(content)), 3);
    close(fd);
    EXPECT_STREQ(content, "new");
    struct stat st;
    // lstat looks at the link itself; stat would report the regular file behind it.
    EXPECT_EQ(lstat(escape.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    strcpy(oldPath, escape.c_str());
    strcpy(newPath, w.host("a/elsewhere").c_str());
    // Moving the escape symlink itself is refused as a move across file systems; both stay.
    isError = false;
    ASSERT_TRUE(attemptToRenameEscapeSymlink(&thread, &result, &isError, oldPath, newPath,
                                             subjectPath));
    EXPECT_TRUE(isError);
    EXPECT_EQ(result, EXDEV);
    EXPECT_EQ(lstat(escape.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // With the same escape symlink as source and target, the refusal still comes first.
    strcpy(newPath, escape.c_str());
    isError = false;
    ASSERT_TRUE(attemptToRenameEscapeSymlink(&thread, &result, &isError, oldPath, newPath,
                                             subjectPath));
    EXPECT_TRUE(isError);
    EXPECT_EQ(result, EXDEV);
}

// The name moved onto an escape symlink's host object was made in the world; a directory of it
// became a link out of the world before the move (another process of the program swapped it).
// The host's file of that name outside stays where it is, and the host object keeps its text.
TEST_F(FileHelpersTest, RenameOntoAnEscapeSymlinkTakesNoHostFileFromOutside)
{
    std::string hostTarget = w.base() + "/target";
    w.file(hostTarget, "old");
    w.mkdirs(W + w.base());
    std::string escape = W + hostTarget;
    w.link(escape, hostTarget);
    // Once d leads outside, the name d/f followed on the host would mean this file.
    const std::string stolen = w.outside() + "/f";
    w.file(stolen, "host");
    // The absolute text is tried as well as one that climbs with ".." steps, because the two leave
    // the world in different ways and a check could stop one and miss the other.
    const std::string texts[] = {w.outside(), "../../../../../../../../.." + w.outside()};
    for (const std::string& text : texts) {
        w.link("d", text);
        char oldPath[BaseFuse::kPathBufferSize];
        char newPath[BaseFuse::kPathBufferSize];
        char subjectPath[] = "/subject/target";
        strcpy(oldPath, w.host("d/f").c_str());
        strcpy(newPath, escape.c_str());
        SyscallReturn result = 0;
        bool isError = false;
        // True with isError set means handled and failed. An answer of false would send the caller
        // on to an ordinary rename of the same names.
        ASSERT_TRUE(attemptToRenameEscapeSymlink(&thread, &result, &isError, oldPath, newPath,
                                                 subjectPath));
        EXPECT_TRUE(isError) << text;
        struct stat st;
        EXPECT_EQ(stat(stolen.c_str(), &st), 0) << text;
        char content[8] = {};
        int fd = open(hostTarget.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read(fd, content, sizeof(content)), 3);
        close(fd);
        EXPECT_STREQ(content, "old") << text;
        // The name d must be free again before the next text can be linked under it.
        unlink(w.host("d").c_str());
    }
}

// An escape symlink is removed where the world holds it: a directory of its path swapped for a
// link out of the world leaves the host's file of that name outside alone.
TEST_F(FileHelpersTest, UnlinkOfAnEscapeSymlinkRemovesNoHostFileOutside)
{
    const std::string kept = w.outside() + "/esc";
    w.file(kept, "host");
    const std::string texts[] = {w.outside(), "../../../../../../../../.." + w.outside()};
    for (const std::string& text : texts) {
        w.link("d", text);
        bool isError = false;
        // Only the failure is required, not one errno, since the two link texts may fail at
        // different steps.
        EXPECT_NE(unlinkEscapeSymlink(w.host("d/esc").c_str(), &isError), 0) << text;
        EXPECT_TRUE(isError) << text;
        struct stat st;
        EXPECT_EQ(stat(kept.c_str(), &st), 0) << text;
        unlink(w.host("d").c_str());
    }
}

// A link of the world that names its own path stands for the host's object. A directory of
// its path swapped for a link out of the world after the walk must not make a host link
// outside (one whose text happens to name the world path) count as one.
TEST_F(FileHelpersTest, ALinkOutsideTheWorldNeverCountsAsAnEscapeSymlink)
{
    // One string plays two parts: it is a file on the host, and with W in front it is the path
    // asked about in the world.
    const std::string own = w.base() + "/x/l"; // the subject path, and a host object
    w.mkdirs(w.base() + "/x");
    w.file(own, "host");
    w.mkdirs(W + w.base() + "/x");
    std::string hostLink = w.outside() + "/l";
    // This host link carries exactly the text that an escape symlink at the jailed path would
    // have, so comparing texts alone would accept it.
    ASSERT_EQ(symlink(own.c_str(), hostLink.c_str()), 0);
    const std::string jailed = W + own;
    char out[BaseFuse::kPathBufferSize];
    // In the world, no link there.
    EXPECT_LE(readEscapeSymlink(nullptr, jailed.c_str(), out, sizeof out, nullptr), 0);
    const std::string directory = W + w.base() + "/x";
    // The directory is moved aside and not deleted, so that it can be put back for the last check.
    ASSERT_EQ(rename(directory.c_str(), (directory + ".dir").c_str()), 0);
    const std::string texts[] = {w.outside(), "../../../../../../../../.." + w.outside()};
    for (const std::string& text : texts) {
        // Now the jailed path followed on the host leads through x to the host link outside. An
        // answer above 0 would mean that it was taken for one of the world's own.
        ASSERT_EQ(symlink(text.c_str(), directory.c_str()), 0);
        EXPECT_LE(readEscapeSymlink(nullptr, jailed.c_str(), out, sizeof out, nullptr), 0)
            << text;
        unlink(directory.c_str());
    }
    // The world's own link of that shape is one.
    ASSERT_EQ(rename((directory + ".dir").c_str(), directory.c_str()), 0);
    w.link(jailed, own);
    // A positive answer is the length of the target, so the two earlier limits of at most 0 cover
    // both an ordinary link and an error.
    EXPECT_GT(readEscapeSymlink(nullptr, jailed.c_str(), out, sizeof out, nullptr), 0);
    EXPECT_STREQ(out, own.c_str());
}

TEST_F(FileHelpersTest, SpecialFilesByPathMatchWholeComponents)
{
    struct Case {
        std::string path;
        const char* kind; // null: no emulated kind
    } cases[] = {
        {W + "/etc/passwd", "PasswdFileDescriptor"},
        {W + "//etc//passwd", "PasswdFileDescriptor"},
        {W + "/etc/passwdx", nullptr},
        {W + "/etc/group", "GroupFileDescriptor"},
        {W + "/etc/gshadow", "GroupShadowFileDescriptor"},
        {W + "/etc/resolv.conf", "ResolvConfFileDescriptor"},
        // The /proc directory and its synthesised entries are the emulated kind's.
        {W + "/proc", "ProcFileDescriptor"},
        {W + "/proc/", "ProcFileDescriptor"},
        {W + "/proc/1/mem", "ProcMemFileDescriptor"},
        {W + "/proc/1234/mem", "ProcMemFileDescriptor"},
        {W + "/proc/self/mem", "ProcMemFileDescriptor"},
        {W + "/proc/self/mem/x", "ProcSimpleFileDescriptor"},
        {W + "/proc/selfish/mem", "ProcSimpleFileDescriptor"},
        {W + "/proc/12x/mem", "ProcSimpleFileDescriptor"},
        {W + "/proc/kmsg", "ProcKmsgFileDescriptor"},
        {W + "/proc/1/status", "ProcFileDescriptor"},
        {W + "/procfoo", nullptr},
        {W + "/procfs/1/status", nullptr},
        {W + "abc/etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {W + "/dev/log", "DevLogFileDescriptor"},
        {W + "/dev/initctl", "DevInitctlFileDescriptor"},
        {W + "/var/log/wtmp", "UtmpFileDescriptor"},
        {W + "/var/run/utmp", "UtmpFileDescriptor"},
        {W + "/var/run/utmpx", nullptr},
    };
    // The more exact kind wins: /proc/1/mem has its own kind, /proc/12x/mem is no process number
    // and falls to the simple one, and /procfoo only shares letters with /proc. Paths without the
    // world's root in front match nothing.
    for (const Case& c : cases) {
        SpecialFileMethod method = getSpecialFileMethodForPath(FILE_OPEN, c.path.c_str());
        SpecialFileMethod expected = nullptr;
        for (const SpecialFileKind& kind : specialFileRegistry) {
            // The expected method is found by the kind's name and not by its place, so the
            // registry may change its order without touching this table.
            if (c.kind && !strcmp(kind.getName(), c.kind)) {
                expected = kind.getMethod(FILE_OPEN);
            }
        }
        EXPECT_EQ(method, expected) << c.path;
        // A name missing from the registry would leave expected null and could agree with a null
        // method, so a named kind must also give a method.
        if (c.kind) {
            EXPECT_NE(method, nullptr) << c.path;
        }
    }
}

TEST_F(FileHelpersTest, MergedEtcKindsFollowTheirSwitches)
{
    // The passwd and shadow kinds exist while merging is on. The resolv.conf kind works the other
    // way round: it disappears when separate files are switched on.
    struct Case {
        const char* path;
        bool merge;
        bool separateResolvConf;
        int32_t typeCode;  // 0: no kind
    } cases[] = {
        {"/etc/passwd", true, false, 57},   {"/etc/passwd", false, false, 0},
        {"/etc/shadow", true, true, 59},    {"/etc/shadow", false, true, 0},
        {"/etc/resolv.conf", true, false, 61}, {"/etc/resolv.conf", true, true, 0},
    };
    const bool savedMerge = FU_MERGE_PASSWD_FILES;
    const bool savedSeparate = FU_HAVE_SEPARATE_RESOLV_CONF_FILES;
    for (const Case& c : cases) {
        // The switches are globals read during matching, so they are set before each search and
        // restored after the loop.
        FU_MERGE_PASSWD_FILES = c.merge;
        FU_HAVE_SEPARATE_RESOLV_CONF_FILES = c.separateResolvConf;
        int32_t found = 0;
        for (const SpecialFileKind& kind : specialFileRegistry) {
            if (kind.matchesPath((W + c.path).c_str())) {
                found = kind.typeCode;
                // The first kind that matches is the one that counts, so the search must not go on
                // to later ones.
                break;
            }
        }
        EXPECT_EQ(found, c.typeCode) << c.path << " merge " << c.merge;
    }
    FU_MERGE_PASSWD_FILES = savedMerge;
    FU_HAVE_SEPARATE_RESOLV_CONF_FILES = savedSeparate;
}

TEST_F(FileHelpersTest, SpecialFilesByDescriptor)
{
    // No file is opened here. The type code in the slot selects the kind, so any unused numbers
    // will do.
    enter(10, 57, W + "/etc/passwd", true);
    enter(11, 0, W + "/a", true);
    enter(12, 5, "", true);
    // This relies on the kind of type 57 standing at index 8, so a change in the order of the
    // registry shows up here.
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READ, 10),
              specialFileRegistry[8].getMethod(FILE_READ));
    // Null means that no special kind takes the call and the plain host call is used.
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READ, 11), nullptr);
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READ, 12), nullptr);
    // Netlink sockets read and write through their kind; other sockets stay plain host calls.
    enter(14, 42, "", true);
    enter(15, 30, "", true);
    SpecialFileMethod netlinkRead = nullptr;
    for (const SpecialFileKind& kind : specialFileRegistry) {
        if (kind.typeCode == 42)
            netlinkRead = kind.getMethod(FILE_READ);
    }
    ASSERT_NE(netlinkRead, nullptr);
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READ, 14), netlinkRead);
    // A kind need not provide each operation: the netlink kind has a read but leaves this slot
    // empty.
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READV, 14), nullptr);
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READ, 15), nullptr);
    // No entry: the invalid kind, whose read answers EBADF; its empty slots go to the host.
    SpecialFileMethod invalid = getSpecialFileMethodForDescriptor(&thread, FILE_READ, 13);
    ASSERT_NE(invalid, nullptr);
    bool isError = false;
    char byte;
    // The stored method has a general type, and asFileOperation gives it back the signature of a
    // read before the call. The errno comes back positive, with isError set.
    EXPECT_EQ(asFileOperation<FILE_READ>(invalid)(&thread, &isError, 13, &byte, 1),
              (SyscallReturn)EBADF);
    EXPECT_TRUE(isError);
    // A number past the table's capacity is treated like an empty slot and does not read beyond
    // the array.
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_READ, 4096), invalid);
    EXPECT_EQ(getSpecialFileMethodForDescriptor(&thread, FILE_FSTATFS64, 13), nullptr);
}

TEST_F(FileHelpersTest, DeviceNumberTables)
{
    // The low byte is the minor number and the bits above it the major: 0x103 is major 1, minor 3.
    // A type of -1 means that no rule knows the device.
    struct Case {
        uint32_t rdev;
        int32_t character;
    } cases[] = {
        {0xe03, 9},   {0x403, 11},  {0x200, 11},  {0x8800, 12}, {0x300, 12},  {0xa87, 10},
        {0x103, 8},   {0x101, 22},  {0x105, 15},  {0x109, 13},  {0xac8, 23},  {0x108, 14},
        {0x900, 19},  {0xa3f, 21},  {0x107, 56},  {0xa90, 17},  {0x6300, 66}, {0x104, 67},
        {0x1, -1},    {0x102, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(characterDeviceType(c.rdev), c.character) << std::hex << c.rdev;
    }
    // Block and character devices are numbered apart, so 0x100 is looked up by a separate function
    // with its own table.
    EXPECT_EQ(blockDeviceType(0x100), 16);
    EXPECT_EQ(blockDeviceType(0x800), 18);
    EXPECT_EQ(blockDeviceType(0x1600), 20);
    EXPECT_EQ(blockDeviceType(0x1400), -1);
    EXPECT_EQ(blockDeviceType(0x3), -1);
}

TEST_F(FileHelpersTest, HostDescriptorKinds)
{
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    int file = open(w.host("a/b/inner").c_str(), O_RDONLY);
    int passwd = open(w.host("etc/passwd").c_str(), O_RDONLY);
    int procfs = open("/proc/self/status", O_RDONLY);
    int null = open("/dev/null", O_RDONLY);
    uint64_t fsType = 0;
    // The second argument may be null when the file system type is not wanted.
    EXPECT_EQ(getFileDescriptorType(pipes[0], nullptr), 5);
    EXPECT_EQ(getFileDescriptorType(sockets[0], nullptr), 24);
    EXPECT_EQ(getFileDescriptorType(file, &fsType), 0);
    EXPECT_NE(fsType, 0u);
    EXPECT_EQ(getFileDescriptorType(procfs, &fsType), 3);
    // 0x9fa0 is the number by which Linux identifies procfs. A file there gets type 3, although it
    // looks like a regular file.
    EXPECT_EQ(fsType, 0x9fa0u);
    // The same code 8 that the device table gives for 0x103, which is the number of /dev/null.
    EXPECT_EQ(getFileDescriptorType(null, nullptr), 8);
    EXPECT_EQ(getFileDescriptorType(4000, nullptr), -1);

    VellocServerChannel channel;
    // Its twin sockets[0] was typed 24 above; only being the control descriptor of the channel
    // turns the answer for this one into -1.
    channel.ctrlFD = sockets[1];
    fuse->setDaemonChannel(&channel);
    EXPECT_EQ(getFileDescriptorType(sockets[1], nullptr), -1) << "the translator's own socket";
    // The channel is a local variable, so the Fuse object must drop it before this test ends.
    fuse->setDaemonChannel(nullptr);
    channel.ctrlFD = -1;  // closed with the others below

    char name[BaseFuse::kPathBufferSize];
    EXPECT_EQ(classifyHostDescriptor(pipes[0], name, sizeof(name), nullptr), 5);
    // The host names a pipe like "pipe:[123]". The number varies, so only W and the six characters
    // up to the bracket are compared.
    EXPECT_EQ(strncmp(name, (W + "pipe:[").c_str(), W.size() + 6), 0) << name;
    // By its descriptor alone this is a regular file; the path found for it turns it into type 57.
    // That needs the merge switch set in SetUp.
    EXPECT_EQ(classifyHostDescriptor(passwd, name, sizeof(name), nullptr), 57);
    EXPECT_STREQ(name, (W + "/etc/passwd").c_str());
    EXPECT_EQ(classifyHostDescriptor(file, name, sizeof(name), nullptr), 0);
    for (int fd : {pipes[0], pipes[1], sockets[0], sockets[1], file, passwd, procfs, null}) {
        close(fd);
    }
}

TEST_F(FileHelpersTest, UndeterminableDescriptorIsAPlainHostDescriptor)
{
    // A device node whose number no rule knows, held through O_PATH (the device is never
    // opened).
    std::string node = w.host("a/odd");
    // makedev(0, 1) is 0x1, one of the numbers to which the character device table answers -1.
    // Making such a node needs privileges, hence the skip.
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(0, 1)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    int fd = open(node.c_str(), O_PATH);
    ASSERT_GE(fd, 0);
    char name[BaseFuse::kPathBufferSize];
    // An open descriptor of unknown kind gets 0, the plain type. The answer -1 is kept for
    // descriptors that are closed or the translator's own.
    EXPECT_EQ(getFileDescriptorType(fd, nullptr), 0);
    EXPECT_EQ(classifyHostDescriptor(fd, name, sizeof(name), nullptr), 0);
    close(fd);
}

TEST_F(FileHelpersTest, DescriptorPathFollowsRenamesInsideTheWorld)
{
    w.file("a/x");
    int fd = open(w.host("a/x").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The path is a heap copy passed by address, because the helper may replace it with a new one.
    // The caller frees whatever is there at the end.
    char* cached = strdup((W + "/a/x").c_str());
    getDescriptorPath(fd, &cached);
    EXPECT_STREQ(cached, (W + "/a/x").c_str());
    ASSERT_EQ(rename(w.host("a/x").c_str(), w.host("a/y").c_str()), 0);
    // The descriptor still holds the renamed file, so the host reports a/y and the cached path is
    // replaced.
    getDescriptorPath(fd, &cached);
    EXPECT_STREQ(cached, (W + "/a/y").c_str());
    free(cached);
    // A cached path outside the world is left alone, even though the descriptor holds a file
    // inside it.
    cached = strdup("/elsewhere");
    getDescriptorPath(fd, &cached);
    EXPECT_STREQ(cached, "/elsewhere");
    close(fd);
    getDescriptorPath(fd, &cached) /* closed meanwhile: the cache stays */;
    EXPECT_STREQ(cached, "/elsewhere");
    free(cached);
}

TEST_F(FileHelpersTest, DupSharesTheEntry)
{
    int fd = open(w.host("a/b/inner").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The entry must exist first, since the copy is to share it and not get one of its own.
    FileDescriptorEntry* entry = enter(fd, 0, W + "/a/b/inner", true);
    bool isError = false;
    int copy = dupDescriptorAtLeast(&thread, &isError, fd, F_DUPFD, 100);
    EXPECT_FALSE(isError);
    ASSERT_GE(copy, 100);
    EXPECT_EQ(table->entries[copy], entry);
    // Two slots now point at one entry. The count is what keeps TearDown from freeing it twice.
    EXPECT_EQ(entry->referenceCount, 2u);
    // Only the host's descriptors are closed here; both slots keep the entry until TearDown.
    close(copy);
    close(fd);
    isError = false;
    EXPECT_EQ(dupDescriptorAtLeast(&thread, &isError, 4000, F_DUPFD, 0), EBADF);
    EXPECT_TRUE(isError);
}

TEST_F(FileHelpersTest, DupNearTheLimitNeverReachesTheTranslatorsDescriptors)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int savedLog = logFileHandler.descriptor;
    // The program's table ends at 120; the translator's socket and log sit above it, below the
    // host's limit.
    const int limit = 128;
    // With 120 slots the program may use the numbers 0 to 119. The socket goes to 126 and the log
    // to 127, just below the host's limit of 128.
    table->capacity = 120;
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
    ASSERT_EQ(dup2(sockets[0], limit - 2), limit - 2);
    const int logCopy = open("/dev/null", O_WRONLY);
    ASSERT_EQ(dup2(logCopy, limit - 1), limit - 1);
    close(logCopy);
    VellocServerChannel channel;
    channel.ctrlFD = limit - 2;
    fuse->setDaemonChannel(&channel);
    logFileHandler.descriptor = limit - 1;
    struct rlimit lowered = saved;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
    // without privileges.
    lowered.rlim_cur = rlim_t(limit);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const int fd = open(w.host("a/b/inner").c_str(), O_RDONLY);
    bool isError = false;
    // At or past the program's limit: refused, as Linux refuses it.
    EXPECT_EQ(dupDescriptorAtLeast(&thread, &isError, fd, F_DUPFD, 120), EINVAL);
    EXPECT_TRUE(isError);
    // The last number of the program's own range is free: the copy takes it.
    isError = false;
    const int copy = dupDescriptorAtLeast(&thread, &isError, fd, F_DUPFD, 119);
    EXPECT_FALSE(isError);
    EXPECT_EQ(copy, 119);
    // Now every number from 119 up is taken in the program's range: EMFILE, and nothing of the
    // translator's moves or is handed out.
    isError = false;
    // The first free number on the host is now 120, which is past the program's table. The helper
    // has to close that copy and report that no number is left.
    EXPECT_EQ(dupDescriptorAtLeast(&thread, &isError, fd, F_DUPFD, 119), EMFILE);
    EXPECT_TRUE(isError);
    EXPECT_EQ(channel.ctrlFD, limit - 2);
    EXPECT_EQ(logFileHandler.descriptor, limit - 1);
    EXPECT_EQ(fcntl(120, F_GETFD), -1);  // the host's copy was given back
    // The write and the send succeed only if both descriptors are still open and still what they
    // were, which equal numbers alone would not prove.
    EXPECT_EQ(write(logFileHandler.descriptor, "x", 1), 1);
    EXPECT_EQ(send(channel.ctrlFD, "y", 1, 0), 1);

    // The limit counts for the whole process, so later tests would otherwise run with 128
    // descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);
    close(copy);
    close(fd);
    close(channel.ctrlFD);
    // The number has just been closed and may be given out again, so the channel must not keep it.
    channel.ctrlFD = -1;
    close(logFileHandler.descriptor);
    close(sockets[0]);
    close(sockets[1]);
    fuse->setDaemonChannel(nullptr);
    logFileHandler.descriptor = savedLog;
    // TearDown walks the table up to this value, so the full size is put back.
    table->capacity = 1024;
}

} // namespace
