/* Directory positions a 32-bit process holds: a directory of a few thousand entries made in the
 * run's directory, listed through the non-LFS readdir (which refuses positions beyond 32 bits),
 * telldir recorded for every entry, seekdir back to samples and read on; the raw calls
 * (getdents64, getdents, readdir, lseek and _llseek) must agree with each other, through dup and
 * across fork. Prints only what does not depend on the file system's hash order.
 * qemu-i386 runs as a 64-bit process and shows ext4's 64-bit hash positions (readdir fails with
 * EOVERFLOW there), so the expected output comes from native i386. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kEntries = 1200, kMost = kEntries + 2 };

static char *names[kMost];
static long positions[kMost];
static int count;

static void check(int ok, const char *what)
{
    if (!ok) {
        printf("FAIL %s (errno %d)\n", what, errno);
        exit(1);
    }
}

static void makeDirectory(void)
{
    check(mkdir("positions.d", 0755) == 0, "mkdir");
    char name[64];
    for (int i = 0; i < kEntries; ++i) {
        snprintf(name, sizeof name, "positions.d/entry-%05d-%s", i, i % 3 ? "x" : "a-longer-name");
        int fd = open(name, O_CREAT | O_WRONLY, 0644);
        check(fd >= 0, "create");
        close(fd);
    }
}

static void walk(DIR *dir)
{
    struct dirent *entry;
    count = 0;
    errno = 0;
    while ((entry = readdir(dir)) != NULL) {
        check(count < kMost, "too many entries");
        names[count] = strdup(entry->d_name);
        positions[count] = telldir(dir);
        count++;
    }
    check(errno == 0, "readdir");
}

/* seekdir to the position after entry `from`, then read on to the end: every entry must be the
 * walk's next one. */
static int readsOnFrom(DIR *dir, int from)
{
    seekdir(dir, positions[from]);
    int at = from + 1;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (at >= count || strcmp(entry->d_name, names[at]) != 0)
            return 0;
        at++;
    }
    return at == count;
}

static void seekingBack(DIR *dir)
{
    const int samples[] = {0, count / 3, count / 2, count - 2, count - 1};
    int good = 0;
    for (unsigned i = 0; i < sizeof samples / sizeof *samples; ++i)
        good += readsOnFrom(dir, samples[i]);
    printf("seekdir to %u samples, read on alike: %d\n",
           (unsigned)(sizeof samples / sizeof *samples), good);
    /* Backwards: each sampled entry again right after its predecessor's position. */
    int alike = 0;
    for (int k = count - 2; k >= 0; k -= 47) {
        seekdir(dir, positions[k]);
        struct dirent *entry = readdir(dir);
        alike += entry != NULL && strcmp(entry->d_name, names[k + 1]) == 0;
    }
    printf("backward seekdirs alike: %d\n", alike);
    rewinddir(dir);
    struct dirent *first = readdir(dir);
    printf("rewinddir gives the first entry: %d\n", first && strcmp(first->d_name, names[0]) == 0);
}

struct Record {
    char name[256];
    uint64_t position;
};

/* Records of one raw read: getdents64, getdents or readdir. */
static int rawRead(int fd, int call, struct Record *out, int room)
{
    char buffer[1024];
    if (call == SYS_readdir) {
        struct {
            uint32_t inode, offset;
            uint16_t length;
            char name[256];
        } one;
        long got = syscall(SYS_readdir, fd, &one, 1);
        if (got <= 0)
            return (int)got;
        snprintf(out[0].name, sizeof out[0].name, "%s", one.name);
        out[0].position = one.offset;
        return 1;
    }
    long got = syscall(call, fd, buffer, sizeof buffer);
    if (got <= 0)
        return (int)got;
    int n = 0;
    for (long at = 0; at < got && n < room;) {
        const char *record = buffer + at;
        uint16_t length;
        if (call == SYS_getdents64) {
            memcpy(&length, record + 16, 2);
            snprintf(out[n].name, sizeof out[n].name, "%s", record + 19);
            memcpy(&out[n].position, record + 8, 8);
        } else {
            uint32_t position;
            memcpy(&length, record + 8, 2);
            snprintf(out[n].name, sizeof out[n].name, "%s", record + 10);
            memcpy(&position, record + 4, 4);
            out[n].position = position;
        }
        n++;
        at += length;
    }
    return n;
}

/* The whole listing by one raw call; the walk's order and, for getdents64 and getdents, each
 * entry's position the one telldir gave. readdir's record holds its own position instead. */
static void rawListing(const char *label, int call)
{
    int fd = open("positions.d", O_RDONLY | O_DIRECTORY);
    check(fd >= 0, "open");
    static struct Record records[64];
    int at = 0, order = 1, position = 1, fits = 1;
    uint64_t previous = 0;
    for (;;) {
        int n = rawRead(fd, call, records, 64);
        check(n >= 0, label);
        if (n == 0)
            break;
        for (int i = 0; i < n; ++i, ++at) {
            if (at >= count || strcmp(records[i].name, names[at]) != 0)
                order = 0;
            fits &= records[i].position <= 0x7fffffff;
            if (call == SYS_readdir)
                position &= at == 0 ? 1 : records[i].position == previous;
            else if (at < count)
                position &= (long)records[i].position == positions[at];
            previous = at < count ? (uint64_t)positions[at] : 0;
        }
    }
    printf("%s: every entry %d, order %d, positions %d, fit 31 bits %d\n", label, at == count,
           order, position, fits);
    close(fd);
}

static int isExtFamily(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == 0xEF53;
}

static long long llseek(int fd, long long offset, int whence, int *error)
{
    long long result = 0;
    errno = 0;
    long r = syscall(SYS__llseek, fd, (unsigned long)(offset >> 32), (unsigned long)offset,
                     &result, whence);
    *error = r < 0 ? errno : 0;
    return r < 0 ? -1 : result;
}

/* lseek and _llseek among shown positions: after a raw read the current position is the last
 * record's, a seek there reads the same next records, through a duplicate too; on ext2/3/4 the
 * end is 2^31 - 1 and positions past it are refused, as for any 32-bit caller there. */
static void seeking(void)
{
    int fd = open("positions.d", O_RDONLY | O_DIRECTORY);
    check(fd >= 0, "open");
    struct Record first[64], next[64], again[64];
    int n = rawRead(fd, SYS_getdents64, first, 64);
    check(n > 0, "getdents64");
    const uint64_t last = first[n - 1].position;
    int same = lseek(fd, 0, SEEK_CUR) == (off_t)last;
    int duplicate = dup(fd);
    same &= lseek(duplicate, 0, SEEK_CUR) == (off_t)last;
    int m = rawRead(fd, SYS_getdents64, next, 64);
    check(m > 0, "getdents64 next");
    int error;
    same &= llseek(duplicate, (long long)last, SEEK_SET, &error) == (long long)last;
    int k = rawRead(fd, SYS_getdents64, again, 64);
    same &= k == m;
    for (int i = 0; same && i < m; ++i)
        same &= strcmp(next[i].name, again[i].name) == 0 && next[i].position == again[i].position;
    printf("seek to the shown position reads the same records: %d\n", same);

    /* A forked child reads on from the shared position; the parent sees where it stopped. */
    lseek(fd, (off_t)last, SEEK_SET);
    pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        struct Record records[64];
        int got = rawRead(fd, SYS_getdents64, records, 64);
        _exit(got > 0 && records[got - 1].position == next[m - 1].position ? 0 : 1);
    }
    int status;
    check(waitpid(child, &status, 0) == child, "waitpid");
    printf("a forked child reads on; its stop is shared: %d\n",
           WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
               lseek(duplicate, 0, SEEK_CUR) == (off_t)next[m - 1].position);

    int ext = isExtFamily(fd);
    struct Case {
        const char *what;
        long long offset;
        int whence;
        long long expected; /* -1: refused with `error` */
        int error;
    } cases[] = {
        {"SEEK_END 0", 0, SEEK_END, 0x7fffffff, 0},
        {"SEEK_END -1", -1, SEEK_END, 0x7ffffffe, 0},
        {"SEEK_END 1", 1, SEEK_END, -1, EINVAL},
        {"SEEK_SET 2^31", 0x80000000ll, SEEK_SET, -1, EINVAL},
        {"SEEK_SET 2^32", 0x100000000ll, SEEK_SET, -1, EINVAL},
        {"SEEK_HOLE 5", 5, SEEK_HOLE, 0x7fffffff, 0},
        {"SEEK_DATA 2^31-1", 0x7fffffff, SEEK_DATA, -1, ENXIO},
        {"SEEK_CUR 1 at the end", 1, SEEK_CUR, -1, EINVAL},
        {"SEEK_SET -1", -1, SEEK_SET, -1, EINVAL},
        {"whence 9", 0, 9, -1, EINVAL},
    };
    int agree = 0, total = 0;
    for (unsigned i = 0; i < sizeof cases / sizeof *cases; ++i) {
        if (!ext)
            break;
        long long got = llseek(fd, cases[i].offset, cases[i].whence, &error);
        int ok = got == cases[i].expected && (got != -1 || error == cases[i].error);
        if (!ok)
            printf("  %s: %lld errno %d\n", cases[i].what, got, error);
        agree += ok;
        total++;
    }
    printf("ext2/3/4 end and limits as a 32-bit caller sees them: %d\n", agree == total);
    close(duplicate);
    close(fd);
}

int main(void)
{
    makeDirectory();
    DIR *dir = opendir("positions.d");
    check(dir != NULL, "opendir");
    walk(dir);
    printf("readdir listed %d entries\n", count);
    seekingBack(dir);
    closedir(dir);
    rawListing("getdents64", SYS_getdents64);
    rawListing("getdents", SYS_getdents);
    rawListing("readdir", SYS_readdir);
    seeking();
    return 0;
}
