/* The program's own /proc: its executable, working directory and root, its memory map, status
 * and stat lines, open descriptors, command line and environment, and the processor file. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Reads the process's own /proc entries one after another and compares them with what the process
   learns by other means, such as getcwd, getpid, argv and the addresses of its own data. Every
   file goes through this one buffer, so each readAll replaces the previous contents, and strtok
   cuts them up in place. A section must therefore finish with the text before the next file is
   read. Most results are printed as yes or no, so that paths, addresses and process numbers stay
   out of the output. */
static char text[1 << 16];

static const char* yes(int condition) { return condition ? "yes" : "no"; }

/* Reads on until read returns 0 or fails, since one call may deliver only part of a file. One byte
   is held back for the terminator. The returned length matters for files that contain NUL bytes
   themselves; if the open fails, the result is -1 and text keeps its old contents. */
static int readAll(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    int used = 0;
    int got;
    while ((got = read(fd, text + used, sizeof text - 1 - used)) > 0)
        used += got;
    close(fd);
    text[used] = '\0';
    return used;
}

/* readlink adds no terminator, so one byte of out is reserved for it. On failure out is left
   unchanged. */
static int readLink(const char* path, char* out, size_t size)
{
    ssize_t length = readlink(path, out, size - 1);
    if (length < 0)
        return -1;
    out[length] = '\0';
    return (int)length;
}

/* "08048000-08049000 r-xp 00000000 08:01 1234   name": start, end, flags and the name. */
static int parseMapsLine(const char* line, unsigned long* start, unsigned long* end,
                         char flags[5], const char** name)
{
    unsigned long offset, inode;
    unsigned major, minor;
    int consumed = 0;
    /* %n is not counted in the 7 conversions. The blank before it skips the padding, so consumed
       is the offset of the name, or of the line's end when there is none. */
    if (sscanf(line, "%8lx-%8lx %4s %8lx %2x:%2x %lu %n", start, end, flags, &offset, &major,
               &minor, &inode, &consumed) != 7)
        return 0;
    /* %8lx also accepts shorter numbers; the fixed positions of the dash and the blank prove that
       both addresses have eight digits. */
    if (line[8] != '-' || line[17] != ' ' || strlen(flags) != 4)
        return 0;
    /* strchr also finds the terminating NUL, so these tests rely on the length check above. */
    if (!strchr("r-", flags[0]) || !strchr("w-", flags[1]) || !strchr("x-", flags[2]) ||
        !strchr("ps", flags[3]))
        return 0;
    *name = line + consumed;
    return 1;
}

int main(int argc, char** argv)
{
    char cwd[4096], exe[4096], link[4096], expected[4200];
    const char* base = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];

    getcwd(cwd, sizeof cwd);
    readLink("/proc/self/exe", exe, sizeof exe);
    snprintf(expected, sizeof expected, "%s/%s", cwd, base);
    printf("exe is the program in the working directory: %s\n", yes(strcmp(exe, expected) == 0));
    readLink("/proc/self/cwd", link, sizeof link);
    printf("cwd: %s\n", yes(strcmp(link, cwd) == 0));
    readLink("/proc/self/root", link, sizeof link);
    printf("root: %s\n", link);

    volatile int local = 1;
    /* Moves the break before maps is read, so that a [heap] line covering this block can be
       expected. */
    char* block = sbrk(4 * 4096);
    block[0] = 1;
    int lines = 0, wellFormed = 0, code = 0, stack = 0, heap = 0;
    readAll("/proc/self/maps");
    for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
        unsigned long start, end;
        char flags[8] = "";
        const char* name = "";
        ++lines;
        /* A rejected line has already been counted in lines, so the totals differ and the check
           below prints no. */
        if (!parseMapsLine(line, &start, &end, flags, &name))
            continue;
        ++wellFormed;
        if (strcmp(flags, "r-xp") == 0 && strcmp(name, exe) == 0)
            code = 1;
        if (strcmp(name, "[stack]") == 0 && (unsigned long)&local >= start &&
            (unsigned long)&local < end)
            stack = 1;
        if (strcmp(name, "[heap]") == 0 && (unsigned long)block >= start &&
            (unsigned long)block < end)
            heap = 1;
    }
    printf("maps lines well-formed: %s\n", yes(lines > 0 && lines == wellFormed));
    printf("code in an r-xp line of the program: %s\n", yes(code));
    printf("local in [stack]: %s\n", yes(stack));
    printf("brk block in [heap]: %s\n", yes(heap));

    readAll("/proc/self/status");
    char name[64] = "";
    int pid = 0, threads = 0;
    char state = '?';
    for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
        /* Each pattern is matched from the start of the line, so PPid: does not pass for Pid:. A
           line that does not match leaves the variables as they were. */
        sscanf(line, "Name:\t%63s", name);
        sscanf(line, "Pid:\t%d", &pid);
        sscanf(line, "Threads:\t%d", &threads);
        sscanf(line, "State:\t%c", &state);
    }
    printf("status: Name %s, Pid is getpid %s, State %c, Threads %d\n", name,
           yes(pid == getpid()), state, threads);

    readAll("/proc/self/stat");
    int statPid = 0, fields = 0;
    char comm[64] = "", statState = '?';
    /* The name is read up to the closing parenthesis, so it may contain blanks. */
    sscanf(text, "%d (%63[^)]) %c", &statPid, comm, &statState);
    for (const char* c = text; *c; ++c)
        fields += *c == ' ';
    printf("stat: pid %s, (%s) %c, at least 40 fields %s\n", yes(statPid == getpid()), comm,
           statState, yes(fields + 1 >= 40));

    int data = open("data.txt", O_CREAT | O_RDWR, 0644);
    DIR* dir = opendir("/proc/self/fd");
    /* Inherited descriptors vary with the caller: the listing must hold the standard ones and
     * the two opened here, and nothing that is not open. */
    int standard = 0, own = 0, allOpen = 1;
    struct dirent* entry;
    while (dir && (entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = atoi(entry->d_name);
        standard += fd <= 2;
        /* Reading the directory needs a descriptor too, and that one is listed as well; with
           data.txt, own should reach 2. */
        own += fd == data || fd == dirfd(dir);
        /* F_GETFD fails on a descriptor that is not open, which clears allOpen for good. */
        allOpen &= fcntl(fd, F_GETFD) >= 0;
    }
    printf("fd: standard %d, own %d, every entry open %s\n", standard, own, yes(allOpen));
    if (dir)
        closedir(dir);
    snprintf(expected, sizeof expected, "/proc/self/fd/%d", data);
    readLink(expected, link, sizeof link);
    snprintf(expected, sizeof expected, "%s/data.txt", cwd);
    printf("the data descriptor names data.txt in the working directory: %s\n",
           yes(strcmp(link, expected) == 0));
    close(data);
    unlink("data.txt");

    int length = readAll("/proc/self/cmdline");
    printf("cmdline:");
    int argument = 0;
    /* Arguments are separated by NULs, so each step is the string's length plus one: "a", "bc"
       fills 5 bytes and is visited at 0 and 2. An empty argument still counts. */
    for (int at = 0; at < length; at += (int)strlen(text + at) + 1, ++argument) {
        if (argument == 0)
            printf(" [argv0 %s]", yes(strcmp(text, argv[0]) == 0));
        else
            printf(" [%s]", text + at);
    }
    printf(" (%d of %d)\n", argument, argc);

    length = readAll("/proc/self/environ");
    int language = 0, caseName = 0;
    for (int at = 0; at < length; at += (int)strlen(text + at) + 1) {
        language |= strcmp(text + at, "LANG=C") == 0;
        caseName |= strncmp(text + at, "X86_CASE=", 9) == 0;
    }
    printf("environ: LANG=C %s, X86_CASE %s\n", yes(language), yes(caseName));

    int cpuinfo = readAll("/proc/cpuinfo");
    printf("cpuinfo: %s, first processor %s, vendor %s\n", yes(cpuinfo > 0),
           yes(strncmp(text, "processor\t: 0\n", 14) == 0),
           strstr(text, "vendor_id\t: heliart\n") ? "heliart" : "other");
    return 0;
}
