/* close_range (glibc's closefrom) and faccessat2, which glibc 2.36 calls first: without them
 * closefrom walks /proc/self/fd and faccessat's flags are emulated from a stat (AT_EACCESS
 * ignored for a program that is not set-ID). Rows of both with their refused arguments; the
 * program still forks and opens files after closing every descriptor above 2. openat2 answers
 * ENOSYS. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_UNSHARE
/* The kernel's values, for headers that lack them. Both names hang on the one test for
   CLOSE_RANGE_UNSHARE. */
#define CLOSE_RANGE_UNSHARE 2
#define CLOSE_RANGE_CLOEXEC 4
#endif

#define BAD ((void *)16)  /* an unmapped address */

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* Changes nothing: F_GETFD fails for a descriptor that is not open, and otherwise tells whether
   close-on-exec is set. */
static void showDescriptors(int first, int last)
{
    printf("descriptors %d to %d:", first, last);
    for (int fd = first; fd <= last; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        printf(" %s", flags < 0 ? "closed" : (flags & FD_CLOEXEC) ? "cloexec" : "open");
    }
    printf("\n");
}

/* Puts /dev/null on a chosen number. dup2 leaves close-on-exec clear, so the descriptor shows as
   "open". The number must differ from the lowest free one, which open returns, or the close would
   undo the work. */
static void openAt(int fd)
{
    int opened = open("/dev/null", O_RDONLY);
    dup2(opened, fd);
    close(opened);
}

/* The rows act on the same descriptors 10 to 14 and build on each other, so their order matters.
   The first two are refused and change nothing; after the last, 10 and 11 are close-on-exec, 13 is
   open, and 12 and 14 are closed. */
static void closeRange(void)
{
    for (int fd = 10; fd <= 14; ++fd)
        openAt(fd);
    struct Row {
        const char *what;
        unsigned first, last, flags;
    } rows[] = {
        {"first above last", 12, 11, 0},
        {"unknown flag", 10, 20, 8},
        {"cloexec 10 to 11", 10, 11, CLOSE_RANGE_CLOEXEC},
        {"close 12 to 12", 12, 12, 0},
        {"nothing open there", 1000, 2000, 0},
        {"unshare 14 on", 14, ~0u, CLOSE_RANGE_UNSHARE},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        errno = 0;
        show(rows[i].what, syscall(__NR_close_range, rows[i].first, rows[i].last, rows[i].flags));
        showDescriptors(10, 14);
    }
    /* Only 10 is left after this, still marked close-on-exec. */
    closefrom(11);
    printf("closefrom 11: ");
    showDescriptors(10, 14);
    /* Everything above standard error: the program goes on. */
    openAt(40);
    /* The last number ~0u means no upper end, so this takes 10 and 40 as well. */
    show("close 3 on", syscall(__NR_close_range, 3, ~0u, 0));
    showDescriptors(3, 4);
    printf("40 %s\n", fcntl(40, F_GETFD) < 0 ? "closed" : "open");
    int fd = open("/dev/null", O_RDONLY);
    printf("next open %d\n", fd);
    /* Frees 3 before the fork, since the child expects its own open to return 3 and exits with 7
       if it does, 1 if not. */
    close(fd);
    pid_t child = fork();
    if (child == 0) {
        int inChild = open("/dev/null", O_RDONLY);
        _exit(inChild == 3 ? 7 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("child exit %d\n", WEXITSTATUS(status));
}

static void accessFlags(void)
{
    char file[32], link[32], dangling[32];
    /* The pid keeps runs in the same directory apart. The link holds a relative name, which
       resolves because both lie in that directory. */
    snprintf(file, sizeof file, "fa-file-%d", (int)getpid());
    snprintf(link, sizeof link, "fa-link-%d", (int)getpid());
    snprintf(dangling, sizeof dangling, "fa-dangling-%d", (int)getpid());
    /* Mode 0600 has no execute bit, so the X_OK row is refused even for root. The descriptor is
       write-only, yet R_OK through the empty path can succeed, because the check looks at the
       file's permissions and not at how it was opened. */
    int fd = open(file, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    symlink(file, link);
    symlink("nowhere", dangling);
    struct Row {
        const char *what;
        int dirfd;
        const char *path;
        int mode, flags;
    } rows[] = {
        {"read write", AT_FDCWD, file, R_OK | W_OK, 0},
        {"read write effective", AT_FDCWD, file, R_OK | W_OK, AT_EACCESS},
        {"execute", AT_FDCWD, file, X_OK, AT_EACCESS},
        {"through the link", AT_FDCWD, link, R_OK, 0},
        {"the link itself", AT_FDCWD, link, F_OK, AT_SYMLINK_NOFOLLOW},
        {"dangling", AT_FDCWD, dangling, F_OK, 0},
        {"dangling itself", AT_FDCWD, dangling, F_OK, AT_SYMLINK_NOFOLLOW},
        {"dangling itself effective", AT_FDCWD, dangling, F_OK,
         AT_SYMLINK_NOFOLLOW | AT_EACCESS},
        {"empty path of a descriptor", fd, "", R_OK, AT_EMPTY_PATH},
        {"empty path without the flag", fd, "", R_OK, 0},
        {"bad mode", AT_FDCWD, file, 8, 0},
        {"bad flag", AT_FDCWD, file, F_OK, 4},
        {"bad path", AT_FDCWD, BAD, F_OK, AT_EACCESS},
        {"bad descriptor", 999, "x", F_OK, AT_EACCESS},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        errno = 0;
        /* Goes past glibc, whose wrapper could answer by its own emulation and hide a missing
           system call. The two wrapper calls after the loop cover that other path. */
        show(rows[i].what, syscall(__NR_faccessat2, rows[i].dirfd, rows[i].path, rows[i].mode,
                                   rows[i].flags));
    }
    show("glibc faccessat dangling itself",
         faccessat(AT_FDCWD, dangling, F_OK, AT_SYMLINK_NOFOLLOW));
    show("glibc faccessat effective", faccessat(AT_FDCWD, file, R_OK, AT_EACCESS));
    close(fd);
    unlink(file);
    unlink(link);
    unlink(dangling);
}

int main(void)
{
    /* Keeps the fork in closeRange from copying buffered output into the child. */
    setvbuf(stdout, NULL, _IONBF, 0);
    accessFlags();
    closeRange();
    /* openat2 stays unserved: glibc has no wrapper, and its users fall back to openat. */
    struct {
        unsigned long long flags, mode, resolve;
    } how = {0, 0, 0};
    /* The size argument tells the kernel which layout of the structure the caller uses; here it is
       three 64-bit fields, 24 bytes. */
    show("openat2", syscall(__NR_openat2, AT_FDCWD, ".", &how, sizeof how));
    return 0;
}
