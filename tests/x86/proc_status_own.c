/* The program's own /proc/self/status: its signal sets and its memory sizes are the program's
 * (a translator's own would show its handlers and its much larger memory), and an anonymous
 * mapping is no stack in its maps file. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

/* Sets up known signal dispositions and prints the masks read back from the status file, then
   takes the memory sizes before and after one mapping and checks the growth. field and statm open
   their file anew for each query, so the answers are current; the first sizes are the baseline and
   have to be read before mmap. Last, the mapping's start address finds its line in the maps file.
   caught does nothing, as being installed is enough to show up in the mask. */
static void caught(int signo) { (void)signo; }

/* The value of a status field (kB for the sizes, the hex set for the signals). */
static unsigned long long field(const char *name, int hex)
{
    char line[256];
    /* Stays 0 when the file or the field is missing, which prints like an empty set. */
    unsigned long long value = 0;
    size_t length = strlen(name);
    FILE *status = fopen("/proc/self/status", "r");
    /* The ':' has to follow the name directly, so a field whose name merely begins the same does
       not match. */
    while (status != NULL && fgets(line, sizeof line, status) != NULL)
        if (strncmp(line, name, length) == 0 && line[length] == ':')
            value = strtoull(line + length + 1, NULL, hex ? 16 : 10);
    if (status != NULL)
        fclose(status);
    return value;
}

/* The statm line's size and resident pages. */
static void statm(unsigned long *size, unsigned long *resident)
{
    FILE *file = fopen("/proc/self/statm", "r");
    *size = *resident = 0;
    if (file != NULL) {
        if (fscanf(file, "%lu %lu", size, resident) != 2)
            *size = *resident = 0;
        fclose(file);
    }
}

int main(void)
{
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    /* Signal n is bit n - 1 of the set: SIGUSR1 (10) gives 0x200 and 40 gives 0x8000000000, so
       SigBlk prints 0000008000000200. */
    sigaddset(&blocked, 40);
    sigprocmask(SIG_BLOCK, &blocked, NULL);
    signal(SIGUSR2, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, caught);
    signal(SIGALRM, caught);
    printf("SigBlk %016llx\n", field("SigBlk", 1));
    printf("SigIgn %016llx\n", field("SigIgn", 1));
    printf("SigCgt %016llx\n", field("SigCgt", 1));

    const unsigned long long size = field("VmSize", 0), resident = field("VmRSS", 0);
    unsigned long pages, residentPages;
    statm(&pages, &residentPages);
    /* 8192 pages of 4 KiB are 32 MiB, the same limit as the 32 * 1024 kB on the next check. */
    printf("statm: a small program is small: %s\n", pages < 8192 ? "yes" : "no");
    printf("a small program is small: %s\n", size < 32 * 1024 ? "yes" : "no");
    /* Touching just half keeps the two measures apart: the size must grow by 49152 kB (12288
       pages), the resident size by at least 24576 kB (6144 pages). The size checks allow 4 MiB of
       other growth. */
    const size_t mapped = 48 << 20, touched = 24 << 20;
    char *memory = mmap(NULL, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memset(memory, 1, touched);
    const unsigned long long grownSize = field("VmSize", 0), grownResident = field("VmRSS", 0);
    printf("the size grows by the mapping: %s\n",
           grownSize >= size + mapped / 1024 && grownSize < size + mapped / 1024 + 4096 ? "yes"
                                                                                        : "no");
    printf("the resident size grows by what was touched: %s\n",
           grownResident >= resident + touched / 1024 ? "yes" : "no");
    unsigned long grownPages, grownResidentPages;
    statm(&grownPages, &grownResidentPages);
    printf("statm: the size grows by the mapping, the resident size by what was touched: %s\n",
           grownPages >= pages + mapped / 4096 && grownPages < pages + mapped / 4096 + 1024 &&
                   grownResidentPages >= residentPages + touched / 4096
               ? "yes"
               : "no");
    printf("the data size holds the mapping: %s\n",
           field("VmData", 0) >= mapped / 1024 ? "yes" : "no");
    char line[256], start[16];
    /* A maps line begins with the start address in at least eight hex digits and a '-', so this
       prefix picks the line that starts exactly at the mapping. */
    snprintf(start, sizeof start, "%08lx-", (unsigned long)memory);
    FILE *maps = fopen("/proc/self/maps", "r");
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL)
        if (strncmp(line, start, strlen(start)) == 0)
            printf("the mapping's line names it the stack: %s\n",
                   strstr(line, "[stack]") != NULL ? "yes" : "no");
    return 0;
}
