/* A process with a second thread forks, once through the C library's fork and once through a
 * bare clone with nothing but SIGCHLD: each child runs alone on every CPU its parent was
 * started with, prints how many it has and counts a loop hot enough to be translated. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

enum { ROUNDS = 200000 };

static int startedWith;
static int release[2];

static int cpusAllowed(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    return CPU_COUNT(&set);
}

static void *waitForRelease(void *unused)
{
    (void)unused;
    char byte;
    while (read(release[0], &byte, 1) < 0)
        ;
    return NULL;
}

static void runChild(const char *how)
{
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < ROUNDS; ++i)
        sum += i & 7;
    const int cpus = cpusAllowed();
    printf("%s child: on all %s CPUs it started with: %d, sum %u\n", how,
           startedWith > 1 ? "the" : "its", cpus == startedWith, sum);
    fflush(stdout);
    _exit(0);
}

static void reap(const char *how, pid_t child)
{
    int status = -1;
    if (child < 0) {
        printf("%s: failed\n", how);
        return;
    }
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        printf("%s: child did not exit\n", how);
    else
        printf("%s: child exited %d\n", how, WEXITSTATUS(status));
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Counted before the thread exists: while it runs the parent's CPUs are the translator's
     * business. */
    startedWith = cpusAllowed();
    if (pipe(release) != 0)
        return 1;
    pthread_t thread;
    if (pthread_create(&thread, NULL, waitForRelease, NULL) != 0)
        return 1;

    pid_t child = fork();
    if (child == 0)
        runChild("fork");
    reap("fork", child);

    child = (pid_t)syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (child == 0)
        runChild("clone");
    reap("clone", child);

    if (write(release[1], "x", 1) != 1)
        return 1;
    pthread_join(thread, NULL);
    printf("done\n");
    return 0;
}
