/* One-block loops whose counter is a sum (j += step) compared against a bound and branched back
 * on, the bound in a register or an immediate, signed (jle, jl, jge and jg with the operands
 * swapped) and unsigned (jb, jbe), and jne; counters, steps and bounds near 0, 0x7fffffff,
 * 0x80000000 and 0xffffffff, so that the sum passes 2^31 and 2^32 on the way. Then the
 * sieve's loop (a byte store indexed by the counter) running into a page it may not touch,
 * whose handler reads the registers from its frame and opens the page; and the same loops
 * under a timer whose handler checks the registers in its frame and ends the loop by moving
 * the bound there. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/ucontext.h>
#include <unistd.h>

struct Result {
    uint32_t j, rounds;
};

/* A run of one loop: from `start` by `step` to `bound`, then the counter and rounds it ended
 * with, and whether the counter is then below the bound unsigned (a compare of whole registers
 * in the block after the loop). */
struct Row {
    uint32_t start, step, bound, j, rounds, below;
};

/* Each round adds one to table[j & 0xff] (the counter an index, as in a sieve). */
unsigned char table[256];
struct Row* cursor;
uint32_t left;

/* The rows from `cursor` on, `left` of them, each through the loop `body` (%eax the counter,
 * %ecx the step, %edi the bound, %esi the rounds) in one piece of code, so that the rows after
 * the first enter the loop from the group block the first ones made. The loop's block is entered
 * past a branch that is never taken (the stack is aligned, which the translator cannot know), so
 * that its own first compare sees the counter as the row gives it; the compare after the loop
 * leaves the loop's flags unread. */
#define LOOP(name, body)                                                                          \
    static void name(struct Row* rows, uint32_t count)                                            \
    {                                                                                             \
        cursor = rows;                                                                            \
        left = count;                                                                             \
        __asm__ volatile("2:\n\t"                                                                 \
                         "movl cursor, %%edx\n\t"                                                 \
                         "movl (%%edx), %%eax\n\t"                                                \
                         "movl 4(%%edx), %%ecx\n\t"                                               \
                         "movl 8(%%edx), %%edi\n\t"                                               \
                         "xorl %%esi, %%esi\n\t"                                                  \
                         "movl $table, %%edx\n\t"                                                 \
                         "testl $3, %%esp\n\t"                                                    \
                         "jne 9f\n"                                                               \
                         "1:\n\t"                                                                 \
                         "incl %%esi\n\t"                                                         \
                         "movl %%eax, %%ebx\n\t"                                                  \
                         "andl $0xff, %%ebx\n\t"                                                  \
                         "incb (%%edx,%%ebx)\n\t" body "\n\t"                                     \
                         "xorl %%ebx, %%ebx\n\t"                                                  \
                         "cmpl %%edi, %%eax\n\t"                                                  \
                         "setb %%bl\n\t"                                                          \
                         "movl cursor, %%edx\n\t"                                                 \
                         "movl %%eax, 12(%%edx)\n\t"                                              \
                         "movl %%esi, 16(%%edx)\n\t"                                              \
                         "movl %%ebx, 20(%%edx)\n\t"                                              \
                         "addl $24, cursor\n\t"                                                   \
                         "decl left\n\t"                                                          \
                         "jne 2b\n\t"                                                             \
                         "jmp 8f\n"                                                               \
                         "9:\n\t"                                                                 \
                         "ud2\n"                                                                  \
                         "8:"                                                                     \
                         :                                                                        \
                         :                                                                        \
                         : "eax", "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");             \
    }

LOOP(loopJle, "addl %%ecx, %%eax\n\tcmpl %%edi, %%eax\n\tjle 1b")
LOOP(loopJl, "addl %%ecx, %%eax\n\tcmpl %%edi, %%eax\n\tjl 1b")
LOOP(loopJgeSwapped, "addl %%ecx, %%eax\n\tcmpl %%eax, %%edi\n\tjge 1b")
LOOP(loopJgSwapped, "addl %%ecx, %%eax\n\tcmpl %%eax, %%edi\n\tjg 1b")
LOOP(loopJb, "addl %%ecx, %%eax\n\tcmpl %%edi, %%eax\n\tjb 1b")
LOOP(loopJbe, "addl %%ecx, %%eax\n\tcmpl %%edi, %%eax\n\tjbe 1b")
LOOP(loopJne, "addl %%ecx, %%eax\n\tcmpl %%edi, %%eax\n\tjne 1b")
LOOP(loopJleImm7ff0, "addl %%ecx, %%eax\n\tcmpl $0x7ff0, %%eax\n\tjle 1b")
LOOP(loopJlImmMinus20, "addl %%ecx, %%eax\n\tcmpl $-20, %%eax\n\tjl 1b")
LOOP(loopJbImmFff0, "addl %%ecx, %%eax\n\tcmpl $0xfff0, %%eax\n\tjb 1b")
LOOP(loopJbeImm7fff, "addl %%ecx, %%eax\n\tcmpl $0x7fff, %%eax\n\tjbe 1b")
LOOP(loopJleImm7ffffff0, "addl %%ecx, %%eax\n\tcmpl $0x7ffffff0, %%eax\n\tjle 1b")
LOOP(loopAddImmJle, "addl $0x40000001, %%eax\n\tcmpl %%edi, %%eax\n\tjle 1b")
LOOP(loopAddImmJb, "addl $7, %%eax\n\tcmpl %%edi, %%eax\n\tjb 1b")
LOOP(loopSubImmJge, "subl $3, %%eax\n\tcmpl %%edi, %%eax\n\tjge 1b")

typedef void (*Loop)(struct Row*, uint32_t);
static const struct {
    const char* name;
    Loop loop;
} kLoops[] = {
    {"jle", loopJle},
    {"jl", loopJl},
    {"jge swapped", loopJgeSwapped},
    {"jg swapped", loopJgSwapped},
    {"jb", loopJb},
    {"jbe", loopJbe},
    {"jne", loopJne},
    {"jle $0x7ff0", loopJleImm7ff0},
    {"jl $-20", loopJlImmMinus20},
    {"jb $0xfff0", loopJbImmFff0},
    {"jbe $0x7fff", loopJbeImm7fff},
    {"jle $0x7ffffff0", loopJleImm7ffffff0},
    {"add $0x40000001, jle", loopAddImmJle},
    {"add $7, jb", loopAddImmJb},
    {"sub $3, jge", loopSubImmJge},
};
enum { kLoopCount = sizeof kLoops / sizeof kLoops[0] };

/* Counter, step, bound, and the loops (bit k for kLoops[k]) that end within a few thousand
 * rounds from there. */
static const struct {
    uint32_t start, step, bound, loops;
} kRows[] = {
#include "bounded_loop_sums.rows"
};
enum { kRowCount = sizeof kRows / sizeof kRows[0] };

/* About 200 rounds of each loop, from well inside its range. */
static const uint32_t kWarm[kLoopCount][3] = {
    {0, 1, 200},          {0, 1, 200},          {0, 1, 200},
    {0, 1, 200},          {0, 1, 200},          {0, 1, 200},
    {0, 1, 200},          {0x7ff0 - 200, 1, 0}, {0xffffff24u, 1, 0},
    {0xfff0 - 200, 1, 0}, {0x7fff - 200, 1, 0}, {0x7ffffff0 - 200, 1, 0},
    {0, 0, 0x40000003},   {0, 0, 1400},         {600, 0, 0},
};

static void tableOfLoops(void)
{
    static struct Row rows[kRowCount + 400];
    for (unsigned k = 0; k < kLoopCount; ++k) {
        /* Hot first, then the table's rows in the same run. */
        unsigned n = 0;
        for (; n < 400; ++n) {
            struct Row warm = {kWarm[k][0], kWarm[k][1], kWarm[k][2], 0, 0, 0};
            rows[n] = warm;
        }
        for (unsigned i = 0; i < kRowCount; ++i)
            if ((kRows[i].loops >> k) & 1) {
                struct Row row = {kRows[i].start, kRows[i].step, kRows[i].bound, 0, 0, 0};
                rows[n++] = row;
            }
        kLoops[k].loop(rows, n);
        for (unsigned i = 0; i < n; ++i)
            if (i >= 398)
                printf("%s from %08x by %08x to %08x: j %08x after %u, below %u\n",
                       kLoops[k].name, rows[i].start, rows[i].step, rows[i].bound, rows[i].j,
                       rows[i].rounds, rows[i].below);
    }
    uint32_t check = 0;
    for (unsigned i = 0; i < sizeof table; ++i)
        check = check * 31 + table[i];
    printf("table %08x\n", check);
}

/* ---- the sieve's loop into a closed page ---- */

static unsigned char* pages;
static long pageSize;
static volatile uint32_t faultEax, faultEcx, faultEdi, faultOffset, faults;

static void onFault(int signo, siginfo_t* info, void* context)
{
    ucontext_t* u = context;
    (void)signo;
    faultEax = u->uc_mcontext.gregs[REG_EAX];
    faultEcx = u->uc_mcontext.gregs[REG_ECX];
    faultEdi = u->uc_mcontext.gregs[REG_EDI];
    faultOffset = (uint32_t)((unsigned char*)info->si_addr - pages);
    ++faults;
    mprotect(pages + pageSize, pageSize, PROT_READ | PROT_WRITE);
}

static struct Result markSigned(uint32_t j, uint32_t step, uint32_t bound)
{
    __asm__ volatile("1:\n\t"
                     "movb $1, (%%edx,%%eax)\n\t"
                     "addl %%ecx, %%eax\n\t"
                     "cmpl %%edi, %%eax\n\t"
                     "jle 1b\n\t"
                     "cmpl $0, %%eax"
                     : "+a"(j)
                     : "c"(step), "D"(bound), "d"(pages)
                     : "cc", "memory");
    struct Result r = {j, 0};
    return r;
}

static struct Result markUnsigned(uint32_t j, uint32_t step, uint32_t bound)
{
    __asm__ volatile("1:\n\t"
                     "movb $1, (%%edx,%%eax)\n\t"
                     "addl %%ecx, %%eax\n\t"
                     "cmpl %%edi, %%eax\n\t"
                     "jb 1b\n\t"
                     "cmpl $0, %%eax"
                     : "+a"(j)
                     : "c"(step), "D"(bound), "d"(pages)
                     : "cc", "memory");
    struct Result r = {j, 0};
    return r;
}

static void marksIntoClosedPage(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, NULL);
    pageSize = sysconf(_SC_PAGESIZE);
    pages = mmap(NULL, 3 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return;
    static const uint32_t steps[] = {1, 3, 7, 100, 1000, 4095};
    for (unsigned round = 0; round < 40; ++round)
        for (unsigned s = 0; s < sizeof steps / sizeof steps[0]; ++s) {
            memset(pages, 0, pageSize);
            mprotect(pages + pageSize, pageSize, PROT_NONE);
            faults = 0;
            const uint32_t bound = 3 * (uint32_t)pageSize - 1;
            struct Result r = (round & 1) ? markUnsigned(s, steps[s], bound)
                                          : markSigned(s, steps[s], bound);
            unsigned marked = 0;
            for (long i = 0; i < 3 * pageSize; ++i)
                marked += pages[i];
            if (round < 2 || round == 39)
                printf("%s marks by %u: j %08x, %u marked, %u fault at +%x with eax %08x ecx "
                       "%08x edi %08x\n",
                       (round & 1) ? "unsigned" : "signed", steps[s], r.j, marked, faults,
                       faultOffset, faultEax, faultEcx, faultEdi);
        }
    munmap(pages, 3 * pageSize);
    signal(SIGSEGV, SIG_DFL);
}

/* ---- a timer inside the loops ---- */

static volatile uint32_t ticks, badFrames, ended, endAfter, stepNow, boundNow, signedNow;

static void onTick(int signo, siginfo_t* info, void* context)
{
    ucontext_t* u = context;
    (void)signo;
    (void)info;
    const uint32_t eax = u->uc_mcontext.gregs[REG_EAX];
    const uint32_t ecx = u->uc_mcontext.gregs[REG_ECX];
    const uint32_t edi = u->uc_mcontext.gregs[REG_EDI];
    const uint32_t esi = u->uc_mcontext.gregs[REG_ESI];
    const uint32_t eip = u->uc_mcontext.gregs[REG_EIP];
    extern const char tickSignedStart[], tickSignedEnd[], tickUnsignedStart[], tickUnsignedEnd[];
    const int inSigned = eip >= (uint32_t)tickSignedStart && eip < (uint32_t)tickSignedEnd;
    const int inUnsigned = eip >= (uint32_t)tickUnsignedStart && eip < (uint32_t)tickUnsignedEnd;
    if (!inSigned && !inUnsigned)
        return;
    ++ticks;
    /* Inside the loop the counter is a multiple of the step (j from 0), one step ahead of the
       rounds at most, within the bound, and the step and bound are as set. */
    const uint32_t rounds = eax / stepNow;
    if (ecx != stepNow || (!ended && edi != boundNow) || eax % stepNow != 0 ||
        (rounds != esi && rounds != esi - 1))
        ++badFrames;
    if (ticks >= endAfter && !ended) {
        /* The bound moves below the counter: the loop ends at its next compare. */
        u->uc_mcontext.gregs[REG_EDI] = signedNow ? 0x80000000u : 0;
        ended = 1;
    }
}

static void ticksInsideLoops(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onTick;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGALRM, &sa, NULL);
    struct itimerval every = {{0, 2000}, {0, 2000}};
    setitimer(ITIMER_REAL, &every, NULL);
    for (unsigned kind = 0; kind < 4; ++kind) {
        ticks = badFrames = ended = 0;
        endAfter = 5;
        stepNow = (kind & 2) ? 3 : 1;
        signedNow = !(kind & 1);
        boundNow = signedNow ? 0x7ffffff0u : 0xfffffff0u;
        uint32_t j = 0, rounds = 0, index;
        if (signedNow)
            __asm__ volatile(".globl tickSignedStart\n"
                             "tickSignedStart:\n\t"
                             "incl %%esi\n\t"
                             "movl %%eax, %%ebx\n\t"
                             "andl $0xff, %%ebx\n\t"
                             "incb (%%edx,%%ebx)\n\t"
                             "addl %%ecx, %%eax\n\t"
                             "cmpl %%edi, %%eax\n\t"
                             "jle tickSignedStart\n"
                             ".globl tickSignedEnd\n"
                             "tickSignedEnd:\n\t"
                             "cmpl $0, %%esi"
                             : "+a"(j), "+S"(rounds), "=&b"(index)
                             : "c"(stepNow), "D"(boundNow), "d"(table)
                             : "cc", "memory");
        else
            __asm__ volatile(".globl tickUnsignedStart\n"
                             "tickUnsignedStart:\n\t"
                             "incl %%esi\n\t"
                             "movl %%eax, %%ebx\n\t"
                             "andl $0xff, %%ebx\n\t"
                             "incb (%%edx,%%ebx)\n\t"
                             "addl %%ecx, %%eax\n\t"
                             "cmpl %%edi, %%eax\n\t"
                             "jb tickUnsignedStart\n"
                             ".globl tickUnsignedEnd\n"
                             "tickUnsignedEnd:\n\t"
                             "cmpl $0, %%esi"
                             : "+a"(j), "+S"(rounds), "=&b"(index)
                             : "c"(stepNow), "D"(boundNow), "d"(table)
                             : "cc", "memory");
        printf("%s timer loop by %u: ended by the handler %u, frames out of line %u, counter "
               "%s, rounds %s\n",
               signedNow ? "signed" : "unsigned", stepNow, ended, badFrames,
               j % stepNow == 0 && j < boundNow ? "whole" : "broken",
               rounds == j / stepNow ? "agree" : "disagree");
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
}

int main(void)
{
    tableOfLoops();
    marksIntoClosedPage();
    ticksInsideLoops();
    return 0;
}
