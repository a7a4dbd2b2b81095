/* The order blocked pending signals are taken in when they come from several sources: the
 * program itself (raise, kill, sigqueue, a queued record for its own thread) and a child
 * process (kill, sigqueue, tgkill and a queued record for the parent's thread). Linux takes the
 * thread's own pending signals first, then the process's; within each a synchronous one first,
 * then the lowest number, real-time instances of one number in the order they were sent, each
 * with its value, code and sender. Taken five ways: sigtimedwait, a signalfd, and handlers
 * run one after another when the mask opens, when a handler that blocked them returns, and
 * when ppoll's mask lets them in. The expected output is a native i386 run:
 * qemu-i386 takes the thread's and the process's by number alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum how { RAISE, KILL, QUEUE, THREAD_QUEUE };

struct send {
    int byChild;
    enum how how;
    int signo; /* 100 + n for SIGRTMIN + n */
    int value;
};

struct orderCase {
    const char* name;
    struct send sends[7];
};

#define RT(n) (100 + (n))

static const struct orderCase cases[] = {
    {"child std and rt",
     {{1, KILL, SIGUSR2, 0}, {1, QUEUE, RT(2), 1}, {1, QUEUE, RT(0), 2}, {1, QUEUE, RT(2), 3},
      {1, KILL, SIGHUP, 0}}},
    {"own thread, child",
     {{0, RAISE, SIGUSR2, 0}, {1, KILL, SIGUSR1, 0}, {1, KILL, SIGHUP, 0}}},
    {"own process, child",
     {{0, KILL, SIGTERM, 0}, {1, KILL, SIGUSR1, 0}, {0, QUEUE, RT(1), 4}, {1, QUEUE, RT(1), 5},
      {0, KILL, SIGHUP, 0}}},
    {"child to thread",
     {{1, RAISE, SIGUSR2, 0}, {1, QUEUE, SIGUSR1, 6}, {0, KILL, SIGHUP, 0}}},
    {"own rt to thread",
     {{0, KILL, SIGHUP, 0}, {0, THREAD_QUEUE, RT(3), 7}, {0, QUEUE, RT(0), 8}, {1, QUEUE, RT(3), 9},
      {0, RAISE, SIGTERM, 0}, {0, THREAD_QUEUE, RT(3), 10}}},
    {"child rt to thread",
     {{1, THREAD_QUEUE, RT(4), 11}, {1, QUEUE, RT(1), 12}, {0, RAISE, SIGUSR1, 0},
      {1, KILL, SIGPIPE, 0}, {0, QUEUE, RT(4), 13}}},
    {"faults and queued",
     {{1, KILL, SIGSEGV, 0}, {0, KILL, SIGUSR1, 0}, {1, QUEUE, SIGTERM, 14}, {0, RAISE, SIGHUP, 0},
      {1, RAISE, SIGILL, 0}, {0, QUEUE, RT(0), 15}}},
};

static pid_t parentPid;
static pid_t parentTid;

static int number(int signo)
{
    return signo >= 100 ? SIGRTMIN + signo - 100 : signo;
}

static void sendOne(pid_t pid, pid_t tid, const struct send* s)
{
    const int signo = number(s->signo);
    siginfo_t info;
    union sigval value;
    value.sival_int = s->value;
    switch (s->how) {
    case RAISE:
        syscall(SYS_tgkill, pid, tid, signo);
        break;
    case KILL:
        kill(pid, signo);
        break;
    case QUEUE:
        sigqueue(pid, signo, value);
        break;
    case THREAD_QUEUE:
        memset(&info, 0, sizeof info);
        info.si_signo = signo;
        info.si_code = SI_QUEUE;
        info.si_pid = getpid();
        info.si_uid = getuid();
        info.si_value = value;
        syscall(SYS_rt_tgsigqueueinfo, pid, tid, signo, &info);
        break;
    }
}

static void sendAll(const struct orderCase* c)
{
    for (int i = 0; i < 7 && c->sends[i].signo != 0; ++i) {
        if (!c->sends[i].byChild) {
            sendOne(parentPid, parentTid, &c->sends[i]);
            continue;
        }
        /* One child sends a run of the child's sends, in order. */
        int end = i;
        while (end < 7 && c->sends[end].signo != 0 && c->sends[end].byChild)
            ++end;
        const pid_t child = fork();
        if (child == 0) {
            for (int k = i; k < end; ++k)
                sendOne(parentPid, parentTid, &c->sends[k]);
            _exit(0);
        }
        waitpid(child, NULL, 0);
        i = end - 1;
    }
    /* Each child's end left a SIGCHLD pending: not part of the order asked about. */
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const struct timespec none = {0, 0};
    while (sigtimedwait(&chld, NULL, &none) == SIGCHLD) {
    }
}

static const char* codeName(int code)
{
    switch (code) {
    case SI_USER:
        return "user";
    case SI_TKILL:
        return "tkill";
    case SI_QUEUE:
        return "queue";
    default:
        return "other";
    }
}

/* One taken signal: number (rt as r+n), code, sender (self or child) and value. */
static void printTaken(int signo, int code, pid_t pid, uid_t uid, int value)
{
    if (signo >= SIGRTMIN)
        printf(" r%d", signo - SIGRTMIN);
    else
        printf(" %d", signo);
    printf("/%s/%s", codeName(code), pid == parentPid ? "self" : pid > 0 ? "child" : "none");
    if (uid != getuid())
        printf("/uid%u", (unsigned)uid);
    if (code == SI_QUEUE)
        printf("/%d", value);
}

struct taken {
    int signo, code, value;
    pid_t pid;
    uid_t uid;
};
static volatile struct taken log_[16];
static volatile int count;

static void onSignal(int signo, siginfo_t* info, void* context)
{
    (void)context;
    if (count < 16) {
        log_[count].signo = signo;
        log_[count].code = info->si_code;
        log_[count].value = info->si_value.sival_int;
        log_[count].pid = info->si_pid;
        log_[count].uid = info->si_uid;
        ++count;
    }
}

static const struct orderCase* inHandler;

/* Sends while the handler's mask blocks everything: they wait until it returns. */
static void sendFromHandler(int signo)
{
    (void)signo;
    sendAll(inHandler);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    parentPid = getpid();
    parentTid = (pid_t)syscall(SYS_gettid);
    sigset_t all, wanted;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, NULL);
    wanted = all;
    sigdelset(&wanted, SIGCHLD);
    const unsigned n = sizeof cases / sizeof cases[0];

    for (unsigned c = 0; c < n; ++c) {
        sendAll(&cases[c]);
        printf("wait %-20s:", cases[c].name);
        const struct timespec none = {0, 0};
        siginfo_t info;
        int s;
        while ((s = sigtimedwait(&wanted, &info, &none)) > 0)
            printTaken(s, info.si_code, info.si_pid, info.si_uid, info.si_value.sival_int);
        printf("\n");
    }

    const int fd = signalfd(-1, &wanted, SFD_NONBLOCK);
    for (unsigned c = 0; c < n; ++c) {
        sendAll(&cases[c]);
        printf("signalfd %-16s:", cases[c].name);
        struct signalfd_siginfo r;
        while (read(fd, &r, sizeof r) == (ssize_t)sizeof r)
            printTaken((int)r.ssi_signo, r.ssi_code, (pid_t)r.ssi_pid, r.ssi_uid, r.ssi_int);
        printf("\n");
    }
    close(fd);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    for (int signo = 1; signo <= SIGRTMIN + 4; ++signo)
        if (signo != SIGKILL && signo != SIGSTOP && signo != SIGCHLD)
            sigaction(signo, &action, NULL);
    for (unsigned c = 0; c < n; ++c) {
        sendAll(&cases[c]);
        count = 0;
        sigprocmask(SIG_SETMASK, &all, NULL);
        sigprocmask(SIG_UNBLOCK, &wanted, NULL);
        sigprocmask(SIG_BLOCK, &all, NULL);
        printf("unblock %-17s:", cases[c].name);
        for (int i = 0; i < count; ++i)
            printTaken(log_[i].signo, log_[i].code, log_[i].pid, log_[i].uid, log_[i].value);
        printf("\n");
    }

    /* The same signals sent from a handler whose mask blocks them: its return lets them in. */
    struct sigaction sender;
    memset(&sender, 0, sizeof sender);
    sender.sa_handler = sendFromHandler;
    sigfillset(&sender.sa_mask);
    sigaction(SIGWINCH, &sender, NULL);
    sigset_t onlyChld;
    sigemptyset(&onlyChld);
    sigaddset(&onlyChld, SIGCHLD);
    for (unsigned c = 0; c < n; ++c) {
        inHandler = &cases[c];
        raise(SIGWINCH);
        count = 0;
        sigprocmask(SIG_SETMASK, &onlyChld, NULL);
        sigprocmask(SIG_BLOCK, &all, NULL);
        printf("handler %-17s:", cases[c].name);
        for (int i = 0; i < count; ++i)
            printTaken(log_[i].signo, log_[i].code, log_[i].pid, log_[i].uid, log_[i].value);
        printf("\n");
    }

    /* ppoll's own mask lets them in: each call ends with one handler run. */
    for (unsigned c = 0; c < n; ++c) {
        sendAll(&cases[c]);
        count = 0;
        const struct timespec none = {0, 0};
        for (int calls = 0; calls < 16 && ppoll(NULL, 0, &none, &onlyChld) == -1 && errno == EINTR;
             ++calls) {
        }
        printf("ppoll %-19s:", cases[c].name);
        for (int i = 0; i < count; ++i)
            printTaken(log_[i].signo, log_[i].code, log_[i].pid, log_[i].uid, log_[i].value);
        printf("\n");
    }
    return 0;
}
