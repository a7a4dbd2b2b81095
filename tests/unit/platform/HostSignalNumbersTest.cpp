// Sets read in /proc, in host numbers, come back as the numbers the signals were sent with.
#include "platform/HostSignalNumbers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

uint64_t ownPendingInProc()
{
    const int fd = open("/proc/thread-self/status", O_RDONLY);
    char text[4096] = {};
    const ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0)
        close(fd);
    const char* line = got > 0 ? strstr(text, "\nSigPnd:") : nullptr;
    return line != nullptr ? strtoull(line + 8, nullptr, 16) : 0;
}

uint64_t bitOf(int signo) { return uint64_t(1) << (signo - 1); }

} // namespace

TEST(HostSignalNumbers, PendingSetsInProcReadAsTheSentNumbers)
{
    sigset_t all, saved;
    sigfillset(&all);
    ASSERT_EQ(0, sigprocmask(SIG_BLOCK, &all, &saved));
    // A standard signal and real-time ones from the lowest a program may use upwards.
    const int sent[] = {SIGUSR2, SIGRTMIN, SIGRTMIN + 9, SIGRTMIN + 20};
    uint64_t expected = 0;
    for (int signo : sent) {
        ASSERT_EQ(0, syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo));
        expected |= bitOf(signo);
    }
    EXPECT_EQ(expected, HostSignalNumbers::subjectSetOf(ownPendingInProc()));
    const struct timespec none = {0, 0};
    while (sigtimedwait(&all, nullptr, &none) > 0) {
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}
