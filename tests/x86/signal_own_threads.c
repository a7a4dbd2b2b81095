/* A signal sent to a thread id of the own process: only the program's threads exist. Every
 * other id near the process's (where a translator or emulator keeps threads of its own) must
 * answer ESRCH to tgkill and tkill, whatever the signal: none may stop, end or be lost in the
 * process; nor may /proc show such a thread as one of the process's. Nor may a descriptor's
 * owner (F_SETOWN, F_SETOWN_EX, SIOCSPGRP) or a timer's thread (SIGEV_THREAD_ID) be such a
 * thread: the kernel would send it their signals. Nor may a call that names a process or
 * thread by its id (its session, group, limits, capabilities, scheduling) find one. The
 * program's own second thread is still reached. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

/* Whether a process of the machine belongs to the group or session of that id: a group or a
 * session outlives its leader, and its id stays taken while a member lives. Members come after
 * their leader, up to the last id the test looks at. */
static int namesGroupOrSession(int id, int last)
{
    for (int member = id + 1; member <= last; member++) {
        if (getsid(member) == id || getpgid(member) == id)
            return 1;
    }
    return 0;
}

/* A process or thread that kill finds (newer kernels answer ESRCH for a thread of another
 * process) or /proc shows, or a group with a member. */
static int taskOrGroupExists(int id)
{
    if (kill(id, 0) == 0 || errno == EPERM || kill(-id, 0) == 0 || errno == EPERM)
        return 1;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/status", id);
    return access(path, F_OK) == 0;
}

/* An id of a process, thread, group or session of the machine, which a descriptor may name as
 * its owner. All answer no for the ids of a translator's own threads. */
static int exists(int id, int last)
{
    return taskOrGroupExists(id) || namesGroupOrSession(id, last);
}

/* The ids looked at: from kBefore below the process's id to kAfter above it. */
enum { kBefore = 64, kAfter = 1024, kOwnerForms = 5, kTaskCalls = 10 };

/* The calls that name a process or thread by its id: 0 when the call answered ESRCH (no task
 * has the id), 1 when it found one. */
static int callFindsTask(int form, int id)
{
    struct rlimit limits;
    struct sched_param param;
    cpu_set_t processors;
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, id};
    struct __user_cap_data_struct capabilities[2];
    long result;
    errno = 0;
    switch (form) {
    case 0: result = getsid(id); break;
    case 1: result = getpgid(id); break;
    case 2: result = setpgid(id, id); break;
    case 3: result = syscall(SYS_prlimit64, id, RLIMIT_NOFILE, NULL, &limits); break;
    case 4: result = syscall(SYS_capget, &header, capabilities); break;
    case 5: result = getpriority(PRIO_PROCESS, id); break;
    case 6: result = sched_getparam(id, &param); break;
    case 7: result = sched_getscheduler(id); break;
    case 8: result = sched_getaffinity(id, sizeof processors, &processors); break;
    default: result = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, id); break;
    }
    return !(result == -1 && errno == ESRCH);
}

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
static int namedOwners(int pid, int self, int peer, int last)
{
    int pipes[2];
    pipe(pipes);
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    int named = 0;
    for (int id = pid - kBefore; id < pid + kAfter; id++) {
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
        if (taskOrGroupExists(id))
            continue;
        /* Another program's short-lived process may take the id between the looks: a form
           counts only when it is accepted twice with no process of that id before or after. */
        for (int k = 0; k < kOwnerForms; k++) {
            if (setOwner(k, id, pipes[0], sock) == 0 && !exists(id, last) &&
                setOwner(k, id, pipes[0], sock) == 0 && !exists(id, last)) {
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
        for (int tid = pid - kBefore; tid < pid + kAfter; tid++) {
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
    for (int tid = pid - kBefore; tid < pid + kAfter; tid++) {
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
    /* Members of a group or session made while the test runs come after its last id. */
    const int last = pid + kAfter + kBefore;
    printf("%s no descriptor or timer sends its signals to a thread beside the program's own\n",
           namedOwners(pid, self, peerTid, last) ? "FAIL" : "PASS");
    int found = 0;
    for (int id = pid - kBefore; id < pid + kAfter; id++) {
        if (id <= 1 || id == self || id == peerTid)
            continue;
        for (int k = 0; k < kTaskCalls; k++) {
            if (callFindsTask(k, id) && !exists(id, last) && callFindsTask(k, id) &&
                !exists(id, last)) {
                printf("FAIL call %d finds the thread %+d\n", k, id - pid);
                found++;
            }
        }
    }
    printf("%s no call that names a process finds a thread beside the program's own\n",
           found ? "FAIL" : "PASS");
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
