// Probe of the distance between the host's real-time signal numbers and the ones it is given.
#include "platform/HostSignalNumbers.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Measures how far the real-time signal numbers shown in /proc lie above those this process uses,
// and maps sets read there back. The probe compares the thread's pending set before and after
// sending itself a blocked signal; the result is cached, and subjectSetOf subtracts it from
// real-time numbers only.
constexpr int kFirstRealTime = 32;
constexpr int kLastSignal = 64;

// -1 until probed; every probe gives one answer.
volatile int probedShift = -1;
} // namespace

int HostSignalNumbers::probeShift()
{
    sigset_t all, saved, pending;
    // With everything blocked, the signal sent below stays pending long enough to be seen in
    // /proc.
    sigfillset(&all);
    if (sigprocmask(SIG_BLOCK, &all, &saved) != 0)
        return 0;
    int shift = 0;
    sigpending(&pending);
    // A number nothing waits on, so that the one taken back is the probe's.
    int signo = 40;
    while (signo < 50 && sigismember(&pending, signo) == 1)
        ++signo;
    uint64_t before = 0, after = 0, shared = 0;
    if (HostSignalNumbers::readPending(&before, &shared) &&
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo) == 0) {
        if (HostSignalNumbers::readPending(&after, &shared)) {
            // A signal sent to one thread shows in its own set, so the shared set is not compared.
            // If 40 was sent and bit 40 is new, the host number is 41 and the shift 1.
            const uint64_t added = after & ~before;
            for (int host = kFirstRealTime; host <= kLastSignal; ++host)
                if ((added >> (host - 1)) & 1) {
                    shift = host - signo;
                    break;
                }
        }
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signo);
        const struct timespec none = {0, 0};
        // The signal must be consumed before the mask is restored, or it would be delivered then,
        // and its default action ends the process.
        sigtimedwait(&one, nullptr, &none);
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return shift;
}

int HostSignalNumbers::realTimeShift()
{
    int shift = probedShift;
    if (shift < 0) {
        shift = probeShift();
        probedShift = shift;
    }
    return shift;
}

uint64_t HostSignalNumbers::subjectSetOf(uint64_t hostSet)
{
    const int shift = realTimeShift();
    uint64_t subject = 0;
    for (int host = 1; host <= kLastSignal; ++host) {
        if (((hostSet >> (host - 1)) & 1) == 0)
            continue;
        // With a shift of 2, host 34 becomes 32, while host 33 would become 31 and is dropped
        // rather than mistaken for a standard signal.
        const int number = host < kFirstRealTime ? host : host - shift;
        if (number >= 1 && (host < kFirstRealTime || number >= kFirstRealTime))
            subject |= uint64_t(1) << (number - 1);
    }
    return subject;
}

bool HostSignalNumbers::readPending(uint64_t* own, uint64_t* shared)
{
    // SigPnd is per thread, and /proc/self would show the main thread's.
    const int fd = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The leading newline ties the match to the start of a line, and the name with it is the 8
    // characters skipped before parsing.
    const char* ownLine = strstr(text, "\nSigPnd:");
    const char* sharedLine = strstr(text, "\nShdPnd:");
    if (ownLine == nullptr || sharedLine == nullptr)
        return false;
    *own = strtoull(ownLine + 8, nullptr, 16);
    *shared = strtoull(sharedLine + 8, nullptr, 16);
    return true;
}
