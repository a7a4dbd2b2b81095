/* The forms of a path that name the program's own memory file: thread-self, task/<tid> below
 * self and below the pid, and a mem descriptor opened again through its fd link (self and
 * thread-self). Each reads the program's bytes at their address; the reopened one writes them
 * too. Paths that name no such file are refused as Linux refuses them.
 * The expected output is native i386's (qemu-i386 hands over the host's own file). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static char data[32] = "the program's own bytes";

static const char* errorName(int error)
{
    return error == EIO ? "EIO" : error == ENOENT ? "ENOENT" : "other";
}

/* Opens `path` with `flags` and reads 8 bytes at the address of `data`. */
static int openAndRead(const char* label, const char* path, int flags)
{
    int fd = open(path, flags);
    if (fd < 0) {
        printf("%-26s open %s\n", label, errorName(errno));
        return -1;
    }
    char got[9] = {0};
    long result = syscall(SYS_pread64, fd, got, 8, (long)(uintptr_t)data, 0);
    if (result < 0)
        printf("%-26s read %s\n", label, errorName(errno));
    else
        printf("%-26s read %ld \"%s\"\n", label, result, got);
    return fd;
}

int main(void)
{
    const int pid = getpid();
    const int tid = (int)syscall(SYS_gettid);
    struct {
        const char* label;
        const char* format;
    } paths[] = {
        {"self", "/proc/self/mem"},
        {"thread-self", "/proc/thread-self/mem"},
        {"self/task/<tid>", "/proc/self/task/%2$d/mem"},
        {"<pid>/task/<tid>", "/proc/%1$d/task/%2$d/mem"},
        {"<pid>", "/proc/%1$d/mem"},
        {"self/task/1", "/proc/self/task/1/mem"},
        {"thread-self/../mem", "/proc/thread-self/../mem"},
    };
    char path[64];
    for (unsigned i = 0; i < sizeof paths / sizeof paths[0]; i++) {
        snprintf(path, sizeof path, paths[i].format, pid, tid);
        int fd = openAndRead(paths[i].label, path, O_RDONLY);
        if (fd >= 0)
            close(fd);
    }

    int held = open("/proc/self/mem", O_RDONLY);
    const char* links[] = {"/proc/self/fd/%d", "/proc/thread-self/fd/%d"};
    for (unsigned i = 0; i < 2; i++) {
        snprintf(path, sizeof path, links[i], held);
        int fd = openAndRead(i == 0 ? "self/fd link" : "thread-self/fd link", path, O_RDWR);
        if (fd < 0)
            continue;
        /* Opened afresh for writing, though the held one reads only. */
        long wrote = syscall(SYS_pwrite64, fd, "THE", 3, (long)(uintptr_t)data, 0);
        printf("  write %ld, data now \"%.8s\"\n", wrote, data);
        memcpy(data, "the", 3);
        /* Beyond the program's 4 GiB nothing is there. */
        char got[8];
        long beyond = syscall(SYS_pread64, fd, got, 8, (long)(uintptr_t)data, 1);
        printf("  4 GiB further: %s\n", beyond < 0 ? errorName(errno) : "read");
        close(fd);
    }
    return 0;
}
