/* The file-size limit bounds the program's writes (a write cut at the limit, then EFBIG and
 * SIGXFSZ; a truncation past it) and nothing of the translator's own: after it is set to zero,
 * a call the translator logs, a fork and an execve still work, and the limit is kept through
 * both. The limited process writes its lines into a pipe, which the limit does not bound; its
 * parent prints them. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define HARD 8192

static volatile int fileSizeSignals;

static void onFileSize(int signal)
{
    (void)signal;
    fileSizeSignals++;
}

static void showLimit(const char* who)
{
    struct rlimit limits;
    getrlimit(RLIMIT_FSIZE, &limits);
    printf("%s: soft %lu, hard %lu\n", who, (unsigned long)limits.rlim_cur,
           (unsigned long)limits.rlim_max);
}

/* Writes past the limit into a fresh file, then a truncation past it. */
static void writePastLimit(const char* name, unsigned long soft)
{
    static char block[3000];
    memset(block, 'x', sizeof block);
    int fd = open(name, O_CREAT | O_TRUNC | O_RDWR, 0600);
    errno = 0;
    ssize_t first = write(fd, block, sizeof block);
    int firstError = errno;
    errno = 0;
    ssize_t second = write(fd, block, 10);
    printf("soft %lu: writes %ld (%s), then %ld (%s)\n", soft, (long)first,
           strerror(firstError), (long)second, strerror(errno));
    errno = 0;
    int truncated = ftruncate(fd, HARD);
    printf("ftruncate past the limit: %d (%s)\n", truncated, strerror(errno));
    printf("SIGXFSZ: %d\n", fileSizeSignals);
    fileSizeSignals = 0;
    close(fd);
    unlink(name);
}

static void limited(const char* program)
{
    struct rlimit limits = {1000, HARD};
    if (setrlimit(RLIMIT_FSIZE, &limits) != 0)
        printf("setrlimit: %s\n", strerror(errno));
    writePastLimit("file_size_limit.data", limits.rlim_cur);
    limits.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &limits);
    showLimit("set");
    writePastLimit("file_size_limit.data", limits.rlim_cur);
    /* Calls that the translator answers with a line in its log. */
    syscall(86, "no-such-library");
    syscall(9999);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        showLimit("child");
        fflush(stdout);
        execl(program, program, "again", (char*)NULL);
        printf("execve: %s\n", strerror(errno));
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("child status: %s %d\n", WIFEXITED(status) ? "exit" : "signal",
           WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    limits.rlim_cur = HARD + 1;
    int refused = setrlimit(RLIMIT_FSIZE, &limits);
    printf("soft above hard: %d (%s)\n", refused, strerror(errno));
    showLimit("end");
}

int main(int argc, char** argv)
{
    signal(SIGXFSZ, onFileSize);
    if (argc > 1) {
        showLimit("after execve");
        writePastLimit("file_size_limit.exec", 0);
        return 0;
    }
    int ends[2];
    if (pipe(ends) != 0)
        return 1;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        dup2(ends[1], 1);
        close(ends[1]);
        limited("/proc/self/exe");
        fflush(stdout);
        _exit(0);
    }
    close(ends[1]);
    char text[512];
    ssize_t got;
    while ((got = read(ends[0], text, sizeof text)) > 0)
        fwrite(text, 1, (size_t)got, stdout);
    int status = 0;
    waitpid(child, &status, 0);
    printf("limited process: status %d\n", status);
    return 0;
}
