// Fixing the jail at start-up: the world root (through a symbolic link too), the chroot root of
// a hand-over, the working directory's visibility and the subject's PWD.
#include "fuse/Slinux/MachineStart.h"

#include "configuration/ConfigSwitch.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/FuseSwitches.h"
#include "fuse/Slinux/LinuxEnvironment.h"
#include "fuse/common/BaseFuse.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Runs the jail's start-up steps in child processes, because they change the working directory,
// the switches and the subject's environment for the whole process. SetUp builds a world and a
// directory beside it; in the child, prepare sets the switch, the environment and the working
// directory, and then startJailing or the visibility check is called. The child reports through
// its exit status, and refusals also through their message.
class StartJailing : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/heliart-jail-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        base_ = pattern;
        world_ = base_ + "/world";
        outside_ = base_ + "/outside";
        // The world comes first in the list, since its subdirectories are made inside it.
        for (const std::string& d : {world_, world_ + "/home", world_ + "/tmp", outside_})
            ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    }

    void TearDown() override
    {
        std::string command = "rm -rf '" + base_ + "'";
        ASSERT_EQ(0, system(command.c_str()));
    }

    // In the child: the world switch, a subject PWD, and the working directory.
    void prepare(const std::string& worldSwitch, const std::string& cwd)
    {
        setFuseDefaultSwitchValues();
        setSwitchInGroup(&subjectEnvironmentSwitchGroup, "FU_OPT_SUBJECT_WORLD_ROOT",
                         worldSwitch.c_str(), CONFIG_SOURCE_PROGRAM);
        // Static, because the tests read the environment after prepare has returned. The PWD given
        // here matches no directory of the tests, so finding "/home" or "/" later shows that it
        // was replaced.
        static char pwd[] = "HELIART_SUBJECT_PWD=/somewhere";
        static char launched[] = "HELIART_LAUNCHED=1";
        static char* environment[] = {pwd, launched, nullptr};
        processEnvironment.split(environment);
        // Status 3 is expected by no test, so a failed preparation cannot pass for a result.
        if (chdir(cwd.c_str()) != 0)
            _exit(3);
    }

    static const char* subjectPwd()
    {
        const char* pwd = processEnvironment.getVariable(processEnvironment.subjectList(), "PWD");
        // The substitute text lets the callers use strcmp without testing for null, and it equals
        // no expected path.
        return pwd != nullptr ? pwd : "(none)";
    }

    std::string base_, world_, outside_;
};

TEST_F(StartJailing, WorkingDirectoryBelowTheWorldBecomesTheSubjectsPwd)
{
    EXPECT_EXIT(
        {
            prepare(world_, world_ + "/home");
            Fuse::startJailing(true, "");
            bool ok = strcmp(BaseFuse::getSubjectWorldRoot(BaseFuse::WORLD_ROOT), world_.c_str()) == 0 &&
                      strcmp(BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT), world_.c_str()) == 0 &&
                      strcmp(subjectPwd(), "/home") == 0;
            fprintf(stderr, "%s", ok ? "" : subjectPwd());
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// Removing the world root from the working directory would leave an empty string here; the subject
// has to see "/" instead.
TEST_F(StartJailing, TheWorldRootItselfIsTheSubjectsRoot)
{
    EXPECT_EXIT(
        {
            prepare(world_, world_);
            Fuse::startJailing(true, "");
            _exit(strcmp(subjectPwd(), "/") == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartJailing, WorldRootGivenAsASymbolicLinkIsFollowedOnce)
{
    // Without its first character the target reads "tmp/..." and would be looked up below base_,
    // where it does not exist. It leads to the world only once the '/' is put back.
    ASSERT_EQ(0, symlink(world_.c_str() + 1, (base_ + "/link").c_str())); // relative-looking text
    EXPECT_EXIT(
        {
            prepare(base_ + "/link", "/");
            Fuse::startJailing(false, "");
            // The link's text with a '/' in front.
            _exit(strcmp(FU_OPT_SUBJECT_WORLD_ROOT, world_.c_str()) == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartJailing, ChrootRootBecomesTheCurrentRoot)
{
    // The chroot root is handed over as a host path, world root included, and is kept in that
    // form.
    EXPECT_EXIT(
        {
            prepare(world_, world_ + "/home");
            Fuse::startJailing(true, (world_ + "/home").c_str());
            _exit(strcmp(BaseFuse::getSubjectWorldRoot(BaseFuse::CURRENT_ROOT),
                         (world_ + "/home").c_str()) == 0
                      ? 0
                      : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartJailing, ChrootRootContinuingTheWorldsLastNameIsRefused)
{
    // "worldx" begins with the full text of "world", so comparing prefixes alone would accept it;
    // the match has to end at a path separator.
    ASSERT_EQ(0, mkdir((world_ + "x").c_str(), 0755));
    EXPECT_EXIT(
        {
            prepare(world_, world_);
            Fuse::startJailing(true, (world_ + "x").c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "chroot path is not within subject environment");
}

TEST_F(StartJailing, InvisibleWorkingDirectoryEndsTheStart)
{
    // The _exit(0) is reached only if startJailing returns, and then the expected status 1 is
    // missed.
    EXPECT_EXIT(
        {
            prepare(world_, outside_);
            Fuse::startJailing(true, "");
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "Current working directory is not visible");
}

TEST_F(StartJailing, OutsideDirectoryAlsoPresentUnderTheWorldIsRewritten)
{
    // world + outside leads to the same directory (same device and inode).
    std::string mirror = world_ + base_;
    // The parent directories of the link have to exist inside the world before the link can be
    // made.
    std::string command = "mkdir -p '" + mirror + "'";
    ASSERT_EQ(0, system(command.c_str()));
    // The host follows the link back to outside_, which is why both paths give the same device and
    // inode.
    ASSERT_EQ(0, symlink(outside_.c_str(), (world_ + outside_).c_str()));
    // The world root is set directly because startJailing is not called here. The function
    // rewrites the path in the buffer it is given, and the result is longer than the input, hence
    // the ample size.
    EXPECT_EXIT(
        {
            prepare(world_, outside_);
            BaseFuse::setSubjectWorldRoot(world_.c_str(), BaseFuse::WORLD_ROOT);
            char cwd[4096];
            snprintf(cwd, sizeof cwd, "%s", outside_.c_str());
            bool visible = Fuse::checkCurrentVisibleWorkingDirectory(cwd, sizeof cwd);
            bool ok = visible && std::string(cwd) == world_ + outside_;
            if (!ok)
                fprintf(stderr, "visible %d cwd '%s'\n", visible, cwd);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartJailing, ProcIsAlwaysVisible)
{
    // The world has no /proc and the process stands in "/", so the answer depends on the path
    // passed in.
    EXPECT_EXIT(
        {
            prepare(world_, "/");
            BaseFuse::setSubjectWorldRoot(world_.c_str(), BaseFuse::WORLD_ROOT);
            char cwd[4096] = "/proc/self";
            _exit(Fuse::checkCurrentVisibleWorkingDirectory(cwd, sizeof cwd) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
