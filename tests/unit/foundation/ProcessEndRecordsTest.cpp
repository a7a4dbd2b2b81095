// The closing records of a process are written once, and only for the signals whose default
// action ends it.
#include "utility/ProcessEndRecords.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int writes = 0;
void countWrite()
{
    ++writes;
}

// The host kernel's own default action decides: a child raises the signal at its default.
bool hostDefaultEndsProcess(int signo)
{
    pid_t child = fork();
    if (child == 0) {
        signal(signo, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(signo);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == signo;
}

TEST(ProcessEndRecordsTest, TheWriterRunsOnceInAProcess)
{
    pid_t child = fork();
    if (child == 0) {
        processEndRecordsWriter = countWrite;
        writeProcessEndRecords();
        writeProcessEndRecords();
        _exit(writes);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ProcessEndRecordsTest, TheEndingSignalsAreThoseTheKernelEndsAProcessWith)
{
    for (int signo = 1; signo < 32; ++signo) {
        if (signo == SIGKILL || signo == SIGSTOP)
            continue;
        EXPECT_EQ(defaultActionEndsProcess(signo), hostDefaultEndsProcess(signo)) << signo;
    }
    EXPECT_TRUE(defaultActionEndsProcess(SIGKILL));
    EXPECT_FALSE(defaultActionEndsProcess(SIGSTOP));
    EXPECT_TRUE(defaultActionEndsProcess(SIGRTMIN + 2));
    EXPECT_FALSE(defaultActionEndsProcess(0));
}

} // namespace
