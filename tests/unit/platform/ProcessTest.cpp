// A ppc64 test program can fork and exec another ppc64 program (binfmt_misc under qemu).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Process, ThreadsafeDeathTestReExecutesThisProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(_exit(3), ::testing::ExitedWithCode(3), "");
    EXPECT_DEATH(abort(), "");
}

TEST(Process, ForkAndExecOfThisProgramRuns)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The test binary itself, asked only to list its tests: exits 0 when exec works.
        char* const argv[] = {(char*)"platform_tests", (char*)"--gtest_list_tests", nullptr};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "127 means the exec failed";
}
