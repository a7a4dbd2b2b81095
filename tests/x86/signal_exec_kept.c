/* What execve keeps of the caller's signals, as Linux keeps it: the blocked mask (SIGSEGV,
   SIGBUS, SIGILL and SIGFPE too, which the translator's host never blocks), the ignored actions
   (handlers go back to the default), and every pending signal: sent by kill, raise or sigqueue
   (real-time ones with their values, in order), and those of the thread that calls execve from
   a second thread (the other threads' own are lost). A kept SIGSEGV that the new program lets
   in ends it at the default action. (qemu-i386 loses the blocked SIGSEGV across the exec: the
   expectation is what i386 Linux prints.) */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* self;

/* The x86 kernel's action record: the C library's sigaction cannot reach 32 and 33. */
struct kernelAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long long mask;
};

static void onSignal(int signo) { (void)signo; }

static void showSets(void)
{
    sigset_t pending, blocked;
    sigpending(&pending);
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    printf("pending:");
    for (int s = 1; s <= 64; ++s)
        if (sigismember(&pending, s))
            printf(" %d", s);
    printf("\nblocked:");
    for (int s = 1; s <= 64; ++s)
        if (sigismember(&blocked, s))
            printf(" %d", s);
    printf("\nignored:");
    for (int s = 1; s <= 64; ++s) {
        struct kernelAction old;
        if (syscall(SYS_rt_sigaction, s, NULL, &old, 8) != 0)
            continue;
        if (old.handler == SIG_IGN)
            printf(" %d", s);
        else if (old.handler != SIG_DFL)
            printf(" %d(handler)", s);
    }
    printf("\n");
}

/* The new program: its sets, then every pending signal taken, number by number (instances of
   one real-time number in the order they were sent). */
static int showAndTake(void)
{
    showSets();
    const struct timespec none = {0, 0};
    for (int s = 1; s <= 64; ++s) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, s);
        siginfo_t info;
        while (sigtimedwait(&one, &info, &none) == s)
            printf("took %d code %d value %d from self %d\n", s, info.si_code,
                   info.si_value.sival_int, info.si_pid == getpid());
    }
    showSets();
    return 0;
}

/* The new program lets every signal in. */
static int openMask(void)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    printf("went on\n");
    return 0;
}

static void execRole(const char* role)
{
    char* argv[] = {(char*)role, NULL};
    execv(self, argv);
    perror("execv");
    _exit(1);
}

static void blockSignals(const int* numbers, int count)
{
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < count; ++i)
        sigaddset(&set, numbers[i]);
    sigprocmask(SIG_BLOCK, &set, NULL);
}

/* Sent signals of every kind, some actions ignored and some handled. */
static void caseSent(void)
{
    static const int blocked[] = {SIGUSR1, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP,
                                  SIGTERM, SIGCHLD, 40,      41};
    blockSignals(blocked, sizeof blocked / sizeof blocked[0]);
    static const int ignored[] = {SIGHUP, SIGQUIT, SIGBUS, SIGUSR2, SIGPIPE, SIGCHLD,
                                  SIGXFSZ, 32,     34,     50,      62,      64};
    for (unsigned i = 0; i < sizeof ignored / sizeof ignored[0]; ++i) {
        struct kernelAction action = {SIG_IGN, 0, NULL, 0};
        syscall(SYS_rt_sigaction, ignored[i], &action, NULL, 8);
    }
    static const int handled[] = {SIGINT, SIGSEGV, SIGALRM, 63};
    for (unsigned i = 0; i < sizeof handled / sizeof handled[0]; ++i) {
        struct kernelAction action = {(void*)onSignal, 0, NULL, 0};
        syscall(SYS_rt_sigaction, handled[i], &action, NULL, 8);
    }
    kill(getpid(), SIGUSR1);
    kill(getpid(), SIGSEGV);
    raise(SIGILL);
    raise(SIGFPE);
    raise(SIGTERM);
    raise(SIGTRAP);
    union sigval value;
    value.sival_int = 7;
    sigqueue(getpid(), 41, value);
    value.sival_int = 8;
    sigqueue(getpid(), 40, value);
    value.sival_int = 9;
    sigqueue(getpid(), 41, value);
    execRole("show");
}

/* A sent SIGSEGV kept across the exec ends the new program once its mask lets it in. */
static void caseOpened(void)
{
    static const int blocked[] = {SIGSEGV};
    blockSignals(blocked, 1);
    kill(getpid(), SIGSEGV);
    execRole("open");
}

static pthread_t mainThread;

static void* execFromThread(void* unused)
{
    (void)unused;
    /* Pending for this thread alone; the main thread's own goes with it. */
    pthread_kill(pthread_self(), SIGFPE);
    pthread_kill(mainThread, SIGBUS);
    pthread_kill(mainThread, SIGUSR2);
    execRole("show");
    return NULL;
}

static void caseThread(void)
{
    static const int blocked[] = {SIGSEGV, SIGBUS, SIGFPE, SIGUSR1, SIGUSR2};
    blockSignals(blocked, sizeof blocked / sizeof blocked[0]);
    kill(getpid(), SIGSEGV);
    kill(getpid(), SIGUSR1);
    mainThread = pthread_self();
    pthread_t thread;
    pthread_create(&thread, NULL, execFromThread, NULL);
    pthread_join(thread, NULL);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (strcmp(argv[0], "show") == 0)
        return showAndTake();
    if (strcmp(argv[0], "open") == 0)
        return openMask();
    self = argv[0];
    (void)argc;
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {{"sent", caseSent}, {"opened", caseOpened}, {"from a thread", caseThread}};
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("-- %s\n", cases[i].name);
        pid_t child = fork();
        if (child == 0) {
            cases[i].run();
            _exit(1);
        }
        int status;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            printf("ended by signal %d\n", WTERMSIG(status));
        else
            printf("exit %d\n", WEXITSTATUS(status));
    }
    return 0;
}
