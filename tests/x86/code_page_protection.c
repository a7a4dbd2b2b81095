/* The program's own page protection stays what it sees after the translator changed host
 * protection for its own needs: code pages write-protected once translated, and opened again
 * when a partition is deactivated, trimmed or opened for code writes. A page the program made
 * read-only (or inaccessible) must fault on a write (or read) with SIGSEGV SEGV_ACCERR at the
 * address, whatever happened to the code around it. Each case prints what the access did. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define PAGE 4096

typedef int (*Function)(int);

static sigjmp_buf back;
static volatile uintptr_t faultAddress;
static volatile int faultCode;

static void segv(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    faultAddress = (uintptr_t)info->si_addr;
    faultCode = info->si_code;
    siglongjmp(back, 1);
}

/* mov eax, [esp+4]; add eax, IMM; ret */
static void plantAdder(unsigned char* at, int imm)
{
    static const unsigned char head[] = {0x8b, 0x44, 0x24, 0x04, 0x05};
    memcpy(at, head, sizeof head);
    memcpy(at + sizeof head, &imm, 4);
    at[sizeof head + 4] = 0xc3;
}

static int runHot(unsigned char* code)
{
    int sum = 0;
    for (int i = 0; i < 3000; ++i)
        sum += ((Function)code)(1);
    return sum;
}

/* A write (or a read) of one byte at `at`, reported. */
static void probe(const char* what, volatile unsigned char* at, int write)
{
    faultAddress = 0;
    faultCode = 0;
    if (sigsetjmp(back, 1) == 0) {
        if (write)
            *at = 0x90;
        else
            (void)*at;
        printf("  %s: done\n", what);
        return;
    }
    printf("  %s: SIGSEGV code %d at the address %s\n", what, faultCode,
           faultAddress == (uintptr_t)at ? "yes" : "no");
}

static unsigned char* mapCode(int pages)
{
    unsigned char* m = mmap(NULL, pages * PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    for (int p = 0; p < pages; ++p)
        plantAdder(m + p * PAGE, p + 1);
    return m;
}

/* Code written again and again in page 0 while it runs: the code manager opens the range for
 * the writes (a volatile partition); page 1 was made read-only and must stay so. */
static void rewrittenNeighbour(void)
{
    unsigned char* m = mapCode(3);
    printf("rewritten neighbour: %d %d\n", runHot(m), runHot(m + PAGE));
    mprotect(m + PAGE, PAGE, PROT_READ | PROT_EXEC);
    mprotect(m + 2 * PAGE, PAGE, PROT_NONE);
    int sum = 0;
    for (int round = 0; round < 40; ++round) {
        plantAdder(m, round);
        sum += runHot(m) + runHot(m + PAGE);
    }
    printf("  sum %d\n", sum);
    probe("write to read-only code", m + PAGE + 8, 1);
    probe("read of inaccessible page", m + 2 * PAGE + 8, 0);
    /* A piece cut off the mapping trims the partition around it. */
    munmap(m, PAGE);
    probe("write after the trim", m + PAGE + 8, 1);
    probe("read after the trim", m + 2 * PAGE + 8, 0);
    printf("  code still runs: %d\n", runHot(m + PAGE));
    munmap(m + PAGE, 2 * PAGE);
}

/* The program's own text, once translated, after a code write elsewhere in a writable copy. */
static int textTarget(int x)
{
    return x * 3 + 1;
}

static void ownText(void)
{
    int sum = 0;
    for (int i = 0; i < 3000; ++i)
        sum += textTarget(i & 7);
    printf("own text: %d\n", sum);
    probe("write to own text", (volatile unsigned char*)(uintptr_t)textTarget, 1);
    /* Text opened for writing, changed, and made read-only again. */
    uintptr_t page = (uintptr_t)textTarget & ~(uintptr_t)(PAGE - 1);
    mprotect((void*)page, PAGE, PROT_READ | PROT_WRITE | PROT_EXEC);
    unsigned char saved = *(volatile unsigned char*)(uintptr_t)textTarget;
    *(volatile unsigned char*)(uintptr_t)textTarget = saved;
    for (int i = 0; i < 3000; ++i)
        sum += textTarget(i & 7);
    mprotect((void*)page, PAGE, PROT_READ | PROT_EXEC);
    for (int i = 0; i < 3000; ++i)
        sum += textTarget(i & 7);
    printf("  sum %d\n", sum);
    probe("write to own text made read-only again", (volatile unsigned char*)(uintptr_t)textTarget,
          1);
    /* Text the program never made writable, far from that page. */
    probe("write to other text", (volatile unsigned char*)(uintptr_t)qsort + 16, 1);
}

int main(void)
{
    struct sigaction action;
    setvbuf(stdout, NULL, _IONBF, 0);
    memset(&action, 0, sizeof action);
    action.sa_sigaction = segv;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);
    rewrittenNeighbour();
    ownText();
    return 0;
}
