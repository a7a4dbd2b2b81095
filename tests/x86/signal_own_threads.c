/* A signal sent to a thread id of the own process: only the program's threads exist. Every
 * other id near the process's (where a translator or emulator keeps threads of its own) must
 * answer ESRCH to tgkill and tkill, whatever the signal: none may stop, end or be lost in the
 * process; nor may /proc show such a thread as one of the process's. Nor may a descriptor's
 * owner (F_SETOWN, F_SETOWN_EX, SIOCSPGRP) or a timer's thread (SIGEV_THREAD_ID) be such a
 * thread: the kernel would send it their signals. The program's own second thread is still
 * reached. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static volatile int delivered;
static volatile int peerTid;
static volatile int done;

static void onSignal(int signo)
{
    (void)signo;
    delivered++;
}

/* An id of a process or thread of the machine, which a descriptor may name as its owner: kill
 * finds a process (newer kernels answer ESRCH for a thread of another process) and /proc shows
 * a thread; both answer no for the ids of a translator's own threads. */
static int exists(int id)
{
    if (kill(id, 0) == 0 || errno == EPERM)
        return 1;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/status", id);
    return access(path, F_OK) == 0;
}

enum { kOwnerForms = 5 };

/* The ways a descriptor's signals are aimed at a thread or process: 0 when accepted. */
static int setOwner(int form, int id, int pipeEnd, int sock)
{
    struct f_owner_ex owner = {F_OWNER_TID, id};
    int group = -id;
    switch (form) {
    case 0: return fcntl(pipeEnd, F_SETOWN_EX, &owner);
    case 1: return fcntl(pipeEnd, F_SETOWN, id);
    case 2: return fcntl(pipeEnd, F_SETOWN, -id);
    case 3: return ioctl(sock, SIOCSPGRP, &id);
    default: return ioctl(sock, SIOCSPGRP, &group);
    }
}

/* Owners and timer threads among the ids near the process's that are no thread of it. */
static int namedOwners(int pid, int self, int peer)
{
    int pipes[2];
    pipe(pipes);
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    int named = 0;
    for (int id = pid - 64; id < pid + 1024; id++) {
        if (id <= 1 || id == self || id == peer)
            continue;
        struct sigevent event;
        memset(&event, 0, sizeof event);
        event.sigev_notify = SIGEV_SIGNAL | SIGEV_THREAD_ID;
        event.sigev_signo = SIGUSR1;
        event._sigev_un._tid = id;
        timer_t timer;
        if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) == 0) {
            printf("FAIL timer_create for thread %+d\n", id - pid);
            syscall(SYS_timer_delete, timer);
            named++;
        }
        if (exists(id))
            continue;
        /* Another program's short-lived process may take the id between the looks: a form
           counts only when it is accepted twice with no process of that id before or after. */
        for (int k = 0; k < kOwnerForms; k++) {
            if (setOwner(k, id, pipes[0], sock) == 0 && !exists(id) &&
                setOwner(k, id, pipes[0], sock) == 0 && !exists(id)) {
                printf("FAIL owner %d of a descriptor is the thread %+d\n", k, id - pid);
                named++;
            }
        }
    }
    close(pipes[0]);
    close(pipes[1]);
    close(sock);
    return named;
}

static void *peer(void *unused)
{
    (void)unused;
    peerTid = (int)syscall(SYS_gettid);
    while (!done)
        usleep(1000);
    return NULL;
}

int main(void)
{
    signal(SIGUSR1, onSignal);
    pthread_t thread;
    pthread_create(&thread, NULL, peer, NULL);
    while (peerTid == 0)
        usleep(1000);
    const int pid = getpid();
    const int self = (int)syscall(SYS_gettid);
    /* Signal 0 first (a probe), then signals that would stop nothing but end or be lost. */
    const int signals[] = {0, SIGUSR1, SIGSEGV, SIGTERM};
    int reached = 0;
    for (unsigned s = 0; s < sizeof signals / sizeof signals[0]; s++) {
        for (int tid = pid - 64; tid < pid + 1024; tid++) {
            if (tid <= 1 || tid == self || tid == peerTid)
                continue;
            if (syscall(SYS_tgkill, pid, tid, signals[s]) == 0) {
                printf("FAIL tgkill(pid, %+d, %d) reached a thread\n", tid - pid, signals[s]);
                reached++;
            } else if (errno != ESRCH) {
                printf("FAIL tgkill(pid, %+d, %d): errno %d\n", tid - pid, signals[s], errno);
                reached++;
            }
        }
    }
    printf("%s no thread beside the program's own was reached\n", reached ? "FAIL" : "PASS");
    int shown = 0;
    for (int tid = pid - 64; tid < pid + 1024; tid++) {
        if (tid <= 1 || tid == self || tid == peerTid)
            continue;
        char path[64], text[512] = "";
        snprintf(path, sizeof path, "/proc/%d/status", tid);
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            continue;
        ssize_t length = read(fd, text, sizeof text - 1);
        close(fd);
        text[length > 0 ? length : 0] = '\0';
        const char *group = strstr(text, "\nTgid:");
        if (group != NULL && atoi(group + 6) == pid) {
            printf("FAIL /proc/%+d/status shows a thread of the process\n", tid - pid);
            shown++;
        }
    }
    printf("%s /proc shows no thread beside the program's own\n", shown ? "FAIL" : "PASS");
    printf("%s no descriptor or timer sends its signals to a thread beside the program's own\n",
           namedOwners(pid, self, peerTid) ? "FAIL" : "PASS");
    /* One at a time: a second one sent while the first is pending would merge with it. */
    int result = (int)syscall(SYS_tgkill, pid, peerTid, SIGUSR1);
    for (int i = 0; i < 5000 && delivered < 1; i++)
        usleep(1000);
    int tkillResult = (int)syscall(SYS_tkill, peerTid, SIGUSR1);
    for (int i = 0; i < 5000 && delivered < 2; i++)
        usleep(1000);
    printf("%s the second thread is reached (%d %d, delivered %d)\n",
           result == 0 && tkillResult == 0 && delivered == 2 ? "PASS" : "FAIL", result,
           tkillResult, delivered);
    done = 1;
    pthread_join(thread, NULL);
    return 0;
}
