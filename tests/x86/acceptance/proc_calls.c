/* The calls that /proc answers in its own way: the host's plain entries (descriptor
 * information, kernel settings) read but never opened for writing, no mapping, no mode change
 * and no extended attributes on a synthesised file, readlink of a file that is no link, and a
 * descriptor listing read through a small buffer and read again after lseek to 0; the thread
 * count of status with two more threads. */
#define _GNU_SOURCE
#include <dirent.h>
#include <pthread.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char* errnoName(int error)
{
    switch (error) {
    case 0: return "none";
    case EACCES: return "EACCES";
    case EINVAL: return "EINVAL";
    case ENODEV: return "ENODEV";
    case ENOENT: return "ENOENT";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    case ENODATA: return "ENODATA";
    case EPERM: return "EPERM";
    default: return "other";
    }
}

/* Prints "label: errno name" for one call ("none" when it succeeded). */
static void show(const char* label, long result)
{
    printf("%s: %s\n", label, result < 0 ? errnoName(errno) : "none");
}

static char text[8192];

static int readAll(int fd)
{
    int used = 0, got;
    while ((got = read(fd, text + used, sizeof text - 1 - used)) > 0)
        used += got;
    text[used] = '\0';
    return used;
}

static void hostEntries(void)
{
    int data = open("data.txt", O_CREAT | O_RDWR | O_APPEND, 0644);
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", data);
    int info = open(path, O_RDONLY);
    readAll(info);
    close(info);
    printf("fdinfo: pos line %s, flags line %s\n", strncmp(text, "pos:", 4) == 0 ? "yes" : "no",
           strstr(text, "\nflags:") ? "yes" : "no");
    close(data);
    unlink("data.txt");

    int setting = open("/proc/sys/kernel/pid_max", O_RDONLY);
    readAll(setting);
    close(setting);
    printf("pid_max: a positive number %s\n", atoi(text) > 0 ? "yes" : "no");
    show("pid_max opened for writing", open("/proc/sys/kernel/pid_max", O_WRONLY));
    show("pid_max opened for reading and writing", open("/proc/sys/kernel/pid_max", O_RDWR));
}

static void synthesisedFile(void)
{
    const char* status = "/proc/self/status";
    int fd = open(status, O_RDONLY);
    errno = 0;
    void* mapped = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    printf("mmap: %s\n", mapped == MAP_FAILED ? errnoName(errno) : "mapped");
    show("chmod", chmod(status, 0600));
    show("fchmod", fchmod(fd, 0600));
    char value[64];
    show("getxattr", getxattr(status, "user.x", value, sizeof value));
    show("lgetxattr", lgetxattr(status, "user.x", value, sizeof value));
    show("fgetxattr", fgetxattr(fd, "user.x", value, sizeof value));
    show("listxattr", listxattr(status, value, sizeof value));
    show("setxattr", setxattr(status, "user.x", "1", 1, 0));
    show("removexattr", removexattr(status, "user.x"));
    show("listxattr of /proc", listxattr("/proc", value, sizeof value));
    show("readlink of a file", readlink(status, value, sizeof value));
    show("lseek to -1", lseek(fd, -1, SEEK_SET));
    close(fd);
}

/* The names of a getdents64 block, as "name name ...". */
static void names(const char* block, long length, char* out, size_t size)
{
    out[0] = '\0';
    for (long at = 0; at < length;) {
        const struct dirent64* entry = (const struct dirent64*)(block + at);
        strncat(out, entry->d_name, size - strlen(out) - 2);
        strcat(out, " ");
        at += entry->d_reclen;
    }
}

/* Inherited descriptors vary with the caller: the listing must start with . and .., name the
 * descriptors in ascending order, hold the two opened here and none that is closed. */
static int wellFormed(const char* listing, int spare, int directory)
{
    if (strncmp(listing, ". .. ", 5) != 0)
        return 0;
    int last = -1, seen = 0;
    for (const char* at = listing + 5; *at;) {
        char* end;
        long fd = strtol(at, &end, 10);
        if (end == at || *end != ' ' || fd <= last || fcntl((int)fd, F_GETFD) < 0)
            return 0;
        seen += fd == spare || fd == directory;
        last = (int)fd;
        at = end + 1;
    }
    return seen == 2;
}

static void listing(void)
{
    int spare = open("/proc/self/status", O_RDONLY);
    int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
    static char block[4096];
    static char first[1024], again[1024];
    long small = syscall(SYS_getdents64, fd, block, 8);
    printf("getdents below one record: %ld %s\n", small, small < 0 ? errnoName(errno) : "");
    long length = syscall(SYS_getdents64, fd, block, sizeof block);
    names(block, length, first, sizeof first);
    long end = syscall(SYS_getdents64, fd, block, sizeof block);
    lseek(fd, 0, SEEK_SET);
    long replay = syscall(SYS_getdents64, fd, block, sizeof block);
    names(block, replay, again, sizeof again);
    printf("listing well-formed: %s\n", wellFormed(first, spare, fd) ? "yes" : first);
    printf("then the end: %ld, after lseek 0 the same: %s\n", end,
           replay == length && strcmp(first, again) == 0 ? "yes" : "no");
    close(fd);
    close(spare);
}

static int gate[2];

static void* waitAtGate(void* unused)
{
    char byte;
    (void)unused;
    read(gate[0], &byte, 1);
    return NULL;
}

/* The Threads line of status, while two more threads wait. */
static void threadCount(void)
{
    pthread_t threads[2];
    pipe(gate);
    for (int i = 0; i < 2; ++i)
        pthread_create(&threads[i], NULL, waitAtGate, NULL);
    int fd = open("/proc/self/status", O_RDONLY);
    readAll(fd);
    close(fd);
    const char* line = strstr(text, "\nThreads:");
    printf("status with two more threads: Threads %d\n", line ? atoi(line + 10) : -1);
    write(gate[1], "xx", 2);
    for (int i = 0; i < 2; ++i)
        pthread_join(threads[i], NULL);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    hostEntries();
    synthesisedFile();
    listing();
    threadCount();
    return 0;
}
