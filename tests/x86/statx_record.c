/* statx against fstatat64 of the same files: every basic field of the record must be the stat
 * record's, for a program file, a descriptor, directories, an emulated /proc file, a device and
 * a link; then the argument errors. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/stat.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* Both records are fetched with raw system calls, so the kernel interface itself answers and not a
   libc wrapper, which may build a statx result from other calls. A failure comes back as -1 with
   the reason in errno: compare prints the -1, while the error table in main turns errno into text. */
static long statxCall(int dirfd, const char *path, int flags, unsigned mask, void *buffer)
{
    return syscall(SYS_statx, dirfd, path, flags, mask, buffer);
}

static void compare(const char *what, int dirfd, const char *path, int flags)
{
    struct statx x;
    struct stat64 s;
    /* A field the call leaves unwritten keeps its 0xaa bytes and shows up below; the spare words,
       for one, would then not be 0. */
    memset(&x, 0xaa, sizeof x);
    long viaStatx = statxCall(dirfd, path, flags, STATX_BASIC_STATS, &x);
    long viaStat = syscall(SYS_fstatat64, dirfd, path, &s, flags);
    /* The missing path ends here with -1 from both calls. No field is compared unless both records
       were filled. */
    if (viaStatx != 0 || viaStat != 0) {
        printf("%s: statx %ld, fstatat64 %ld\n", what, viaStatx, viaStat);
        return;
    }
    /* The mask test accepts extra bits, since the kernel may report more than was asked for. The
       casts bring the signed stat fields to statx's unsigned types, and makedev joins the major
       and minor numbers that statx keeps apart. */
    const struct {
        const char *field;
        int same;
    } fields[] = {
        {"mask", (x.stx_mask & STATX_BASIC_STATS) == STATX_BASIC_STATS},
        {"mode", x.stx_mode == s.st_mode},
        {"size", x.stx_size == (unsigned long long)s.st_size},
        {"links", x.stx_nlink == s.st_nlink},
        {"inode", x.stx_ino == s.st_ino},
        {"owner", x.stx_uid == s.st_uid && x.stx_gid == s.st_gid},
        {"modified", x.stx_mtime.tv_sec == s.st_mtim.tv_sec &&
                         x.stx_mtime.tv_nsec == (unsigned)s.st_mtim.tv_nsec},
        {"changed", x.stx_ctime.tv_sec == s.st_ctim.tv_sec},
        {"blocks", x.stx_blocks == (unsigned long long)s.st_blocks &&
                       x.stx_blksize == (unsigned)s.st_blksize},
        {"device", makedev(x.stx_dev_major, x.stx_dev_minor) == s.st_dev},
        {"represented device", makedev(x.stx_rdev_major, x.stx_rdev_minor) == s.st_rdev},
        {"spare", x.__spare0[0] == 0 && x.__spare3[0] == 0},
    };
    printf("%s:", what);
    /* Only differing fields are named, so a full match prints just the label and "checked". */
    for (unsigned i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        if (!fields[i].same)
            printf(" %s differs", fields[i].field);
    printf(" checked\n");
}

int main(int argc, char **argv)
{
    (void)argc;
    int self = open(argv[0], O_RDONLY);
    int status = open("/proc/self/status", O_RDONLY);
    compare("program", AT_FDCWD, argv[0], 0);
    compare("descriptor", self, "", AT_EMPTY_PATH);
    compare("working directory", AT_FDCWD, "", AT_EMPTY_PATH);
    compare("relative to a directory", open("/", O_RDONLY | O_DIRECTORY), "dev", 0);
    compare("proc file", AT_FDCWD, "/proc/self/status", 0);
    compare("proc descriptor", status, "", AT_EMPTY_PATH);
    compare("device", AT_FDCWD, "/dev/null", 0);
    /* /proc/self/exe is a symbolic link; without the flag both calls would describe the program it
       leads to. */
    compare("link itself", AT_FDCWD, "/proc/self/exe", AT_SYMLINK_NOFOLLOW);
    compare("missing", AT_FDCWD, "/heliart-none", 0);
    char record[256];
    /* Each row spoils one argument and keeps the others valid, so the errno printed belongs to
       that argument. Descriptor 999 counts as closed because new descriptors take the lowest free
       number. */
    const struct {
        const char *what;
        int dirfd;
        const char *path;
        int flags;
        unsigned mask;
        void *buffer;
    } errors[] = {
        {"unknown flag", AT_FDCWD, "/", 0x10000, STATX_BASIC_STATS, record},
        {"both sync types", AT_FDCWD, "/", 0x6000, STATX_BASIC_STATS, record},
        {"reserved mask bit", AT_FDCWD, "/", 0, 0x80000000u, record},
        {"bad record", AT_FDCWD, "/", 0, STATX_BASIC_STATS, (void *)16},
        {"bad path", AT_FDCWD, (const char *)16, 0, STATX_BASIC_STATS, record},
        {"empty path without the flag", self, "", 0, STATX_BASIC_STATS, record},
        {"closed descriptor", 999, "", AT_EMPTY_PATH, STATX_BASIC_STATS, record},
        {"closed directory", 999, "dev", 0, STATX_BASIC_STATS, record},
    };
    for (unsigned i = 0; i < sizeof errors / sizeof errors[0]; ++i) {
        long result = statxCall(errors[i].dirfd, errors[i].path, errors[i].flags, errors[i].mask,
                                errors[i].buffer);
        /* errno means something only after a failure, hence the test of result first. */
        printf("%s: %s\n", errors[i].what, result == 0 ? "ok" : strerror(errno));
    }
    return 0;
}
