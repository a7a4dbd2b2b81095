/* A program reaches only its own descriptors: the numbers around its open-file limit are looked
 * for with the calls that take a descriptor, and none but its own answers; nothing it does with dup2, close or its limit disturbs the descriptors of
 * whatever runs it. Its /proc entries (fd and fdinfo, of the process and of its thread, by
 * every name) neither list nor open a number above its limit. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Past the limit as far as a translator might keep descriptors of its own. */
#define BEYOND 64

static long limit;

static const char* answer(long result)
{
    static char text[64];
    if (result >= 0)
        return "ok";
    snprintf(text, sizeof text, "-1 %s", strerror(errno));
    return text;
}

/* The descriptors that fcntl finds open near `around`, where a translator keeps its own (the
 * low numbers hold what the program inherited, which differs from run to run). */
static int open_descriptors(long around)
{
    int found = 0;
    for (long fd = around > BEYOND + 3 ? around - BEYOND : 3; fd < around + BEYOND; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            printf("  open: %s\n", fd < limit ? "below the limit" : "above the limit");
            ++found;
        }
    }
    return found;
}

/* Every call that names a descriptor, on one the program never opened. */
static void each_call(long fd)
{
    char byte = 0;
    struct stat st;
    struct statfs fs;
    int bytes = 0;
    off_t offset = 0;
    int results[14];
    int i = 0;
    results[i++] = read(fd, &byte, 1) < 0 ? errno : 0;
    results[i++] = write(fd, "x", 1) < 0 ? errno : 0;
    results[i++] = fstat(fd, &st) < 0 ? errno : 0;
    results[i++] = fstatfs(fd, &fs) < 0 ? errno : 0;
    results[i++] = fchdir(fd) < 0 ? errno : 0;
    results[i++] = ioctl(fd, FIONREAD, &bytes) < 0 ? errno : 0;
    results[i++] = fcntl(fd, F_GETFL) < 0 ? errno : 0;
    results[i++] = mmap(0, 4096, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED ? errno : 0;
    results[i++] = sendfile(1, fd, &offset, 1) < 0 ? errno : 0;
    results[i++] = sendfile(fd, 0, &offset, 1) < 0 ? errno : 0;
    results[i++] = dup(fd) < 0 ? errno : 0;
    results[i++] = dup2(fd, 20) < 0 ? errno : 0;
    results[i++] = fsync(fd) < 0 ? errno : 0;
    results[i++] = close(fd) < 0 ? errno : 0;
    for (int k = 0; k < i; ++k) {
        if (results[k] != EBADF)
            printf("  descriptor %s: call %d gives %s\n", fd < limit ? "below" : "above", k,
                   strerror(results[k]));
    }
}

/* The entries of the numbers from the limit up that each /proc directory of the process lists
 * or opens, stats, reads as a link or finds by access. */
static void proc_entries(void)
{
    char directories[6][64];
    snprintf(directories[0], 64, "/proc/self/fdinfo");
    snprintf(directories[1], 64, "/proc/%d/fdinfo", (int)getpid());
    snprintf(directories[2], 64, "/proc/thread-self/fdinfo");
    snprintf(directories[3], 64, "/proc/self/task/%d/fdinfo", (int)syscall(SYS_gettid));
    snprintf(directories[4], 64, "/proc/self/fd");
    snprintf(directories[5], 64, "/proc/%d/task/%d/fd", (int)getpid(), (int)syscall(SYS_gettid));
    for (int d = 0; d < 6; ++d) {
        int listed = 0, reached = 0;
        DIR *listing = opendir(directories[d]);
        struct dirent *entry;
        while (listing != NULL && (entry = readdir(listing)) != NULL)
            listed += entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
                      atol(entry->d_name) >= limit;
        if (listing != NULL)
            closedir(listing);
        for (long fd = limit; fd < limit + BEYOND; ++fd) {
            char path[96], text[256];
            struct stat st;
            snprintf(path, sizeof path, "%s/%ld", directories[d], fd);
            int opened = open(path, O_RDONLY);
            if (opened >= 0)
                close(opened);
            reached += opened >= 0 || stat(path, &st) == 0 || lstat(path, &st) == 0 ||
                       access(path, R_OK) == 0 || readlink(path, text, sizeof text) >= 0;
        }
        printf("%s: %s listed %d, reached %d above the limit\n",
               d < 4 ? "fdinfo" : "fd", listing != NULL ? "opened" : "not opened", listed, reached);
    }
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    limit = (long)files.rlim_cur;
    printf("open descriptors: %d\n", open_descriptors(limit));
    proc_entries();

    /* The top of the program's own range is its own; the limit itself is not. */
    printf("dup2 onto the last: %s\n", answer(dup2(1, (int)limit - 1)));
    printf("write there: %s\n", answer(write((int)limit - 1, "", 0)));
    printf("close it: %s\n", answer(close((int)limit - 1)));
    printf("dup2 onto the limit: %s\n", answer(dup2(1, (int)limit)));
    printf("dup3 onto the limit: %s\n", answer(syscall(SYS_dup3, 1, (int)limit, O_CLOEXEC)));
    printf("F_DUPFD at the limit: %s\n", answer(fcntl(1, F_DUPFD, (int)limit)));

    /* Every number the program does not hold answers as not open, by every call. */
    for (long fd = limit - 8; fd < limit + BEYOND; ++fd)
        each_call(fd);
    struct pollfd records[BEYOND];
    for (int k = 0; k < BEYOND; ++k)
        records[k] = (struct pollfd){(int)limit + k - 8, POLLIN | POLLOUT, 0};
    int ready = poll(records, BEYOND, 0);
    int invalid = 0;
    for (int k = 0; k < BEYOND; ++k)
        invalid += records[k].revents == POLLNVAL;
    printf("poll: %d ready, %d not open\n", ready, invalid);

    /* A lower limit and back: the descriptors above it stay out of reach. */
    struct rlimit lower = {512, files.rlim_max};
    printf("lower the limit: %s\n", answer(setrlimit(RLIMIT_NOFILE, &lower)));
    printf("dup2 onto 511: %s\n", answer(dup2(1, 511)));
    printf("dup2 onto 512: %s\n", answer(dup2(1, 512)));
    printf("close 511: %s\n", answer(close(511)));
    const long saved = limit;
    limit = 512;
    printf("open descriptors: %d\n", open_descriptors(limit));
    printf("open descriptors at the old limit: %d\n", open_descriptors(saved));
    for (long fd = saved - 8; fd < saved + BEYOND; ++fd)
        each_call(fd);
    printf("restore the limit: %s\n", answer(setrlimit(RLIMIT_NOFILE, &files)));
    limit = saved;
    printf("open descriptors: %d\n", open_descriptors(limit));
    for (long fd = limit - 8; fd < limit + BEYOND; ++fd)
        each_call(fd);
    printf("done\n");
    return 0;
}
