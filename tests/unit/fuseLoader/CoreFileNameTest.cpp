// x86 core file names: the host's pattern expanded for the subject and placed inside the jail.
#include "LoaderTestSupport.h"

#include "fuse/Slinux-Sx86/CoreFileName.h"
#include "fuse/Slinux-Sx86/Fuse.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the core file name that Fuse derives from a pattern and a pid setting. SetUp makes a
// temporary world, registers it as both roots, points the core settings at files under the base
// directory and creates the Fuse that theFuse refers to. A test then writes its settings with
// settings() and compares name() with a path under the world; the length test calls
// expandCorePatternText directly. TearDown puts the /proc paths back, since those settings outlive
// the fixture.
class CoreFileNameTest : public LoaderTest {
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        char pattern[] = "/tmp/heliart-core-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        world = base + "/world";
        mkdir(world.c_str(), 0755);
        mkdir((world + "/cores").c_str(), 0755);
        BaseFuse::setSubjectWorldRoot(world.c_str(), BaseFuse::WORLD_ROOT);
        BaseFuse::setSubjectWorldRoot(world.c_str(), BaseFuse::CURRENT_ROOT);
        // These files replace the ones in /proc/sys/kernel, so a test picks its pattern without
        // changing the host. They lie beside the world, not in it.
        patternFile = base + "/core_pattern";
        usesPidFile = base + "/core_uses_pid";
        setCoreSettingsPaths(patternFile.c_str(), usesPidFile.c_str());
        fuse = new Fuse("/bin/sleep");
        theFuse = fuse;
        fuse->setCommandName(thread, "sleep");
        memset(&info, 0, sizeof info);
        // SIGQUIT is signal 3, the number that %s is expected to give.
        info.si_signo = SIGQUIT;
    }
    void TearDown() override
    {
        // Cleared first, so that the global never points to a deleted object.
        theFuse = nullptr;
        delete fuse;
        setCoreSettingsPaths("/proc/sys/kernel/core_pattern", "/proc/sys/kernel/core_uses_pid");
        std::string command = "rm -rf " + base;
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << "cleanup";
    }
    void settings(const char* pattern, const char* usesPid)
    {
        writeWholeFile(patternFile, std::vector<uint8_t>(pattern, pattern + strlen(pattern)));
        // Null removes the file, which makes the setting unreadable; that is a different case from
        // "0".
        if (usesPid != nullptr)
            writeWholeFile(usesPidFile, std::vector<uint8_t>(usesPid, usesPid + strlen(usesPid)));
        else
            unlink(usesPidFile.c_str());
    }
    std::string name()
    {
        char out[4096];
        char* result = fuse->getCoreFileName(out, thread, &info);
        // A std::string cannot be built from null, so a missing name becomes a marker that tests
        // can compare.
        return result != nullptr ? std::string(result) : std::string("<none>");
    }
    std::string pid() { return std::to_string(getpid()); }

    std::string base, world, patternFile, usesPidFile;
    Fuse* fuse = nullptr;
    siginfo_t info;
};

}  // namespace

TEST_F(CoreFileNameTest, PlainPatternGetsThePidOnlyWhenAsked)
{
    // The trailing newline, which the /proc file also has, must not reach the name.
    settings("/cores/core\n", "1\n");
    EXPECT_EQ(name(), world + "/cores/core." + pid());
    settings("/cores/core\n", "0\n");
    EXPECT_EQ(name(), world + "/cores/core");
}

TEST_F(CoreFileNameTest, APatternWithThePidNeverGetsASecondOne)
{
    // The setting asks for a pid, but %p has already supplied it.
    settings("/cores/core.%p", "1");
    EXPECT_EQ(name(), world + "/cores/core." + pid());
}

TEST_F(CoreFileNameTest, CommandNameAndSignal)
{
    settings("/cores/%e-%s", "0");
    EXPECT_EQ(name(), world + "/cores/sleep-3");
}

TEST_F(CoreFileNameTest, UnknownEscapesVanishAndATrailingPercentEnds)
{
    // "%q" disappears together with its letter, "%%" gives one percent sign, and the lone "%" at
    // the end adds nothing, which leaves "ab%c".
    settings("/cores/a%qb%%c%", "0");
    EXPECT_EQ(name(), world + "/cores/ab%c");
}

// Linux pipes such cores to the helper; the translator makes no file, least of all one named
// after the helper's command line.
TEST_F(CoreFileNameTest, APipeToAHelperMeansNoName)
{
    for (const char* pattern : {"|/usr/lib/core-helper %p %s\n", "|core", "| /bin/helper"}) {
        settings(pattern, "1");
        EXPECT_EQ(name(), "<none>") << pattern;
    }
    settings("/cores/core|piped\n", "0");  // a bar later on is part of a file name
    EXPECT_EQ(name(), world + "/cores/core|piped");
}

TEST_F(CoreFileNameTest, NoPidSettingMeansNoName)
{
    settings("/cores/core", nullptr);
    EXPECT_EQ(name(), "<none>");
}

TEST_F(CoreFileNameTest, LongExpansionsAreCutAt4095Characters)
{
    settings("x", "1");
    // After 4090 letters only five characters fit before the terminator. With pid 1234 the two
    // pids give "12341234", cut to "12341".
    std::string pattern = std::string(4090, 'a') + "%p%p";
    char text[4096];
    ASSERT_TRUE(expandCorePatternText(pattern.c_str(), text, sizeof text, thread, &info));
    EXPECT_EQ(strlen(text), 4095u);
    EXPECT_EQ(std::string(text, 4090), std::string(4090, 'a'));
    EXPECT_EQ(std::string(text + 4090), (pid() + pid()).substr(0, 5));
    // A cut replacement leaves no room for the appended pid either.
    pattern = std::string(4100, 'b');
    ASSERT_TRUE(expandCorePatternText(pattern.c_str(), text, sizeof text, thread, &info));
    EXPECT_EQ(strlen(text), 4095u);
}
