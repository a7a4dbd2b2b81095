/* A full descriptor table: with the open-file limit set low, every call that makes descriptors
 * (opens of files, directories, /proc and device files, creat, dup, F_DUPFD, pipes, sockets,
 * the event and timer descriptors, memfd) makes them up to the limit and then answers EMFILE;
 * none hands out a number at or above the limit, and what was made is closed again, so the
 * next kind starts from an empty table. A last open and stat show that nothing was left
 * behind. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#define LIMIT 6
#define TRIES 80

static int made[2 * TRIES + 2], count;

/* One descriptor of the kind (a pair's first end goes straight into `made`); -1 and errno
 * when the call fails. */
static int makeOne(int kind)
{
    int pair[2];
    sigset_t none;
    sigemptyset(&none);
    switch (kind) {
    case 0: return open(".", O_RDONLY);
    case 1: return open("descriptor_limit_full.file", O_RDONLY);
    case 2: return creat("descriptor_limit_full.created", 0600);
    case 3: return open("/proc/self/status", O_RDONLY);
    case 4: return open("/proc/self/fd/0", O_RDONLY);
    case 5: return openat(AT_FDCWD, "/dev/null", O_RDONLY);
    case 6: return dup(0);
    case 7: return fcntl(0, F_DUPFD, 0);
    case 8:
        if (pipe(pair) != 0)
            return -1;
        made[count++] = pair[0];
        return pair[1];
    case 9:
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return -1;
        made[count++] = pair[0];
        return pair[1];
    case 10: return socket(AF_UNIX, SOCK_DGRAM, 0);
    case 11: return eventfd(0, 0);
    case 12: return epoll_create1(0);
    case 13: return inotify_init();
    case 14: return signalfd(-1, &none, 0);
    case 15: return timerfd_create(CLOCK_MONOTONIC, 0);
    case 16: return (int)syscall(SYS_memfd_create, "m", 0);
    }
    errno = EINVAL;
    return -1;
}

static const char* const names[] = {
    "open of a directory", "open of a file", "creat", "open of /proc/self/status",
    "open of /proc/self/fd/0", "openat of /dev/null", "dup", "F_DUPFD", "pipe", "socketpair",
    "socket", "eventfd", "epoll_create1", "inotify_init", "signalfd", "timerfd_create",
    "memfd_create"};

int main(void)
{
    close(creat("descriptor_limit_full.file", 0600));
    struct rlimit limits = {LIMIT, LIMIT};
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0)
        printf("setrlimit: %s\n", strerror(errno));
    for (int kind = 0; kind < (int)(sizeof names / sizeof names[0]); ++kind) {
        int error = 0, top = -1;
        count = 0;
        for (int i = 0; i < TRIES; ++i) {
            errno = 0;
            int fd = makeOne(kind);
            if (fd < 0) {
                error = errno;
                break;
            }
            made[count++] = fd;
        }
        for (int i = 0; i < count; ++i) {
            if (made[i] > top)
                top = made[i];
            close(made[i]);
        }
        printf("%s: %d made, highest %d, then %s\n", names[kind], count, top, strerror(error));
    }
    int last = open("descriptor_limit_full.file", O_RDONLY);
    struct stat st;
    printf("open afterwards: %d; stat: %d\n", last, stat("descriptor_limit_full.file", &st));
    close(last);
    unlink("descriptor_limit_full.file");
    unlink("descriptor_limit_full.created");
    return 0;
}
