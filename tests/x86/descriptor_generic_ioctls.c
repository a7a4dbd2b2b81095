/* The ioctls every descriptor answers whatever its kind: close-on-exec on and off, O_ASYNC,
 * O_NONBLOCK and the waiting byte count, on a file, a pipe, a socket and a directory. Python
 * sets close-on-exec this way on the script it opens. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define REQ_FIONCLEX 0x5450
#define REQ_FIOCLEX 0x5451
#define REQ_FIOASYNC 0x5452
#define REQ_FIONBIO 0x5421
#define REQ_FIONREAD 0x541b

static void report(const char* what, int result)
{
    if (result < 0)
        printf("  %s: errno %d\n", what, errno);
    else
        printf("  %s: %d\n", what, result);
}

static void probe(const char* kind, int fd)
{
    int on = 1, off = 0, count = -1;
    printf("%s\n", kind);
    report("FIOCLEX", ioctl(fd, REQ_FIOCLEX));
    report("  F_GETFD", fcntl(fd, F_GETFD));
    report("FIONCLEX", ioctl(fd, REQ_FIONCLEX));
    report("  F_GETFD", fcntl(fd, F_GETFD));
    report("FIOASYNC on", ioctl(fd, REQ_FIOASYNC, &on));
    report("  O_ASYNC", fcntl(fd, F_GETFL) & O_ASYNC ? 1 : 0);
    report("FIOASYNC off", ioctl(fd, REQ_FIOASYNC, &off));
    report("  O_ASYNC", fcntl(fd, F_GETFL) & O_ASYNC ? 1 : 0);
    report("FIONBIO on", ioctl(fd, REQ_FIONBIO, &on));
    report("  O_NONBLOCK", fcntl(fd, F_GETFL) & O_NONBLOCK ? 1 : 0);
    report("FIONBIO off", ioctl(fd, REQ_FIONBIO, &off));
    report("  O_NONBLOCK", fcntl(fd, F_GETFL) & O_NONBLOCK ? 1 : 0);
    int r = ioctl(fd, REQ_FIONREAD, &count);
    report("FIONREAD", r < 0 ? r : count);
}

int main(void)
{
    int fd = open("generic-ioctl-probe", O_CREAT | O_RDWR | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "twelve bytes", 12) != 12 || lseek(fd, 5, SEEK_SET) != 5) {
        perror("generic-ioctl-probe");
        return 1;
    }
    probe("file", fd);
    close(fd);
    unlink("generic-ioctl-probe");

    int pipeFds[2];
    if (pipe(pipeFds) != 0 || write(pipeFds[1], "abc", 3) != 3)
        return 1;
    probe("pipe", pipeFds[0]);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || write(pair[1], "abcdefg", 7) != 7)
        return 1;
    probe("socket", pair[0]);

    int dir = open("/", O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        report("directory FIOCLEX", ioctl(dir, REQ_FIOCLEX));
        report("  F_GETFD", fcntl(dir, F_GETFD));
        close(dir);
    }

    /* A descriptor that is not open: EBADF before anything else. */
    report("closed FIOCLEX", ioctl(999, REQ_FIOCLEX));
    report("closed FIONCLEX", ioctl(999, REQ_FIONCLEX));
    /* A flag word that cannot be read: EFAULT. */
    report("bad FIOASYNC", ioctl(pipeFds[0], REQ_FIOASYNC, (int*)16));
    return 0;
}
