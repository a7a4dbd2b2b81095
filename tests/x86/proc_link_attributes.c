/* Modes, owners, times and extended attributes changed through the links of /proc (root, cwd,
 * fd/N) act on the file the link leads to, plain and *at, following the last name or not. (The
 * synthesised entries themselves answer in their own way: acceptance/proc_calls.c.) The links
 * of a thread that is not there (task/<tid>) open nothing. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Changes attributes of a file and of a symlink to it through three /proc paths that all lead back
   to the current directory, then reads modes and times back by plain relative name, so a call that
   reports success is also checked by its effect. Every pass of the main loop repeats the same
   calls with one path prefix, and its time values carry the pass number so that an earlier pass
   cannot satisfy a later one. This helper reads errno, so it has to receive the call's result
   directly. The last part opens links below task/ for the program's own thread id and for an
   absent one. */
static void show(const char *what, const char *form, int result)
{
    printf("%s via %s: %s\n", what, form, result == 0 ? "ok" : strerror(errno));
}

/* Follows no /proc path itself: the mode comes from the file in the current directory, which is
   where a change made through a link has to arrive. */
static void modeOf(const char *form)
{
    struct stat st;
    if (stat("attr-file", &st) == 0)
        printf("  mode via %s: %o\n", form, (unsigned)(st.st_mode & 07777));
}

/* The expected atime also selects the output: 0 leaves it out, a negative value stands for the
   current time, and a positive one must match exactly. lstat is used so that the symlink's name
   gives its own times, not its target's. */
static void timesOf(const char *form, const char *name, time_t atime, time_t mtime)
{
    struct stat st;
    if (lstat(name, &st) != 0)
        return;
    /* A link's access time moves whenever its text is read, so only its mtime is shown. */
    if (atime == 0)
        printf("  %s times via %s: mtime %s\n", name, form,
               st.st_mtime == mtime ? "as set" : "other");
    else
        printf("  %s times via %s: atime %s, mtime %s\n", name, form,
               atime < 0 ? (st.st_atime > 1000000 ? "now" : "old")
                         : (st.st_atime == atime ? "as set" : "other"),
               st.st_mtime == mtime ? "as set" : "other");
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    char cwd[512];
    if (getcwd(cwd, sizeof cwd) == NULL)
        return 2;
    /* Leftovers of an earlier run go first, since symlink fails when the name exists. */
    unlink("attr-file");
    unlink("attr-link");
    int fd = open("attr-file", O_CREAT | O_WRONLY | O_TRUNC, 0600);
    close(fd);
    if (symlink("attr-file", "attr-link") != 0)
        return 2;
    /* Stays open through the loop because the fd form of the path resolves through this
       descriptor. */
    int dirfd = open(".", O_RDONLY | O_DIRECTORY);
    char forms[3][700];
    /* Printed in place of the real prefixes, whose directory and descriptor number can vary. */
    const char *names[3] = {"/proc/self/root", "/proc/self/cwd", "/proc/self/fd/N"};
    /* cwd starts with a slash, so "/home/x" gives "/proc/self/root/home/x/". */
    snprintf(forms[0], sizeof forms[0], "/proc/self/root%s/", cwd);
    snprintf(forms[1], sizeof forms[1], "/proc/self/cwd/");
    snprintf(forms[2], sizeof forms[2], "/proc/self/fd/%d/", dirfd);
    for (int i = 0; i < 3; i++) {
        char file[2200], link[2200];
        snprintf(file, sizeof file, "%sattr-file", forms[i]);
        snprintf(link, sizeof link, "%sattr-link", forms[i]);
        const char *form = names[i];
        /* The three modes of a pass, 0640, 0604 and 0644, each differ from the one before, also
           across passes, so a call without effect shows up as an old mode. */
        show("chmod", form, chmod(file, 0640));
        modeOf(form);
        show("chmod of the link's target", form, chmod(link, 0604));
        modeOf(form);
        show("fchmodat", form, fchmodat(AT_FDCWD, file, 0644, 0));
        modeOf(form);
        show("chown", form, chown(file, getuid(), getgid()));
        show("lchown", form, lchown(link, getuid(), getgid()));
        /* An id of -1 leaves that owner or group unchanged. */
        show("fchownat nofollow", form,
             fchownat(AT_FDCWD, link, (uid_t)-1, (gid_t)-1, AT_SYMLINK_NOFOLLOW));
        struct timespec set[2] = {{1000000 + i, 0}, {2000000 + i, 0}};
        show("utimensat", form, utimensat(AT_FDCWD, file, set, 0));
        timesOf(form, "attr-file", 1000000 + i, 2000000 + i);
        /* The special values sit in the nanoseconds field and the seconds are ignored. The mtime
           must therefore still be the 2000000 + i set just above. */
        struct timespec special[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
        show("utimensat now and omit", form, utimensat(AT_FDCWD, file, special, 0));
        timesOf(form, "attr-file", -1, 2000000 + i);
        struct timespec linkTimes[2] = {{3000000 + i, 0}, {4000000 + i, 0}};
        show("utimensat nofollow", form,
             utimensat(AT_FDCWD, link, linkTimes, AT_SYMLINK_NOFOLLOW));
        timesOf(form, "attr-link", 0, 4000000 + i);
        /* The nofollow call may touch only the link, so the file must still show its earlier
           mtime. */
        timesOf(form, "attr-file", -1, 2000000 + i);
        char value[32] = {0};
        show("setxattr", form, setxattr(file, "user.heliart", "v1", 2, 0));
        /* Linux refuses user attributes on a symlink itself, so "v2" is not stored, and the
           getxattr below, which follows the link, still finds the file's "v1" where the file
           system supports such attributes. */
        show("lsetxattr of the link", form, lsetxattr(link, "user.heliart", "v2", 2, 0));
        ssize_t got = getxattr(link, "user.heliart", value, sizeof value - 1);
        printf("  getxattr through the link via %s: %s\n", form,
               got >= 0 ? value : strerror(errno));
        char names[256];
        got = listxattr(file, names, sizeof names);
        /* The list holds names separated by NUL bytes, so it is searched by length; 12 is the
           length of the name sought. */
        printf("  listxattr via %s: %s\n", form,
               got < 0 ? strerror(errno) : memmem(names, (size_t)got, "user.heliart", 12) ? "listed"
                                                                                       : "absent");
        show("removexattr", form, removexattr(file, "user.heliart"));
        show("lremovexattr of the link", form, lremovexattr(link, "user.heliart"));
    }
    char value[8];
    /* A successful getxattr returns a length, while show takes only 0 as success, hence the
       mapping. */
    show("getxattr", "/proc/self/status",
         getxattr("/proc/self/status", "user.heliart", value, sizeof value) < 0 ? -1 : 0);
    unlink("attr-link");
    unlink("attr-file");
    const char *links[] = {"exe", "cwd", "root", "fd/0"};
    long tid = syscall(SYS_gettid);
    for (unsigned i = 0; i < sizeof links / sizeof links[0]; i++) {
        for (long other = 0; other < 2; other++) {
            char path[96];
            /* The program has a single thread, so its own id plus 100000 names no entry in its
               task directory. */
            snprintf(path, sizeof path, "/proc/self/task/%ld/%s", tid + other * 100000, links[i]);
            int fd = open(path, O_RDONLY);
            printf("open task/%s/%s: %s\n", other ? "<none>" : "<own>", links[i],
                   fd >= 0 ? "ok" : strerror(errno));
            if (fd >= 0)
                close(fd);
        }
    }
    return 0;
}
