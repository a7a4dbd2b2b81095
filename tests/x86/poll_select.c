/* poll and select on a pipe with a writer child: a descriptor at 32 in select's sets, poll's
 * records written back, waits on nothing that sleep their timeout, refused arguments, and a
 * select cut short by an alarm handler. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

static void onAlarm(int signal) { (void)signal; }

static long elapsedMs(const struct timespec *since)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[0], 32) != 32)
        return 1;
    close(ends[0]);
    pid_t writer = fork();
    if (writer == 0) {
        close(32);
        usleep(50000);
        write(ends[1], "ab", 2);
        _exit(0);
    }
    close(ends[1]);

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(32, &readable);
    struct timeval timeout = {5, 0};
    show("select n 33 on 32", select(33, &readable, NULL, NULL, &timeout));
    show("32 is ready", FD_ISSET(32, &readable));
    show("time left below 5 s", timeout.tv_sec < 5);

    /* The writer is waited for first: once it has exited, the pipe has no writer left and
     * poll reports the hang-up beside the data whatever the scheduling. */
    int status = 0;
    show("writer", waitpid(writer, &status, 0) == writer && WIFEXITED(status));
    struct pollfd records[2] = {{32, POLLIN, 0x7777}, {-1, POLLIN, 0x1234}};
    show("poll", poll(records, 2, 1000));
    printf("record 0: fd %d events %d revents %d\n", records[0].fd, records[0].events,
           records[0].revents);
    printf("record 1: fd %d events %d revents %d\n", records[1].fd, records[1].events,
           records[1].revents);

    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    show("poll of nothing", poll(NULL, 0, 100));
    show("slept at least 100 ms", elapsedMs(&start) >= 100);
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct timespec wait = {0, 100000000};
    show("pselect6 n 0", syscall(SYS_pselect6, 0, NULL, NULL, NULL, &wait, NULL));
    show("slept at least 100 ms", elapsedMs(&start) >= 100);

    FD_ZERO(&readable);
    FD_SET(40, &readable);
    show("select on a closed descriptor", select(41, &readable, NULL, NULL, NULL));
    show("select n -1", syscall(SYS__newselect, -1, NULL, NULL, NULL, NULL));
    unsigned long long mask = 0;
    show("ppoll sigsetsize 16", syscall(SYS_ppoll, NULL, 0, NULL, &mask, 16));

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    /* The timer repeats: under load a single alarm may fire before select starts waiting. */
    struct itimerval timer = {{0, 100000}, {0, 100000}};
    setitimer(ITIMER_REAL, &timer, NULL);
    int empty[2];
    pipe(empty);
    FD_ZERO(&readable);
    FD_SET(empty[0], &readable);
    timeout.tv_sec = 5;
    timeout.tv_usec = 0;
    /* The kernel writes the time left back here, qemu-i386 does not: a unit test holds it. */
    long cutShort = select(empty[0] + 1, &readable, NULL, NULL, &timeout);
    int cutShortErrno = errno;
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    errno = cutShortErrno;
    show("select cut short", cutShort);
    return 0;
}
