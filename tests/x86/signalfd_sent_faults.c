/* SIGILL, SIGTRAP, SIGBUS, SIGFPE and SIGSEGV sent by kill, tgkill or sigqueue while they are
 * blocked stay pending like any other signal, so a signalfd over them reports them: poll and
 * select find it ready and read gives each one's record (number, code, sender, value). With
 * several pending, one read hands out the synchronous ones first, each lowest number first, then
 * the others. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

enum Sender { kKill, kTgkill, kSigqueue, kSenders };
static const char* const senderNames[kSenders] = {"kill", "tgkill", "sigqueue"};

static void send(enum Sender sender, int signo, int value)
{
    union sigval sigval;
    switch (sender) {
    case kKill:
        kill(getpid(), signo);
        break;
    case kTgkill:
        syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signo);
        break;
    default:
        sigval.sival_int = value;
        sigqueue(getpid(), signo, sigval);
        break;
    }
}

/* 1 when poll finds the descriptor readable, 2 when select does, 3 when both do. */
static int isReady(int fd)
{
    struct pollfd record = {fd, POLLIN, 0};
    int ready = poll(&record, 1, 0);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval none = {0, 0};
    int selected = select(fd + 1, &readable, 0, 0, &none);
    int polled = ready == 1 && record.revents == POLLIN;
    return polled | (selected == 1 && FD_ISSET(fd, &readable)) << 1;
}

static void describe(const struct signalfd_siginfo* record)
{
    printf("  signal %u code %d from self %d uid %d value %d\n", record->ssi_signo,
           record->ssi_code, record->ssi_pid == (uint32_t)getpid(),
           record->ssi_uid == (uint32_t)getuid(), record->ssi_int);
}

int main(void)
{
    const int faults[] = {SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV};
    const int faultCount = sizeof faults / sizeof faults[0];
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < faultCount; ++i)
        sigaddset(&set, faults[i]);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, 0);
    int fd = signalfd(-1, &set, SFD_NONBLOCK);
    if (fd < 0) {
        perror("signalfd");
        return 1;
    }
    struct signalfd_siginfo records[4];
    for (int sender = 0; sender < kSenders; ++sender) {
        for (int i = 0; i < faultCount; ++i) {
            send((enum Sender)sender, faults[i], 100 + i);
            int ready = isReady(fd);
            ssize_t got = read(fd, records, sizeof records[0]);
            printf("%s %d: ready %d, read %d\n", senderNames[sender], faults[i], ready,
                   (int)got);
            if (got == sizeof records[0])
                describe(&records[0]);
            got = read(fd, records, sizeof records[0]);
            printf("  then: %d %s, ready %d\n", (int)got, got < 0 ? strerror(errno) : "",
                   isReady(fd));
        }
    }
    send(kKill, SIGUSR1, 0);
    send(kKill, SIGSEGV, 0);
    send(kSigqueue, SIGILL, 7);
    ssize_t got = read(fd, records, sizeof records);
    printf("three pending, one read: %d records\n", (int)(got / (ssize_t)sizeof records[0]));
    for (ssize_t i = 0; i < got / (ssize_t)sizeof records[0]; ++i)
        describe(&records[i]);
    sigset_t pending;
    sigpending(&pending);
    int left = 0;
    for (int signo = 1; signo < 32; ++signo)
        left += sigismember(&pending, signo);
    printf("pending after the read: %d\n", left);
    return 0;
}
