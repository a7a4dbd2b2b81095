/* A root program gives up its identity for another account's: its standard streams carry its
 * own lines alone, whatever the translator has to write afterwards (it keeps the log it opened
 * before the change). Run by another account, the change fails alike on both sides.
 *   setuid_streams          the change in the program itself
 *   setuid_streams exec     a child changes, then runs the world's busybox; what reaches its
 *                           standard error (a pipe the parent reads) is counted */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static unsigned work(void)
{
    /* Enough for the translator to have something to count. */
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < 200000; ++i)
        sum += i * i;
    return sum;
}

static int change_identity(void)
{
    const int wasRoot = geteuid() == 0;
    const int changed = setresuid(65534, 65534, 65534);
    printf("identity changed: %s\n", changed == 0 || !wasRoot ? "as expected" : strerror(errno));
    return 0;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "exec") == 0) {
        int ends[2];
        if (pipe(ends) != 0)
            return 1;
        pid_t child = fork();
        if (child == 0) {
            dup2(ends[1], 2);
            close(ends[0]);
            close(ends[1]);
            change_identity();
            char* again[] = {"busybox", "echo", "after the exec", NULL};
            execv("/bin/busybox", again);
            _exit(127);
        }
        close(ends[1]);
        char text[4096];
        size_t total = 0;
        ssize_t got;
        while ((got = read(ends[0], text, sizeof text)) > 0)
            total += (size_t)got;
        int status = 0;
        waitpid(child, &status, 0);
        printf("child's status %d, bytes on its standard error: %zu\n", WEXITSTATUS(status),
               total);
        return 0;
    }
    change_identity();
    fprintf(stderr, "the program's own line on standard error\n");
    printf("sum %u\n", work());
    return 0;
}
