/* The file a process runs from cannot be opened for writing nor truncated while it runs
 * (ETXTBSY), by any name: its path, /proc/self/exe, or /proc/self/fd of a descriptor that holds
 * it. Reading it, O_PATH and access mode 3 (ioctl only) stay allowed. qemu-i386 lets every one
 * through (it only maps the file), so the expected answers are those of Linux, from a native
 * i386 run. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%-40s errno %d\n", what, errno);
    else
        printf("%-40s opened\n", what);
}

int main(int argc, char **argv)
{
    (void)argc;
    const char *self = argv[0];
    show("open O_WRONLY", open(self, O_WRONLY));
    show("open O_RDWR", open(self, O_RDWR));
    show("openat O_RDONLY|O_TRUNC", syscall(SYS_openat, AT_FDCWD, self, O_RDONLY | O_TRUNC));
    show("creat", creat(self, 0755));
    show("truncate", truncate(self, 0));
    show("truncate64", syscall(SYS_truncate64, self, 0, 0));
    show("open /proc/self/exe O_RDWR", open("/proc/self/exe", O_RDWR));
    show("truncate /proc/self/exe", truncate("/proc/self/exe", 0));
    int held = open("/proc/self/exe", O_RDONLY);
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", held);
    show("reopen through /proc/self/fd O_WRONLY", open(link, O_WRONLY));
    show("reopen through /proc/self/fd O_RDONLY", open(link, O_RDONLY));
    show("open O_RDONLY", open(self, O_RDONLY));
    show("open O_PATH|O_WRONLY", open(self, O_PATH | O_WRONLY));
    show("open access mode 3", open(self, 3));
    return 0;
}
