// Integration: real x86 and PowerPC programs examined in a temporary world, and the hand-over
// file carried across a real execve.
#include "TempWorld.h"
#include "TestFuse.h"

#include "configuration/VellocConfig.h"
#include "fuse/Slinux/FileExaminer.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/ExecData.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Copies in pieces of up to 64 KiB and returns false when either file cannot be opened or a write
// takes fewer bytes than were read. An existing target is emptied first; mode counts only when the
// target is created.
bool copyFile(const std::string& from, const std::string& to, mode_t mode)
{
    int in = open(from.c_str(), O_RDONLY);
    if (in < 0) {
        return false;
    }
    int out = open(to.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    char buffer[65536];
    ssize_t got;
    // A failed open of the target is carried in ok instead of returning at once, so that the
    // source descriptor is still closed below.
    bool ok = out >= 0;
    while (ok && (got = read(in, buffer, sizeof(buffer))) > 0) {
        ok = write(out, buffer, (size_t)got) == got;
    }
    close(in);
    if (out >= 0) {
        close(out);
    }
    return ok;
}

class RealProgramsTest : public ::testing::Test {
protected:
    TempWorld w;
    // Must stay declared after the TempWorld member: members are initialised in the order of
    // declaration, and this one calls into it.
    std::string W = w.world();
    Fuse fuse{"/bin/busybox"};

    void SetUp() override
    {
        theFuse = &fuse;
        std::string source = HELIART_TEST_SUBJECT_WORLD;
        w.mkdirs("bin");
        w.mkdirs("lib/i386-linux-gnu");
        // The first copy that fails ends the chain. GTEST_SKIP then leaves SetUp and the test body
        // does not run, so a machine without the x86 programs reports a skip instead of a failure.
        if (!copyFile(source + "/bin/busybox", w.host("bin/busybox"), 0755) ||
            !copyFile(source + "/lib/i386-linux-gnu/ld-linux.so.2",
                      w.host("lib/i386-linux-gnu/ld-linux.so.2"), 0755) ||
            !copyFile(HELIART_TEST_DYNAMIC_PROGRAM, w.host("bin/dynamic"), 0755)) {
            GTEST_SKIP() << "the x86 world of scripts/setup is not there";
        }
        // The text is relative to lib, so the link leads to lib/i386-linux-gnu inside the world
        // whatever directory the world lies in.
        w.link("lib/ld-linux.so.2", "i386-linux-gnu/ld-linux.so.2");
        ASSERT_TRUE(copyFile("/proc/self/exe", w.host("bin/native"), 0755));
    }
    // The pointer is cleared here because the fixture's Fuse is destroyed right after, and a later
    // test must not find the old address.
    void TearDown() override { theFuse = nullptr; }
};

TEST_F(RealProgramsTest, StaticDynamicScriptAndNative)
{
    std::string busybox = w.host("bin/busybox");
    FileExaminer staticProgram(busybox.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(staticProgram.examine(true));
    EXPECT_TRUE(staticProgram.needsTranslation);
    EXPECT_EQ(staticProgram.interpreterName, nullptr);

    std::string dynamic = w.host("bin/dynamic");
    FileExaminer dynamicProgram(dynamic.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(dynamicProgram.examine(true));
    EXPECT_TRUE(dynamicProgram.needsTranslation);
    ASSERT_NE(dynamicProgram.interpreterName, nullptr);
    EXPECT_STREQ(dynamicProgram.interpreterName, "/lib/ld-linux.so.2");
    // interpreterName keeps the text written in the program, while the jailed path is the host
    // path with the world root in front and the ld-linux.so.2 link already followed.
    EXPECT_EQ(std::string(dynamicProgram.jailedInterpreterPath),
              W + "/lib/i386-linux-gnu/ld-linux.so.2");

    w.file("bin/script", "#!/bin/busybox sh -x\necho\n", 0755);
    std::string script = w.host("bin/script");
    FileExaminer scriptProgram(script.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(scriptProgram.examine(true));
    EXPECT_TRUE(scriptProgram.needsTranslation);
    // As in Linux, everything after the interpreter's name is one argument: "sh -x" is not split
    // at its blank.
    EXPECT_STREQ(scriptProgram.optionalArgument, "sh -x");

    std::string native = w.host("bin/native");
    FileExaminer nativeProgram(native.c_str(), -1, standardMagicTable);
    EXPECT_TRUE(nativeProgram.examine(true));
    EXPECT_FALSE(nativeProgram.needsTranslation);
}

const char kChildMarker[] = "HELIART_TEST_HANDOVER_CHILD";

// The new process's side: runs only when started by the test below.
TEST(HandOverAcrossExecve, ChildTakesTheFileOver)
{
    if (!getenv(kChildMarker)) {
        GTEST_SKIP() << "runs in the process that the hand-over test starts";
    }
    vellocConfig->execDataDescriptor = -1;
    TestFuse reader;
    ASSERT_TRUE(reader.findExecDataFile());
    ExecHandOver handOver;
    takeOverExecData(&reader, &handOver);
    EXPECT_STREQ(handOver.currentRoot, "/i386/jail");
    EXPECT_STREQ(handOver.record.commandName, "child");
    EXPECT_EQ(handOver.record.tracerPid, -1);
    EXPECT_EQ(handOver.record.clientIdentityNanoseconds, 123456789u);
}

TEST(HandOverAcrossExecve, FileSurvivesTheHostExecve)
{
    if (getenv(kChildMarker)) {
        GTEST_SKIP();
    }
    ExecData record;
    // The record is zeroed before the check numbers are set; the other order would wipe them.
    memset(&record, 0, sizeof(record));
    record.setCheckNumbers();
    // Counts the 10 characters of the root text without a terminating zero; the text itself goes
    // to writeExecDataFile separately.
    record.trailingLength = (int32_t)strlen("/i386/jail");
    strcpy(record.commandName, "child");
    record.tracerPid = -1;
    record.clientIdentityNanoseconds = 123456789;
    TestFuse writer;
    writeExecDataFile(&writer, record, "/i386/jail");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kChildMarker, "1", 1);
        char self[] = "/proc/self/exe";
        // The filter limits the new process to the reading test, and the marker set above keeps
        // that test from skipping itself.
        char filter[] = "--gtest_filter=HandOverAcrossExecve.ChildTakesTheFileOver";
        char* argv[] = {self, filter, nullptr};
        execv(self, argv);
        // Reached only when execv fails. _exit ends the forked copy without running the parent's
        // exit handlers, and 98 lets the parent tell a refused program format, which is a skip,
        // from other failures.
        _exit(errno == ENOEXEC ? 98 : 99);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    writer.closeExecDataFile();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 98) {
        GTEST_SKIP() << "this host cannot start ppc64 programs (binfmt_misc not set up)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "99: the execve itself failed";
}

} // namespace
