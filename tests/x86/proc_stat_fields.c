/* The numbers of /proc/<pid>/stat that ps and top show: the process's own line (group,
 * session, terminal, nice value, size) and a sleeping child's line as its parent reads it
 * (state S, its own group and nice value). Each line is checked against what the program knows
 * from its calls, so only the verdicts are printed. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Parses a process's stat line into a StatLine and compares its fields with what system calls
   report, first for the program itself and then for a forked child. The child changes its group
   and nice value before it writes a byte to the pipe, so the parent's blocking read ensures that
   both are in place. The parent then polls readStat until the child is seen asleep in pause,
   prints the verdicts and kills it. */
struct StatLine {
    char state;
    long parent, group, session, terminal, nice, threads;
    unsigned long long virtualSize;
};

static int readStat(pid_t pid, struct StatLine* line)
{
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return -1;
    text[length] = '\0';
    /* The command name stands in parentheses and may itself hold spaces or a ')', so the last ')'
       is the one that ends it. close + 2 then passes over it and the space to the state letter. */
    const char* close = strrchr(text, ')');
    if (!close)
        return -1;
    long ignored;
    int got = sscanf(close + 2,
                     "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld "
                     "%ld %llu",
                     &line->state, &line->parent, &line->group, &line->session, &line->terminal,
                     &ignored, &ignored, &ignored, &ignored, &ignored, &ignored, &ignored,
                     &ignored, &ignored, &ignored, &ignored, &line->nice, &line->threads,
                     &ignored, &ignored, &line->virtualSize);
    /* All 21 conversions must succeed; a shorter line would leave later fields of the struct
       unset. */
    return got == 21 ? 0 : -1;
}

static const char* verdict(int good) { return good ? "yes" : "no"; }

int main(void)
{
    struct StatLine own;
    if (setpriority(PRIO_PROCESS, 0, 3) != 0 || readStat(getpid(), &own) != 0) {
        printf("own line unreadable\n");
        return 1;
    }
    printf("own: state %c, parent %s, group %s, session %s, nice %s, threads %ld, small %s\n",
           own.state, verdict(own.parent == getppid() || own.parent == 1),
           verdict(own.group == getpgrp()), verdict(own.session == getsid(0)),
           verdict(own.nice == 3), own.threads,
           verdict(own.virtualSize > 0 && own.virtualSize < 64ull * 1024 * 1024));

    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        setpgid(0, 0);
        setpriority(PRIO_PROCESS, 0, 7);
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    /* With the parent's write end closed, a child that dies early gives the read below an end of
       file instead of a wait without end. */
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        return 1;
    struct StatLine other;
    int asleep = 0;
    /* At most 250 tries 20 ms apart, about 5 seconds, for the child to get from its write into
       pause. */
    for (int i = 0; i < 250 && !asleep; ++i) {
        asleep = readStat(child, &other) == 0 && other.state == 'S';
        if (!asleep)
            usleep(20000);
    }
    printf("child: asleep %s, parent %s, group %s, session %s, nice %s, small %s\n",
           verdict(asleep), verdict(other.parent == getpid()), verdict(other.group == child),
           verdict(other.session == getsid(0)), verdict(other.nice == 7),
           verdict(other.virtualSize > 0 && other.virtualSize < 64ull * 1024 * 1024));
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    return 0;
}
