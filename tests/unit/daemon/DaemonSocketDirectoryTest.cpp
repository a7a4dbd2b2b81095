// The daemon's check of its client-socket directory, run as the daemon's own account: a
// directory that root left behind is made anew or used, an attacker's directory or link is not.
#include "DaemonTestSupport.h"

#include "daemon/AccountLookup.h"
#include "daemon/DaemonStartup.h"
#include "daemonProtocol/DaemonPaths.h"

#include <gtest/gtest.h>

#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kDaemonAccount = 43117;
constexpr uid_t kOtherAccount = 43118;

enum class Left { Nothing, RootEmpty, RootHoldingSockets, OtherOwner, RootOtherMode, LinkToRoot };

struct Case {
    const char* name;
    Left left;
    bool passes;
    uid_t ownerAfter; // of the entry at the directory's path, not following links
};

const Case kCases[] = {
    {"nothing there", Left::Nothing, true, kDaemonAccount},
    {"root's empty directory", Left::RootEmpty, true, kDaemonAccount},
    {"root's directory with sockets", Left::RootHoldingSockets, true, 0},
    {"another account's directory", Left::OtherOwner, false, kOtherAccount},
    {"root's directory of another mode", Left::RootOtherMode, false, 0},
    {"a link to root's directory", Left::LinkToRoot, false, 0},
};

void makeDirectory(const std::string& path, mode_t mode, uid_t owner)
{
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
    ASSERT_EQ(0, chown(path.c_str(), owner, 0)) << path;
}

// Lays out <scratch>/var/opt/heliart/daemon as scripts/daemon does (the account's own) and
// what an earlier run left at its client-socket directory.
void layOut(const ScratchDirectory& scratch, Left left, std::string* directory)
{
    ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
    std::string path = scratch.path();
    for (const char* part : {"/var", "/opt", "/heliart"}) {
        path += part;
        makeDirectory(path, 0755, 0);
    }
    makeDirectory(path + "/daemon", 0755, kDaemonAccount);
    *directory = path + "/daemon/heliart-daemon";
    switch (left) {
    case Left::Nothing:
        break;
    case Left::RootEmpty:
        makeDirectory(*directory, 01777, 0);
        break;
    case Left::RootHoldingSockets:
        makeDirectory(*directory, 01777, 0);
        touchFile(*directory + "/4242");
        break;
    case Left::OtherOwner:
        makeDirectory(*directory, 01777, kOtherAccount);
        break;
    case Left::RootOtherMode:
        makeDirectory(*directory, 0777, 0);
        break;
    case Left::LinkToRoot:
        makeDirectory(scratch.file("elsewhere"), 01777, 0);
        ASSERT_EQ(0, symlink(scratch.file("elsewhere").c_str(), directory->c_str()));
        break;
    }
}

// The check as the daemon runs it: after the switch to its account.
bool checkAsDaemonAccount()
{
    pid_t child = fork();
    if (child == 0) {
        if (seteuid(kDaemonAccount) != 0)
            _exit(2);
        _exit(checkSocketDirectory() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "status " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(DaemonSocketDirectory, StaleDirectoriesOfRootAreTakenOthersAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to lay out directories of other accounts";
    const DaemonPaths saved = daemonPaths;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory scratch;
        std::string directory;
        layOut(scratch, c.left, &directory);
        ASSERT_TRUE(makeDaemonPathsUnder(scratch.path().c_str()));
        EXPECT_EQ(c.passes, checkAsDaemonAccount());
        struct stat after;
        ASSERT_EQ(0, lstat(directory.c_str(), &after));
        EXPECT_EQ(c.ownerAfter, after.st_uid);
        if (c.left == Left::LinkToRoot) {
            EXPECT_TRUE(S_ISLNK(after.st_mode));
            continue;
        }
        EXPECT_TRUE(S_ISDIR(after.st_mode));
        if (c.passes) {
            EXPECT_EQ(01777u, after.st_mode & 07777u);
        }
        if (c.left == Left::RootHoldingSockets) {
            EXPECT_EQ(0, access((directory + "/4242").c_str(), F_OK));
        }
    }
    daemonPaths = saved;
}

} // namespace

// The daemon starts as root and becomes its own account: the groups root held on the way in
// (its supplementary ones included) are gone, so their files are out of its reach.
TEST(DaemonAccount, BecomingTheAccountDropsTheSupplementaryGroups)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hold groups and give them up";
    pid_t child = fork();
    if (child == 0) {
        const gid_t held[] = {0, 4, 27};
        if (setgroups(3, held) != 0)
            _exit(10);
        if (!changeToAccount(65534, 65534))
            _exit(11);
        gid_t groups[8];
        int count = getgroups(8, groups);
        int faults = 0;
        if (count != 0)
            faults |= 1;
        if (getuid() != 65534 || geteuid() != 65534)
            faults |= 2;
        if (getgid() != 65534 || getegid() != 65534)
            faults |= 4;
        _exit(faults);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: groups kept, 2: user, 4: group";
}
