/* A positional transfer (pread64, pwrite64, preadv, pwritev) on a descriptor that cannot seek
 * (a pipe's two ends, a socket, an eventfd) fails with ESPIPE before its buffer or vector is
 * looked at: a bad buffer, a bad vector or a bad count still gives ESPIPE, while a negative
 * offset gives EINVAL first. On a file the bad buffer gives EFAULT.
 * qemu-i386 looks at the buffer first (EFAULT): the expected output is that of Linux. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

static void positionalCalls(const char *kind, int reader, int writer)
{
    char line[96];
    void *bad = (void *)16;
    struct iovec badEntry[1] = {{bad, 8}};
    struct iovec hugeEntry[1] = {{line, (size_t)-1}};
    struct iovec goodEntry[1] = {{line, 8}};
#define SHOW(call, expression) \
    (snprintf(line, sizeof line, "%s, %s", kind, call), show(line, (long)(expression)))
    SHOW("pread64 into a bad buffer", syscall(SYS_pread64, reader, bad, 8, 0, 0));
    SHOW("pwrite64 from a bad buffer", syscall(SYS_pwrite64, writer, bad, 8, 0, 0));
    SHOW("preadv into a bad entry", syscall(SYS_preadv, reader, badEntry, 1, 0, 0));
    SHOW("preadv of a bad vector", syscall(SYS_preadv, reader, bad, 1, 0, 0));
    SHOW("preadv of an entry too long", syscall(SYS_preadv, reader, hugeEntry, 1, 0, 0));
    SHOW("preadv of -1 entries", syscall(SYS_preadv, reader, goodEntry, -1, 0, 0));
    SHOW("preadv at a negative offset", syscall(SYS_preadv, reader, badEntry, 1, -1, -1));
    SHOW("pwritev from a bad entry", syscall(SYS_pwritev, writer, badEntry, 1, 0, 0));
    SHOW("pwritev of a bad vector", syscall(SYS_pwritev, writer, bad, 1, 0, 0));
    SHOW("pwritev at a negative offset", syscall(SYS_pwritev, writer, bad, 1, -1, -1));
#undef SHOW
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    int pipeEnds[2];
    pipe(pipeEnds);
    positionalCalls("pipe", pipeEnds[0], pipeEnds[1]);
    int sockets[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
    positionalCalls("socket", sockets[0], sockets[1]);
    int counter = eventfd(0, EFD_NONBLOCK);
    positionalCalls("eventfd", counter, counter);
    char name[] = "/tmp/positional-XXXXXX";
    int file = mkstemp(name);
    unlink(name);
    write(file, "0123456789abcdef", 16);
    positionalCalls("file", file, file);
    return 0;
}
