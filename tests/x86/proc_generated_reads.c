/* Reads of the generated files of /proc/self as a program sees them on Linux: the text is made
 * at the first read of an open file and later reads continue in it, however the process changed
 * meanwhile (reading byte by byte, as shells' "read" does, gives one whole text); maps is made a
 * line at a time as reads reach its lines, so a mapping made meanwhile shows up; a read at the
 * end answers 0; a read at offset 0 (after lseek, or pread) and a pread elsewhere make a fresh
 * text; dup and fork share the open file and its offset. Each file carries a figure the program
 * moves by mapping memory (the size in stat, statm and status, the number of mappings in maps);
 * cmdline and environ stay as they are. Only verdicts are printed: values differ from run to run. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#define TEXT_SIZE 65536

static char text[TEXT_SIZE], other[TEXT_SIZE];

/* The figure of a text: 0 when it is not there. */
typedef unsigned long long (*Figure)(const char* text, size_t length);

static unsigned long long statSize(const char* s, size_t length)
{
    const char* close = memrchr(s, ')', length);
    if (!close)
        return 0;
    /* The 23rd field is the size; the 3rd (state) follows the name. */
    const char* p = close + 2;
    for (int field = 3; field < 23 && p < s + length; ++field) {
        p = memchr(p, ' ', (size_t)(s + length - p));
        if (!p)
            return 0;
        ++p;
    }
    return p < s + length ? strtoull(p, NULL, 10) : 0;
}

static unsigned long long statmSize(const char* s, size_t length)
{
    return length > 0 ? strtoull(s, NULL, 10) : 0;
}

static unsigned long long statusSize(const char* s, size_t length)
{
    for (const char* p = s; p < s + length;) {
        if (strncmp(p, "VmSize:", 7) == 0)
            return strtoull(p + 7, NULL, 10);
        const char* end = memchr(p, '\n', (size_t)(s + length - p));
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

static unsigned long long mapsLines(const char* s, size_t length)
{
    unsigned long long lines = 0;
    for (size_t i = 0; i < length; ++i)
        lines += s[i] == '\n';
    return lines;
}

struct Case {
    const char* name;
    Figure figure;  /* null: the file does not follow the program's mappings */
    char last;      /* the text's last byte */
    int lineWise;   /* made a line at a time */
};

static const struct Case cases[] = {
    {"stat", statSize, '\n', 0},  {"statm", statmSize, '\n', 0}, {"status", statusSize, '\n', 0},
    {"maps", mapsLines, '\n', 1}, {"cmdline", NULL, '\0', 0},    {"environ", NULL, '\0', 0},
};

/* Each line of maps starts with its address range. */
static int wholeLines(const char* s, size_t length)
{
    for (const char* p = s; p < s + length;) {
        unsigned long start, end;
        if (sscanf(p, "%lx-%lx ", &start, &end) != 2 || end <= start)
            return 0;
        const char* newline = memchr(p, '\n', (size_t)(s + length - p));
        if (!newline)
            return 0;
        p = newline + 1;
    }
    return 1;
}

/* What a text read on after the process grew shows: the figure it had at the first read, or
 * for maps the one it has now. */
static int showsExpected(const struct Case* c, const char* s, size_t length,
                         unsigned long long before, unsigned long long now)
{
    if (length == 0 || s[length - 1] != c->last)
        return 0;
    if (!c->figure)
        return 1;
    if (c->lineWise)
        return wholeLines(s, length) && c->figure(s, length) == now;
    return c->figure(s, length) == before;
}

static int openCase(const struct Case* c)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/%s", c->name);
    return open(path, O_RDONLY);
}

/* The whole text from a fresh open. */
static size_t wholeText(const struct Case* c, char* into)
{
    int fd = openCase(c);
    size_t length = 0;
    ssize_t got;
    while ((got = read(fd, into + length, TEXT_SIZE - 1 - length)) > 0)
        length += (size_t)got;
    close(fd);
    return length;
}

/* Moves the figures: each call maps one more area the others cannot merge with. */
static void growProcess(void)
{
    static int round;
    size_t size = (size_t)(64 + 16 * round++) << 20;
    char* area = mmap(NULL, size + 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (area != MAP_FAILED)
        mprotect(area + size, 4096, PROT_READ);
}

static size_t byteReads(int fd, char* into, size_t length)
{
    while (length < TEXT_SIZE - 1 && read(fd, into + length, 1) == 1)
        ++length;
    return length;
}

/* The rest in large reads. */
static size_t restReads(int fd, char* into, size_t length)
{
    ssize_t got;
    while (length < TEXT_SIZE - 1 && (got = read(fd, into + length, TEXT_SIZE - 1 - length)) > 0)
        length += (size_t)got;
    return length;
}

static const char* verdict(int good) { return good ? "yes" : "no"; }

static void check(const struct Case* c)
{
    /* One byte, the process changes, the rest byte by byte: the first read's text. */
    unsigned long long before = c->figure ? c->figure(other, wholeText(c, other)) : 0;
    int fd = openCase(c);
    if (read(fd, text, 1) != 1) {
        printf("%s: unreadable\n", c->name);
        close(fd);
        return;
    }
    growProcess();
    size_t length = byteReads(fd, text, 1);
    unsigned long long after = c->figure ? c->figure(other, wholeText(c, other)) : 0;
    int kept = showsExpected(c, text, length, before, after) && (!c->figure || after != before);
    if (!c->figure)
        kept = kept && length == wholeText(c, other) && memcmp(text, other, length) == 0;
    printf("%s: byte reads give %s: %s\n", c->name,
           c->lineWise ? "whole lines with the new mapping" : "the first read's whole text",
           verdict(kept));

    /* At its end, with the process grown again: nothing more. */
    growProcess();
    char byte;
    printf("%s: read at the end: %zd\n", c->name, read(fd, &byte, 1));
    printf("%s: offset at the end is the length: %s\n", c->name,
           verdict(lseek(fd, 0, SEEK_CUR) == (off_t)length));

    /* pread at 0 and further in: fresh text; the descriptor's offset stays. */
    ssize_t fresh = pread(fd, other, TEXT_SIZE - 1, 0);
    unsigned long long now = c->figure ? c->figure(other, wholeText(c, text)) : 0;
    printf("%s: pread at 0 is fresh: %s\n", c->name,
           verdict(fresh > 0 && (!c->figure || c->figure(other, (size_t)fresh) == now)));
    if (c->figure && c->figure != statmSize) {
        growProcess();
        ssize_t inside = pread(fd, other, TEXT_SIZE - 1, 1);
        size_t whole = wholeText(c, text);
        printf("%s: pread at 1 is fresh: %s\n", c->name,
               verdict(inside > 0 && c->figure(other, (size_t)inside) == c->figure(text, whole)));
    }
    printf("%s: pread leaves the offset: %s\n", c->name,
           verdict(lseek(fd, 0, SEEK_CUR) == (off_t)length));

    /* Back to 0: the text of now. */
    growProcess();
    lseek(fd, 0, SEEK_SET);
    size_t again = restReads(fd, text, 0);
    now = c->figure ? c->figure(other, wholeText(c, other)) : 0;
    printf("%s: read after lseek to 0 is fresh: %s\n", c->name,
           verdict(again > 0 && text[again - 1] == c->last &&
                   (!c->figure || c->figure(text, again) == now)));
    close(fd);

    /* A copy made by dup goes on in the same text. */
    before = c->figure ? c->figure(other, wholeText(c, other)) : 0;
    fd = openCase(c);
    int copy = dup(fd);
    length = read(fd, text, 1) == 1 ? 1 : 0;
    growProcess();
    now = c->figure ? c->figure(other, wholeText(c, other)) : 0;
    length = restReads(copy, text, length);
    printf("%s: dup shares the text: %s\n", c->name,
           verdict(length > 1 && showsExpected(c, text, length, before, now)));
    close(copy);
    close(fd);

    /* A forked child goes on where the parent stopped, in the same text; the parent then
     * stands at the end. */
    before = c->figure ? c->figure(other, wholeText(c, other)) : 0;
    fd = openCase(c);
    length = read(fd, text, 1) == 1 ? 1 : 0;
    pid_t child = fork();
    if (child == 0) {
        /* The file stays the parent's, whose mappings the child's do not change. */
        growProcess();
        length = restReads(fd, text, length);
        _exit(length > 1 && showsExpected(c, text, length, before, before) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    off_t reached = lseek(fd, 0, SEEK_CUR);
    ssize_t more = read(fd, &byte, 1);
    printf("%s: fork shares the text and the offset: %s %s, then %zd\n", c->name,
           verdict(WIFEXITED(status) && WEXITSTATUS(status) == 0), verdict(reached > 1), more);
    close(fd);
}

int main(void)
{
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        check(&cases[i]);
    return 0;
}
