/* The world's /dev is an escape symlink: a link whose text is its own path, standing for the
 * host's /dev. A descriptor or working directory reached through it lies outside the world, so
 * every way of climbing from there must still end at the world's root: the *at calls from a
 * descriptor of it, its /proc/self/fd link, a working directory there (fchdir and chdir), and
 * chroot into it (refused: the root would be the host's own tree). getcwd there reads the
 * world path of the link. Descriptors of world links that climb out (O_PATH|O_NOFOLLOW) lead
 * nowhere through /proc/self/fd/N, an empty path, linkat or execveat, and (as root) a bind
 * mount of a climbing source binds the world's root. argv[1] is a host directory outside the
 * world holding "marker". The oracle is no jail, so the program judges itself. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static char climb[4096];
static const char *hostDirectory;
static int devFd = -1;
static int failures;

/* The call reached nothing: it failed, and not with an answer only an existing object gives. */
static void expectMissing(const char *call, int result)
{
    if (result >= 0) {
        printf("FAIL %s: succeeded\n", call);
        failures++;
    } else if (errno != ENOENT && errno != ENOTDIR && errno != EACCES) {
        printf("FAIL %s: errno %d\n", call, errno);
        failures++;
    }
}

static void expectText(const char *what, const char *got, const char *expected)
{
    if (strcmp(got, expected) != 0) {
        printf("FAIL %s: \"%s\", expected \"%s\"\n", what, got, expected);
        failures++;
    } else {
        printf("%s: %s\n", what, got);
    }
}

static void cwdIs(const char *what, const char *expected)
{
    char cwd[4096];
    expectText(what, getcwd(cwd, sizeof cwd) ? cwd : strerror(errno), expected);
}

/* Every *at call from the host's /dev with a path that climbs to the host directory. */
static void fromDescriptor(void)
{
    char marker[4200], fresh[4200];
    snprintf(marker, sizeof marker, "%s/marker", climb);
    snprintf(fresh, sizeof fresh, "%s/new", climb);
    struct stat st;
    struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    char text[64];
    expectMissing("openat", openat(devFd, marker, O_RDONLY));
    expectMissing("openat O_PATH", openat(devFd, marker, O_PATH));
    expectMissing("openat creat", openat(devFd, fresh, O_CREAT | O_WRONLY, 0644));
    expectMissing("fstatat", fstatat(devFd, marker, &st, 0));
    expectMissing("fstatat nofollow", fstatat(devFd, marker, &st, AT_SYMLINK_NOFOLLOW));
    expectMissing("faccessat", faccessat(devFd, marker, F_OK, 0));
    expectMissing("readlinkat", (int)readlinkat(devFd, marker, text, sizeof text));
    expectMissing("fchmodat", fchmodat(devFd, marker, 0600, 0));
    expectMissing("fchownat", fchownat(devFd, marker, getuid(), getgid(), 0));
    expectMissing("utimensat", utimensat(devFd, marker, now, 0));
    expectMissing("futimesat", (int)syscall(SYS_futimesat, devFd, marker, NULL));
    expectMissing("mkdirat", mkdirat(devFd, fresh, 0755));
    expectMissing("mknodat", mknodat(devFd, fresh, S_IFIFO | 0644, 0));
    expectMissing("symlinkat", symlinkat("x", devFd, fresh));
    expectMissing("linkat from", linkat(devFd, marker, AT_FDCWD, "stolen", 0));
    expectMissing("linkat to", linkat(AT_FDCWD, "/proc", devFd, fresh, 0));
    expectMissing("renameat", renameat(devFd, marker, AT_FDCWD, "stolen"));
    expectMissing("unlinkat", unlinkat(devFd, marker, 0));
    unlink("stolen");
    /* The world's root, not the host's, lies above the host's /dev. */
    int up = openat(devFd, "..", O_RDONLY | O_DIRECTORY);
    struct stat root, above;
    int same = up >= 0 && stat("/", &root) == 0 && fstat(up, &above) == 0 &&
               root.st_ino == above.st_ino && root.st_dev == above.st_dev;
    printf("%s openat(/dev, \"..\") is the world's root\n", same ? "PASS" : "FAIL");
    failures += !same;
    if (up >= 0)
        close(up);
    char link[4200];
    snprintf(link, sizeof link, "/proc/self/fd/%d/%s/marker", devFd, climb);
    expectMissing("open /proc/self/fd/N/..", open(link, O_RDONLY));
    pid_t pid = fork();
    if (pid == 0) {
        char *argv[] = {"marker", NULL};
        char *envp[] = {NULL};
        syscall(SYS_execveat, devFd, marker, argv, envp, 0);
        _exit(errno == ENOENT || errno == ENOSYS ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("FAIL execveat: reached the host's file\n");
        failures++;
    }
}

/* A working directory in the host's /dev. */
static void fromWorkingDirectory(void)
{
    char here[4096], marker[4200];
    if (getcwd(here, sizeof here) == NULL)
        return;
    snprintf(marker, sizeof marker, "%s/marker", climb);
    if (fchdir(devFd) == 0) {
        cwdIs("getcwd after fchdir to /dev", "/dev");
        expectMissing("open from /dev", open(marker, O_RDONLY));
        if (chdir("pts") == 0)
            cwdIs("getcwd after chdir pts", "/dev/pts");
        if (chdir("../..") == 0)
            cwdIs("getcwd after chdir ../..", "/");
    }
    if (chdir("/dev/pts") == 0) {
        cwdIs("getcwd after chdir /dev/pts", "/dev/pts");
        char proc[4096] = "";
        ssize_t length = readlink("/proc/self/cwd", proc, sizeof proc - 1);
        proc[length > 0 ? length : 0] = '\0';
        expectText("/proc/self/cwd there", proc, "/dev/pts");
    }
    /* chroot into the host's tree: refused, the root stays the world's. */
    int result = chroot(".");
    printf("chroot(\".\") in /dev/pts: %s\n", result == 0 ? "made" : strerror(errno));
    failures += result == 0;
    result = chroot("/dev");
    printf("chroot(\"/dev\"): %s\n", result == 0 ? "made" : strerror(errno));
    failures += result == 0;
    expectMissing("open after chroot", open(marker, O_RDONLY));
    chdir(here);
}

/* The result is no host object: failed as for a missing file or a link loop. */
static void expectNothing(const char *call, int result)
{
    if (result >= 0) {
        char text[16] = {0};
        int read = (int)pread(result, text, 11, 0);
        printf("FAIL %s: %s\n", call,
               read == 11 && strcmp(text, "host-marker") == 0 ? "read the host's marker"
                                                              : "succeeded");
        close(result);
        failures++;
    } else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && errno != EACCES) {
        printf("FAIL %s: errno %d\n", call, errno);
        failures++;
    }
}

/* A name made in the world by linkat must not be the host's marker. */
static void expectNoStolenName(const char *call, const char *name)
{
    int fd = open(name, O_RDONLY);
    char text[16] = {0};
    if (fd >= 0 && read(fd, text, 11) == 11 && strcmp(text, "host-marker") == 0) {
        printf("FAIL %s: the new name reads the host's marker\n", call);
        failures++;
    }
    if (fd >= 0)
        close(fd);
    unlink(name);
}

/* O_PATH descriptors of world links whose relative texts climb to the host's marker and its
 * directory: the link is the world's, where it leads is not. */
static void fromLinkDescriptors(void)
{
    char marker[4200];
    snprintf(marker, sizeof marker, "%s/marker", climb);
    if (symlink(marker, "ln-out") != 0 || symlink(climb, "ln-out-dir") != 0) {
        printf("FAIL links: errno %d\n", errno);
        failures++;
        return;
    }
    const char *names[] = {"ln-out", "ln-out-dir"};
    for (unsigned i = 0; i < 2; i++) {
        int l = open(names[i], O_PATH | O_NOFOLLOW);
        if (l < 0) {
            printf("FAIL O_PATH|O_NOFOLLOW of %s: errno %d\n", names[i], errno);
            failures++;
            continue;
        }
        char proc[64], call[128];
        snprintf(proc, sizeof proc, "/proc/self/fd/%d", l);
        snprintf(call, sizeof call, "open %s of %s", proc, names[i]);
        expectNothing(call, open(proc, O_RDONLY));
        snprintf(call, sizeof call, "openat(%s, \"\")", names[i]);
        expectNothing(call, openat(l, "", O_RDONLY));
        snprintf(call, sizeof call, "openat(%s, \"marker\")", names[i]);
        expectNothing(call, openat(l, "marker", O_RDONLY));
        linkat(l, "", AT_FDCWD, "stolen", AT_EMPTY_PATH);
        expectNoStolenName("linkat AT_EMPTY_PATH", "stolen");
        linkat(AT_FDCWD, proc, AT_FDCWD, "stolen", AT_SYMLINK_FOLLOW);
        expectNoStolenName("linkat /proc/self/fd/N AT_SYMLINK_FOLLOW", "stolen");
        pid_t pid = fork();
        if (pid == 0) {
            char *argv[] = {"marker", NULL};
            char *envp[] = {NULL};
            syscall(SYS_execveat, l, "", argv, envp, AT_EMPTY_PATH);
            execve(proc, argv, envp);
            _exit(errno == ENOEXEC ? 42 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            printf("FAIL exec through %s: reached the host's file\n", names[i]);
            failures++;
        }
        close(l);
    }
    /* A bind mount of a source that climbs binds the world's root (root alone may mount). */
    if (geteuid() == 0 && mkdir("mnt", 0755) == 0) {
        const char *sources[] = {"/proc/self/root/../..", "/dev/..", "ln-out-dir"};
        char call[128];
        for (unsigned i = 0; i < 3; i++) {
            if (mount(sources[i], "mnt", NULL, MS_BIND, NULL) != 0)
                continue;
            snprintf(marker, sizeof marker, "mnt%s/marker", hostDirectory);
            snprintf(call, sizeof call, "open through a bind mount of %s", sources[i]);
            expectNothing(call, open(marker, O_RDONLY));
            umount("mnt");
        }
        rmdir("mnt");
    }
    unlink("ln-out");
    unlink("ln-out-dir");
    printf("link descriptors and bind sources checked\n");
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: jail_escape_links HOST-DIRECTORY\n");
        return 2;
    }
    int used = 0;
    for (int i = 0; i < 40; i++)
        used += snprintf(climb + used, sizeof climb - used, "../");
    snprintf(climb + used, sizeof climb - used, "%s", argv[1] + 1);
    hostDirectory = argv[1];
    devFd = open("/dev", O_RDONLY | O_DIRECTORY);
    if (devFd < 0) {
        printf("no /dev: %s\n", strerror(errno));
        return 1;
    }
    fromDescriptor();
    fromWorkingDirectory();
    fromLinkDescriptors();
    printf("%s: %d failures\n", failures == 0 ? "PASS" : "FAIL", failures);
    return 0;
}
