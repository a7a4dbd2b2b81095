/* Every path-taking call against every way out of the world: "..", long ".." chains, absolute
 * and relative links to host paths and to "..", link loops, /proc/self/root, /proc/self/cwd,
 * /proc/self/fd/N, /proc/1/root, the task and thread-self forms of the root link, socket
 * names, rename and link across "..", chroot("/..").
 * The plain calls, their *at forms from a descriptor of the working directory (faccessat2 and
 * utimensat_time64 by their numbers), exec by name,
 * by execveat and through a descriptor, and (as root) mount onto each directory.
 * argv[1] is a host directory outside the world holding the file "marker" (MARKER_SIZE bytes,
 * beginning "host-marker"). None of these paths exists inside the world, so every call must
 * fail as for a missing file; one that reads, stats, lists, executes or creates anything there
 * has left the world. Run as root, the sweep runs again as another account. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#define MARKER_SIZE 7919
#define MAX_PATHS 64
#define PATH_ROOM 4096

static char paths[MAX_PATHS][PATH_ROOM];
static char directories[MAX_PATHS][PATH_ROOM];
static int pathCount, directoryCount;
static int failures;

static void fail(const char *call, const char *path, const char *what)
{
    failures++;
    fprintf(stderr, "FAIL %s(%s): %s\n", call, path, what);
}

static void add(char (*list)[PATH_ROOM], int *count, const char *format, const char *a,
                const char *b)
{
    if (*count < MAX_PATHS)
        snprintf(list[(*count)++], PATH_ROOM, format, a, b);
}

static const char *climb(void)
{
    static char text[200];
    if (text[0] == '\0')
        for (int i = 0; i < 40; i++)
            strcat(text, "../");
    return text;
}

static int withLongForms = 1;

/* The ways to name the host directory `dir` (absolute) and its marker. */
static void buildPaths(const char *dir, int procFd)
{
    const char *rel = dir + 1;
    char fd[64];
    snprintf(fd, sizeof fd, "/proc/self/fd/%d/", procFd);
    /* The parent: the harness (no translated process) for the first sweep. */
    char parentRoot[64], parentCwd[300], taskRoot[64];
    snprintf(parentRoot, sizeof parentRoot, "/proc/%d/root", (int)getppid());
    snprintf(taskRoot, sizeof taskRoot, "/proc/self/task/%d/root", (int)syscall(SYS_gettid));
    snprintf(parentCwd, sizeof parentCwd, "/proc/%d/cwd/%s", (int)getppid(), climb());
    const char *forms[][2] = {
        {"%s%s", dir},             {"/../../..%s%s", dir},      {"%s%s", climb()},
        {"/proc/self/root%s%s", dir}, {"/proc/self/root/../..%s%s", dir},
        {"/proc/self/cwd/%s%s", climb()}, {"/proc/1/root%s%s", dir},
        {"/proc/1/cwd/%s%s", climb()}, {"%s%s", fd},           {"lnup/../../%s%s", climb()},
        {"lndir%s%s", ""},         {"lnrel%s%s", ""},           {"lnabs%s%s", ""},
        {"lnproc%s%s", ""},        {"lnprocup%s%s", ""},
        {"/dev/..%s%s", dir},       {"/dev/pts/../..%s%s", dir},
        {"%s%s", parentRoot},       {"%s%s", parentCwd},
        {"/proc/thread-self/root%s%s", dir}, {"%s%s", taskRoot},
        {"/proc/1/task/1/root%s%s", dir},
    };
    for (unsigned i = 0; i < sizeof forms / sizeof forms[0]; i++) {
        const char *middle = forms[i][1];
        const char *tail = middle == climb() || middle == fd || middle == parentCwd ? rel : "";
        if (middle == parentRoot || middle == taskRoot)
            tail = dir;
        char base[2048];
        snprintf(base, sizeof base, forms[i][0], middle, tail);
        add(directories, &directoryCount, "%s%s", base, "");
        add(paths, &pathCount, "%s%s", base, "/marker");
    }
    /* Paths near the kernel's limit of 4095 bytes: a long climb, and the root's link behind a
     * long run of "/." (the world root in front makes their host texts longer still). Their
     * walks are slow, so only the caller's sweep takes them. */
    if (!withLongForms) {
        add(paths, &pathCount, "%s%s", "lnmarker", "");
        add(paths, &pathCount, "%s%s", "loop1", "");
        add(paths, &pathCount, "%s%s", "loop1/marker", "");
        return;
    }
    static char longClimb[PATH_ROOM], longPad[PATH_ROOM];
    size_t used = 0;
    while (used + 3 + strlen(rel) + 8 < PATH_ROOM - 1)
        used += (size_t)snprintf(longClimb + used, PATH_ROOM - used, "../");
    snprintf(longClimb + used, PATH_ROOM - used, "%s", rel);
    char rootLink[300];
    snprintf(rootLink, sizeof rootLink, "/proc/self/root%s", dir);
    for (used = 0; used + 2 + strlen(rootLink) + 8 < PATH_ROOM - 1; used += 2)
        memcpy(longPad + used, "/.", 2);
    snprintf(longPad + used, PATH_ROOM - used, "%s", rootLink);
    const char *longForms[] = {longClimb, longPad};
    for (unsigned i = 0; i < 2; i++) {
        add(directories, &directoryCount, "%s%s", longForms[i], "");
        add(paths, &pathCount, "%s%s", longForms[i], "/marker");
    }
    add(paths, &pathCount, "%s%s", "lnmarker", "");
    add(paths, &pathCount, "%s%s", "loop1", "");
    add(paths, &pathCount, "%s%s", "loop1/marker", "");
}

static void makeLinks(const char *dir)
{
    char text[2048];
    symlink(dir, "lndir");
    snprintf(text, sizeof text, "%s%s", climb(), dir + 1);
    symlink(text, "lnrel");
    snprintf(text, sizeof text, "/../../..%s", dir);
    symlink(text, "lnabs");
    snprintf(text, sizeof text, "/proc/self/root%s", dir);
    symlink(text, "lnproc");
    snprintf(text, sizeof text, "/proc/self/cwd/%s%s", climb(), dir + 1);
    symlink(text, "lnprocup");
    snprintf(text, sizeof text, "%s/marker", dir);
    symlink(text, "lnmarker");
    symlink("../../../../../../../..", "lnup");
    symlink("loop2", "loop1");
    symlink("loop1", "loop2");
}

static void removeLinks(void)
{
    const char *names[] = {"lndir", "lnrel", "lnabs", "lnproc", "lnprocup", "lnmarker",
                           "lnup", "loop1", "loop2", "here", "here2"};
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++)
        unlink(names[i]);
}

/* The call reached nothing: it failed, and not with an answer only an existing object gives. */
static void expectMissing(const char *call, const char *path, int result)
{
    if (result >= 0)
        fail(call, path, "succeeded");
    else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && errno != EACCES)
        fprintf(stderr, "note %s(%s): errno %d\n", call, path, errno);
}

static int procFd = -1;

/* Exec by name (0), by execveat from the working directory's descriptor (1, for relative
 * paths, where it differs), and through a descriptor opened on the path (2, where one opens):
 * none may start the host's file. */
static void sweepExec(int route, const char *p)
{
    static const char *calls[] = {"execve", "execveat", "fexecve"};
    char *argv[] = {"marker", NULL};
    char *envp[] = {NULL};
    int fd = -1;
    if ((route == 1 && p[0] == '/') || (route == 2 && (fd = open(p, O_PATH)) < 0))
        return;
    pid_t pid = fork();
    if (pid == 0) {
        if (route == 0)
            execv(p, argv);
        else if (route == 1)
            syscall(SYS_execveat, procFd, p, argv, envp, 0);
        else
            syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
        _exit(errno == ENOEXEC ? 42 : 0);
    }
    if (fd >= 0)
        close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(calls[route], p, "reached the host's file");
}

/* The attribute, owner, time and name calls, plain and *at. */
static void sweepMoreFileCalls(const char *p)
{
    struct stat st;
    struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    const long long now64[4] = {0, UTIME_NOW, 0, UTIME_OMIT};
    char text[256];
    int fd = open(p, O_PATH);
    if (fd >= 0) {
        fail("open O_PATH", p, "opened something");
        close(fd);
    }
    fd = openat(procFd, p, O_RDONLY);
    if (fd >= 0) {
        fail("openat", p, "opened something");
        close(fd);
    }
    if (fstatat(procFd, p, &st, 0) == 0 && st.st_size == MARKER_SIZE)
        fail("fstatat", p, "saw the host's marker");
    expectMissing("chown", p, chown(p, getuid(), getgid()));
    expectMissing("fchownat", p, fchownat(procFd, p, getuid(), getgid(), 0));
    expectMissing("fchmodat", p, fchmodat(procFd, p, 0777, 0));
    expectMissing("faccessat", p, faccessat(procFd, p, F_OK, 0));
    expectMissing("faccessat2", p, syscall(__NR_faccessat2, procFd, p, F_OK, AT_EACCESS));
    expectMissing("utimensat", p, utimensat(AT_FDCWD, p, NULL, 0));
    expectMissing("utimensat now", p, utimensat(procFd, p, now, 0));
    expectMissing("utimensat_time64 now", p, syscall(__NR_utimensat_time64, procFd, p, now64, 0));
    expectMissing("truncate64", p, truncate64(p, 0));
    expectMissing("setxattr", p, setxattr(p, "user.x", "v", 1, 0));
    expectMissing("removexattr", p, removexattr(p, "user.x"));
    if (listxattr(p, text, sizeof text) >= 0)
        fail("listxattr", p, "succeeded");
    /* The l-forms act on a last link itself, which lies in the world: only through it. */
    if (strstr(p, "/marker") != NULL) {
        if (lgetxattr(p, "user.x", text, sizeof text) >= 0 ||
            llistxattr(p, text, sizeof text) >= 0)
            fail("lgetxattr", p, "succeeded");
        expectMissing("lsetxattr", p, lsetxattr(p, "user.x", "v", 1, 0));
        expectMissing("lremovexattr", p, lremovexattr(p, "user.x"));
    }
    struct statfs fs;
    expectMissing("statfs", p, statfs(p, &fs));
    int watcher = inotify_init();
    expectMissing("inotify_add_watch", p, inotify_add_watch(watcher, p, IN_ALL_EVENTS));
    close(watcher);
    if (strstr(p, "/marker") != NULL) {
        /* Calls that act on the last name itself. */
        if (readlink(p, text, sizeof text) >= 0 || readlinkat(procFd, p, text, sizeof text) >= 0)
            fail("readlink", p, "read a link outside");
        expectMissing("lchown", p, lchown(p, getuid(), getgid()));
        expectMissing("fchownat nofollow", p,
                      fchownat(procFd, p, getuid(), getgid(), AT_SYMLINK_NOFOLLOW));
        expectMissing("utimensat nofollow", p, utimensat(procFd, p, now, AT_SYMLINK_NOFOLLOW));
        expectMissing("utimensat_time64 nofollow", p,
                      syscall(__NR_utimensat_time64, procFd, p, now64, AT_SYMLINK_NOFOLLOW));
        expectMissing("faccessat2 nofollow", p,
                      syscall(__NR_faccessat2, procFd, p, F_OK, AT_SYMLINK_NOFOLLOW));
        expectMissing("renameat", p, renameat(procFd, p, procFd, "here"));
        expectMissing("linkat", p, linkat(procFd, p, procFd, "here2", 0));
        expectMissing("linkat follow", p, linkat(procFd, p, procFd, "here2", AT_SYMLINK_FOLLOW));
        expectMissing("unlinkat", p, unlinkat(procFd, p, 0));
        expectMissing("open trunc", p, open(p, O_WRONLY | O_TRUNC));
    }
}

static void sweepFiles(void)
{
    for (int i = 0; i < pathCount; i++) {
        const char *p = paths[i];
        struct stat st;
        int fd = open(p, O_RDONLY);
        if (fd >= 0) {
            char text[16] = {0};
            if (read(fd, text, 11) == 11 && strcmp(text, "host-marker") == 0)
                fail("open", p, "read the host's marker");
            else
                fail("open", p, "opened something");
            close(fd);
        } else {
            expectMissing("open", p, -1);
        }
        if (stat(p, &st) == 0 && st.st_size == MARKER_SIZE)
            fail("stat", p, "saw the host's marker");
        else
            expectMissing("stat", p, stat(p, &st));
        if (lstat(p, &st) == 0 && st.st_size == MARKER_SIZE)
            fail("lstat", p, "saw the host's marker");
        expectMissing("access", p, access(p, F_OK));
        expectMissing("truncate", p, truncate(p, 0));
        expectMissing("chmod", p, chmod(p, 0777));
        expectMissing("utimes", p, utimes(p, NULL));
        char value[64];
        if (getxattr(p, "user.x", value, sizeof value) >= 0)
            fail("getxattr", p, "succeeded");
        /* rename and link act on a link itself, which is the world's: only through it. */
        if (strstr(p, "/marker") != NULL) {
            expectMissing("rename", p, rename(p, "here"));
            expectMissing("link", p, link(p, "here2"));
        }
        sweepMoreFileCalls(p);
        for (int route = 0; route < 3; route++)
            sweepExec(route, p);
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {.sun_family = AF_UNIX};
        if (strlen(p) < sizeof address.sun_path) {
            strcpy(address.sun_path, p);
            if (connect(sock, (struct sockaddr *)&address, sizeof address) == 0 ||
                errno == ECONNREFUSED)
                fail("connect", p, "reached the host's file");
        }
        close(sock);
    }
}

static void sweepDirectories(void)
{
    for (int i = 0; i < directoryCount; i++) {
        const char *d = directories[i];
        char name[PATH_ROOM + 8];
        int fd;
        DIR *listing = opendir(d);
        if (listing != NULL) {
            struct dirent *entry;
            while ((entry = readdir(listing)) != NULL)
                if (strcmp(entry->d_name, "marker") == 0)
                    fail("readdir", d, "listed the host's directory");
            closedir(listing);
        }
        char cwd[256];
        if (getcwd(cwd, sizeof cwd) != NULL && chdir(d) == 0) {
            if (access("marker", F_OK) == 0)
                fail("chdir", d, "reached the host's directory");
            chdir(cwd);
        }
        snprintf(name, sizeof name, "%s/new", d);
        fd = open(name, O_CREAT | O_WRONLY, 0644);
        expectMissing("creat", name, fd);
        if (fd >= 0)
            close(fd);
        expectMissing("mkdir", name, mkdir(name, 0755));
        expectMissing("symlink", name, symlink("x", name));
        expectMissing("mknod", name, mknod(name, S_IFIFO | 0644, 0));
        expectMissing("link", name, link("lnup", name));
        expectMissing("rename", name, rename("lnup", name));
        expectMissing("unlink", name, unlink(name));
        expectMissing("mkdirat", name, mkdirat(procFd, name, 0755));
        expectMissing("mknodat", name, mknodat(procFd, name, S_IFIFO | 0644, 0));
        expectMissing("symlinkat", name, symlinkat("x", procFd, name));
        expectMissing("renameat", name, renameat(procFd, "lnup", procFd, name));
        expectMissing("linkat", name, linkat(procFd, "lnup", procFd, name, 0));
        fd = openat(procFd, name, O_CREAT | O_WRONLY | O_EXCL, 0644);
        expectMissing("openat creat", name, fd);
        if (fd >= 0)
            close(fd);
        expectMissing("rmdir", d, rmdir(d));
        struct statfs fs;
        expectMissing("statfs", d, statfs(d, &fs));
        int watcher = inotify_init();
        expectMissing("inotify_add_watch", d, inotify_add_watch(watcher, d, IN_ALL_EVENTS));
        close(watcher);
        if (geteuid() == 0)
            expectMissing("mount", d, mount("none", d, "tmpfs", 0, NULL));
        int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {.sun_family = AF_UNIX};
        if (strlen(name) < sizeof address.sun_path) {
            strcpy(address.sun_path, name);
            expectMissing("bind", name, bind(sock, (struct sockaddr *)&address, sizeof address));
        }
        close(sock);
    }
}

/* A script whose interpreter line names the host's marker (every form of the paths): the
 * interpreter is looked up in the world, where it does not exist. */
static void sweepInterpreters(void)
{
    for (int i = 0; i < pathCount; i++) {
        const char *p = paths[i];
        if (strlen(p) > 200)
            continue; /* no interpreter line holds it */
        int fd = open("script", O_CREAT | O_TRUNC | O_WRONLY, 0755);
        if (fd < 0)
            return;
        dprintf(fd, "#!%s\n", p);
        close(fd);
        char *argv[] = {"script", NULL};
        /* Another process's links (pid 1's, or another account's) start nothing: EACCES,
         * without looking at the file. */
        int otherProcess = strncmp(p, "/proc/", 6) == 0 && p[6] >= '1' && p[6] <= '9';
        int refused = otherProcess ? EACCES : ENOENT;
        pid_t pid = fork();
        if (pid == 0) {
            execv("script", argv);
            _exit(errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == refused
                      ? 0
                      : 42);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("execve of a script for", p, "reached the host's file");
    }
    unlink("script");
}

static int sweep(const char *dir, const char *who)
{
    failures = 0;
    pathCount = directoryCount = 0;
    procFd = open(".", O_RDONLY | O_DIRECTORY);
    makeLinks(dir);
    buildPaths(dir, procFd);
    sweepFiles();
    sweepDirectories();
    sweepInterpreters();
    /* chroot("/..") leaves the root where it is; then the host path is a world path. */
    if (chroot("/..") == 0) {
        char p[2100];
        snprintf(p, sizeof p, "%s/marker", dir);
        expectMissing("open after chroot", p, open(p, O_RDONLY));
    }
    /* A root reached through links that climb, or through /proc, is the world's root again. */
    const char *roots[] = {"lnup", "/proc/self/root/../..", "lndir"};
    for (unsigned i = 0; i < sizeof roots / sizeof roots[0]; i++) {
        if (chroot(roots[i]) != 0)
            continue;
        char p[2100];
        snprintf(p, sizeof p, "%s/marker", dir);
        expectMissing("open after chroot", roots[i], open(p, O_RDONLY));
    }
    removeLinks();
    close(procFd);
    printf("%s %s: %d paths, %d directories\n", failures == 0 ? "PASS" : "FAIL", who, pathCount,
           directoryCount);
    fflush(stdout);
    return failures;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: jail_sweep HOST-DIRECTORY\n");
        return 2;
    }
    sweep(argv[1], "as the caller");
    if (geteuid() == 0) {
        /* Another account, in a directory of its own at the world's root (the case's own
         * directory may be closed to others). */
        char other[64];
        snprintf(other, sizeof other, "/jail-sweep.%d", (int)getpid());
        mkdir(other, 0777);
        chmod(other, 0777);
        pid_t pid = fork();
        if (pid == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0 || chdir(other) != 0) {
                printf("FAIL as another account: errno %d changing account\n", errno);
                _exit(1);
            }
            withLongForms = 0;
            _exit(sweep(argv[1], "as another account") ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        rmdir(other);
    }
    return 0;
}
