/* read, write, pread64 and pwrite64 with buffers that cannot be used, whole or in part: Linux
 * looks at the descriptor's mode first (EBADF), answers 0 where a read finds the end without
 * copying anything, EFAULT where it has bytes to copy (none consumed), waits for one or the
 * other first, and moves the bytes before the first bad page (a partial count). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Expects the result of a call made as its argument: errno is read only for a negative result, so
   another library call in between could overwrite it. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%-40s errno %d\n", what, errno);
    else
        printf("%-40s %ld\n", what, result);
}

/* Goes through syscall() so the kernel gets the pointer and count exactly as given; failure comes
   back as -1 with errno set. */
static long rawRead(int fd, void *buffer, unsigned long count)
{
    return syscall(SYS_read, fd, buffer, count);
}

static long rawWrite(int fd, const void *buffer, unsigned long count)
{
    return syscall(SYS_write, fd, buffer, count);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Ten usable bytes before an unmapped page. */
    char *pages = mmap(NULL, 12288, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(pages + 8192, 4096);
    /* edge + 10 equals pages + 8192, the first unmapped byte, so a count of 100 starts in valid
       memory and runs out of it. */
    char *edge = pages + 8192 - 10;
    memset(pages, 'e', 8192);
    char *bad = (char *)16;

    char name[] = "/tmp/bad_buffer_io.XXXXXX";
    int file = mkstemp(name);
    unlink(name);
    show("write file from a bad buffer", rawWrite(file, bad, 100));
    show("write file across a bad page", rawWrite(file, edge, 100));
    show("write file 30 bytes", rawWrite(file, "abcdefghijklmnopqrstuvwxyz0123", 30));
    show("read file at its end into NULL", rawRead(file, NULL, 100));
    lseek(file, 0, SEEK_SET);
    show("read file with bytes into NULL", rawRead(file, NULL, 100));
    /* Shows whether the failed read moved the offset; 0 means no byte was consumed. */
    show("position after it", lseek(file, 0, SEEK_CUR));
    show("read file across a bad page", rawRead(file, edge, 100));
    show("position after it", lseek(file, 0, SEEK_CUR));
    /* The precision of 10 stops printf at the last mapped byte, since no terminator is stored
       there. */
    printf("bytes read: %.10s\n", edge);
    /* The last two arguments are the low and high halves of the 64-bit offset. With 10 bytes
       written from edge and 30 after them, the file ends at 40, while offset 5 below still has 35
       bytes to copy. */
    show("pread64 at the end into NULL", syscall(SYS_pread64, file, NULL, 100, 40, 0));
    show("pread64 at 5 into NULL", syscall(SYS_pread64, file, NULL, 100, 5, 0));
    show("pwrite64 from NULL", syscall(SYS_pwrite64, file, NULL, 100, 5, 0));
    show("read of no bytes into NULL", rawRead(file, NULL, 0));

    int readOnly = open("/dev/null", O_RDONLY);
    int writeOnly = open("/dev/null", O_WRONLY);
    show("write to a read-only descriptor, NULL", rawWrite(readOnly, NULL, 10));
    show("read from a write-only descriptor, NULL", rawRead(writeOnly, NULL, 10));
    show("read /dev/null into NULL", rawRead(readOnly, NULL, 10));
    int zero = open("/dev/zero", O_RDONLY);
    show("read /dev/zero into NULL", rawRead(zero, NULL, 10));
    show("read /dev/zero across a bad page", rawRead(zero, edge, 100));

    int p[2];
    pipe(p);
    show("write pipe from NULL", rawWrite(p[1], NULL, 10));
    show("write pipe across a bad page", rawWrite(p[1], edge, 100));
    /* The start works out to pages itself: two whole usable pages, then 100 bytes beyond them. */
    show("write pipe across a bad page, 2 pages", rawWrite(p[1], edge - 8192 + 10, 8192 + 100));
    show("write pipe 5 bytes", rawWrite(p[1], "pipe!", 5));
    show("read pipe with bytes into NULL", rawRead(p[0], NULL, 10));
    static char got[16384];
    /* At most 10 + 8192 + 5 bytes can be waiting, so one read into got empties the pipe for the
       next case. */
    show("read pipe then", rawRead(p[0], got, sizeof got));
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    show("read empty non-blocking pipe into NULL", rawRead(p[0], NULL, 10));
    /* Back to blocking mode, so that the read after the fork waits for the child's delayed write. */
    fcntl(p[0], F_SETFL, 0);
    pid_t child = fork();
    if (child == 0) {
        usleep(100000);
        write(p[1], "late", 4);
        _exit(0);
    }
    show("read pipe waiting for bytes, NULL", rawRead(p[0], NULL, 10));
    waitpid(child, NULL, 0);
    show("read pipe then", rawRead(p[0], got, sizeof got));
    /* The child has been reaped, so this closes the last write end and the read sees the end
       instead of blocking. */
    close(p[1]);
    show("read pipe without writers into NULL", rawRead(p[0], NULL, 10));

    int s[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, s);
    write(s[1], "sock", 4);
    show("read socket with bytes into NULL", rawRead(s[0], NULL, 10));
    /* Only 4 bytes are queued, fewer than the 10 usable ones, so the copy never reaches the bad
       page. */
    show("read socket across a bad page", rawRead(s[0], edge, 100));
    close(s[1]);
    show("read closed socket into NULL", rawRead(s[0], NULL, 10));
    return 0;
}
