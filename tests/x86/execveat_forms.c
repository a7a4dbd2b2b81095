/* execveat in each of its forms, every one in a child of its own: the descriptor's own file
 * (fexecve), a path below a directory descriptor, an absolute path; then its refusals. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void run(const char *what, int dirfd, const char *path, int flags)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        char *argv[] = {"echo", (char *)what, NULL};
        char *envp[] = {NULL};
        syscall(SYS_execveat, dirfd, path, argv, envp, flags);
        printf("%s: %s\n", what, strerror(errno));
        fflush(stdout);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

int main(void)
{
    int program = open("/bin/busybox", O_RDONLY);
    int bin = open("/bin", O_RDONLY | O_DIRECTORY);
    run("the descriptor's own file", program, "", AT_EMPTY_PATH);
    run("below a directory descriptor", bin, "busybox", 0);
    run("an absolute path", 12345, "/bin/busybox", 0);
    run("relative to the working directory", AT_FDCWD, "/bin/busybox", 0);
    run("an empty path without AT_EMPTY_PATH", program, "", 0);
    run("an unknown flag", program, "", 0x8000);
    run("a closed directory descriptor", 999, "busybox", 0);
    run("a link with AT_SYMLINK_NOFOLLOW", bin, "sh", AT_SYMLINK_NOFOLLOW);
    run("a missing file", bin, "heliart-none", 0);
    return 0;
}
