/* Another process's /proc, looked at by its parent: a child that waits on a pipe, then the same
 * child stopped, continued, a zombie and reaped. Pids differ from run to run, so the program
 * prints what it found in their place ("child", "parent") and the facts it checked. */
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Reads one child's /proc entries from its parent and prints each in a form that stays the same
   between runs. main forks the child, stores its pid and directory path in the two variables here,
   and only then calls the show functions, which build their paths or comparisons from them. Two
   pipes set the pace: one tells the parent that the child is up, the other keeps the child blocked
   until the parent closes it. Each state change is waited for before the next section reads
   anything. */
static pid_t child;
static char childDir[64];

/* Returns the byte count, or the negated errno when the open fails. At most size - 1 bytes are
   read so that the terminator fits, and size must therefore be at least 1. */
static int readEntry(const char* entry, char* out, size_t size)
{
    char path[128];
    snprintf(path, sizeof path, "%s/%s", childDir, entry);
    FILE* file = fopen(path, "r");
    if (!file)
        return -errno;
    size_t got = fread(out, 1, size - 1, file);
    out[got] = '\0';
    fclose(file);
    return (int)got;
}

/* The value of a status line, with the pids named. */
static void statusLine(const char* text, const char* field)
{
    size_t length = strlen(field);
    const char* line = text;
    /* The match is tried only at line starts and needs the colon right after the name, so "Pid"
       does not stop at the "PPid" line. */
    while (line && !(strncmp(line, field, length) == 0 && line[length] == ':')) {
        line = strchr(line, '\n');
        if (line)
            line++;
    }
    if (!line) {
        printf("  %s: missing\n", field);
        return;
    }
    char word[64] = "";
    /* The leading space in the format skips the tab after the colon, and 63 characters leave room
       for the terminator. */
    sscanf(line + length + 1, " %63[^\n]", word);
    /* Text that is not a number gives 0, which is no pid here, so a name falls through to the last
       branch and is printed as it stands. */
    long value = strtol(word, NULL, 10);
    if (value == child && child > 1)
        printf("  %s: child\n", field);
    else if (value == getpid())
        printf("  %s: parent\n", field);
    else
        printf("  %s: %s\n", field, word);
}

static void showStatus(void)
{
    char text[4096];
    if (readEntry("status", text, sizeof text) < 0) {
        printf("status: %s\n", strerror(errno));
        return;
    }
    printf("status\n");
    statusLine(text, "Name");
    statusLine(text, "Pid");
    statusLine(text, "PPid");
}

static void showCmdline(void)
{
    char text[256];
    int got = readEntry("cmdline", text, sizeof text);
    if (got < 0) {
        printf("cmdline: %s\n", strerror(-got));
        return;
    }
    printf("cmdline:");
    /* Arguments are separated by NUL bytes: "./a", NUL, "b", NUL is 6 bytes, so i goes 0, 4, 6 and
       stops. The terminator added by readEntry ends the last argument even if the entry lacks its
       own. */
    for (int i = 0; i < got; i += (int)strlen(text + i) + 1) {
        const char* slash = strrchr(text + i, '/');
        printf(" [%s]", slash ? slash + 1 : text + i);
    }
    /* The empty case is tested first, because text[got - 1] would otherwise lie before the array. */
    printf("%s\n", got == 0 ? " (empty)" : text[got - 1] != '\0' ? " (no terminator)" : "");
}

static void showExe(void)
{
    char own[512], other[512];
    /* readlink adds no terminator, so one byte is held back for it in both buffers. */
    ssize_t ownLength = readlink("/proc/self/exe", own, sizeof own - 1);
    char path[128];
    snprintf(path, sizeof path, "%s/exe", childDir);
    ssize_t length = readlink(path, other, sizeof other - 1);
    if (length < 0) {
        printf("exe: %s\n", strerror(errno));
        return;
    }
    own[ownLength < 0 ? 0 : ownLength] = '\0';
    other[length] = '\0';
    printf("exe: %s\n", strcmp(own, other) == 0 ? "the parent's program" : other);
}

static void showStat(void)
{
    char text[1024];
    if (readEntry("stat", text, sizeof text) < 0) {
        printf("stat: %s\n", strerror(errno));
        return;
    }
    long pid = 0, parent = 0;
    char name[64] = "", state = '?';
    /* The name may itself contain a parenthesis, so the fields after it are found from the last
       one; two characters further on is the state letter, followed by the parent's pid. */
    const char* close = strrchr(text, ')');
    sscanf(text, "%ld (%63[^)]", &pid, name);
    if (close)
        sscanf(close + 2, "%c %ld", &state, &parent);
    printf("stat: pid %s name %s parent %s\n", pid == child ? "child" : "other", name,
           parent == getpid() ? "parent" : parent == 1 ? "1" : "other");
}

static void showMaps(void)
{
    char text[8192];
    if (readEntry("maps", text, sizeof text) < 0) {
        printf("maps: %s\n", strerror(errno));
        return;
    }
    int lines = 0, x86 = 0;
    for (char* line = text; *line; ++lines) {
        unsigned long long start, end;
        /* A 32-bit line has two addresses of eight digits, as in "08048000-08049000 r-xp", which
           puts the dash at column 8 and the space at column 17. Wider addresses shift both. */
        if (sscanf(line, "%llx-%llx", &start, &end) == 2 && end <= 0x100000000ULL &&
            line[8] == '-' && line[17] == ' ')
            x86++;
        char* next = strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    printf("maps: %s\n", lines > 0 && x86 == lines ? "x86 lines" : "not x86");
}

static void showListing(void)
{
    DIR* directory = opendir("/proc");
    int parent = 0, other = 0, init = 0;
    struct dirent* entry;
    while (directory && (entry = readdir(directory))) {
        /* Names that are not numbers give 0 and match none of the three pids. */
        long pid = strtol(entry->d_name, NULL, 10);
        parent |= pid == getpid();
        other |= pid == child;
        init |= pid == 1;
    }
    if (directory)
        closedir(directory);
    printf("listing: parent %s, child %s, 1 %s\n", parent ? "yes" : "no", other ? "yes" : "no",
           init ? "yes" : "no");
}

/* The child's state letter from the host's view of it: a process that answers shows itself
 * running, so only the stops are waited for this way. */
static void waitForState(char wanted)
{
    /* 500 tries 20 ms apart give up after about 10 seconds, with a printed line instead of a hang. */
    for (int i = 0; i < 500; ++i) {
        char text[1024];
        if (readEntry("stat", text, sizeof text) > 0) {
            const char* close = strrchr(text, ')');
            if (close && close[2] == wanted)
                return;
        }
        usleep(20000);
    }
    printf("state %c never came\n", wanted);
}

/* Until the child answers for itself again. */
static void waitForAnswer(void)
{
    for (int i = 0; i < 500; ++i) {
        char text[256];
        /* An empty read and the placeholder text both count as no answer yet. */
        if (readEntry("cmdline", text, sizeof text) > 0 && strcmp(text, "[unknown]") != 0)
            return;
        usleep(20000);
    }
    printf("no answer came\n");
}

int main(void)
{
    int gate[2], ready[2];
    if (pipe(gate) != 0 || pipe(ready) != 0)
        return 1;
    /* Nothing is printed before the fork, so the child inherits no buffered output. */
    child = fork();
    if (child == 0) {
        char byte = 'r';
        /* The child must drop its own copy of the write end, or its read below would never see the
           end of the pipe. */
        close(gate[1]);
        close(ready[0]);
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        while (read(gate[0], &byte, 1) > 0)
            ;
        _exit(0);
    }
    close(gate[0]);
    /* With this copy closed, a child that dies early makes the read below return 0 instead of
       blocking. */
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        return 1;
    snprintf(childDir, sizeof childDir, "/proc/%d", (int)child);

    printf("-- running\n");
    showCmdline();
    showStatus();
    showStat();
    showMaps();
    showExe();
    showListing();

    printf("-- stopped\n");
    kill(child, SIGSTOP);
    int status;
    /* WUNTRACED makes waitpid return on the stop; the child is not reaped by it. */
    waitpid(child, &status, WUNTRACED);
    printf("stopped: %s\n", WIFSTOPPED(status) ? "yes" : "no");
    showCmdline();
    showStatus();
    showExe();

    printf("-- continued\n");
    kill(child, SIGCONT);
    waitForAnswer();
    showCmdline();
    showStatus();

    printf("-- zombie\n");
    /* Closing the last write end ends the child's read loop, so it exits. It stays a zombie until
       the waitpid under "reaped". */
    close(gate[1]);
    waitForState('Z');
    showCmdline();

    printf("-- reaped\n");
    waitpid(child, &status, 0);
    struct stat st;
    printf("stat of the directory: %s\n",
           stat(childDir, &st) == 0 ? "present" : strerror(errno));
    return 0;
}
