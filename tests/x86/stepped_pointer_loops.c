/* A loop that reads through a pointer and steps it by a register, as a matrix column walk does,
 * run hot first, then with strides that take the x86 pointer past 4 GB so that it wraps:
 * - every other round, onto mapped pages, for forty rounds (the loads and the pointer at the
 *   end are printed), also with a store next to the pointer and a step of twice the stride;
 * - onto a page no one maps: the handler is given the wrapped address, and the pointer in its
 *   frame is that 32-bit value;
 * - just before a second pointer faults: the frame holds the stepped pointer, wrapped;
 * and a timer signal that arrives during long runs of the loop, whose handler checks the
 * pointer in its frame against the rounds left. Few wraps in all: each one past 4 GB is a
 * fault of the translator's own, and many of them would make it give up leaving sums uncropped.
 * Usage: stepped_pointer_loops [TIMED_RUNS] */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>

#define LOW 0x10000u       /* 64 KiB, read-write; 0x20000 above it is mapped by no one */
#define HIGH 0x80010000u   /* LOW + 2 GB: 64 KiB, read-write */
#define WRAPS_TO_NOTHING 0x80020000u /* one page; 2 GB past it lies 0x20000 */
#define SECOND 0x3F000u    /* the second pointer's page; the page after it is mapped by no one */
#define ROUNDS_TIMED 1000u

extern char walkLoopStart[], walkLoopEnd[];

/* sum of *p * *q over n rounds, p += stride and q += 4 each round; *end gets p's last value.
 * p is ECX, the stride ESI, q EBX, the count EDI (the handlers read them from their frames). */
__attribute__((noinline)) static uint32_t walk(uint32_t p, uint32_t stride, uint32_t q, uint32_t n,
                                               uint32_t* end)
{
    uint32_t sum = 0, value;
    __asm__ volatile(".globl walkLoopStart\n"
                     "walkLoopStart:\n\t"
                     "movl (%%ecx), %%edx\n\t"
                     "addl %%esi, %%ecx\n\t"
                     "imull (%%ebx), %%edx\n\t"
                     "addl $4, %%ebx\n\t"
                     "addl %%edx, %%eax\n\t"
                     "decl %%edi\n\t"
                     "jnz walkLoopStart\n"
                     ".globl walkLoopEnd\n"
                     "walkLoopEnd:"
                     : "+a"(sum), "=&d"(value), "+c"(p), "+b"(q), "+D"(n)
                     : "S"(stride)
                     : "cc", "memory");
    *end = p;
    return sum;
}

/* p[1] = p[0] + rounds left, over n rounds, p += 2 * stride: a store next to the pointer and a
 * scaled step. p is ECX, the stride ESI, the count EDI. */
__attribute__((noinline)) static uint32_t walkStoring(uint32_t p, uint32_t stride, uint32_t n)
{
    uint32_t value;
    __asm__ volatile("1:\n\t"
                     "movl (%%ecx), %%edx\n\t"
                     "addl %%edi, %%edx\n\t"
                     "movl %%edx, 4(%%ecx)\n\t"
                     "leal (%%ecx,%%esi,2), %%ecx\n\t"
                     "decl %%edi\n\t"
                     "jnz 1b"
                     : "=&d"(value), "+c"(p), "+D"(n)
                     : "S"(stride)
                     : "cc", "memory");
    return p;
}

/* A checksum of the first words of LOW and HIGH. */
static uint32_t pagesSum(void)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 0x400; ++i)
        sum = sum * 31 + ((uint32_t*)(uintptr_t)LOW)[i] + ((uint32_t*)(uintptr_t)HIGH)[i] * 7;
    return sum;
}

static sigjmp_buf back;
static volatile uint32_t faultAddress, frameEcx, frameEdi, frameInLoop;

static void onSegv(int sig, siginfo_t* info, void* uc)
{
    (void)sig;
    const greg_t* g = ((ucontext_t*)uc)->uc_mcontext.gregs;
    faultAddress = (uint32_t)(uintptr_t)info->si_addr;
    frameEcx = (uint32_t)g[REG_ECX];
    frameEdi = (uint32_t)g[REG_EDI];
    frameInLoop = (char*)g[REG_EIP] >= walkLoopStart && (char*)g[REG_EIP] < walkLoopEnd;
    siglongjmp(back, 1);
}

/* The timed runs' start: the pointer in a frame inside the loop is start + stride * rounds done,
 * the rounds done being those the count says or one more (the count steps after the pointer). */
static volatile uint32_t timedStart, timedStride, timedAlarms, badFrames;

static void onAlarm(int sig, siginfo_t* info, void* uc)
{
    (void)sig;
    (void)info;
    const greg_t* g = ((ucontext_t*)uc)->uc_mcontext.gregs;
    if ((char*)g[REG_EIP] < walkLoopStart || (char*)g[REG_EIP] >= walkLoopEnd)
        return;
    const uint32_t done = ROUNDS_TIMED - (uint32_t)g[REG_EDI];
    const uint32_t ecx = (uint32_t)g[REG_ECX];
    if (ecx != timedStart + timedStride * done && ecx != timedStart + timedStride * (done + 1))
        ++badFrames;
    ++timedAlarms;
}

static void mapAt(uint32_t address, uint32_t size)
{
    void* at = mmap((void*)(uintptr_t)address, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (at != (void*)(uintptr_t)address) {
        printf("cannot map %#x\n", address);
        exit(1);
    }
}

static void faultingWalk(const char* name, uint32_t p, uint32_t stride, uint32_t q, uint32_t n)
{
    uint32_t end = 0;
    faultAddress = frameEcx = frameEdi = frameInLoop = 0;
    if (sigsetjmp(back, 1) == 0) {
        uint32_t sum = walk(p, stride, q, n, &end);
        printf("%s: no fault, sum %#x end %#x\n", name, sum, end);
        return;
    }
    printf("%s: fault at %#x, ecx %#x, edi %u, in the loop %u\n", name, faultAddress, frameEcx,
           frameEdi, frameInLoop);
}

int main(int argc, char** argv)
{
    const unsigned timedRuns = argc > 1 ? (unsigned)atoi(argv[1]) : 3000;
    mapAt(LOW, 0x10000);
    mapAt(HIGH, 0x10000);
    mapAt(WRAPS_TO_NOTHING, 0x1000);
    mapAt(SECOND, 0x1000);
    for (uint32_t i = 0; i < 0x4000; ++i) {
        ((uint32_t*)(uintptr_t)LOW)[i] = i * 3 + 1;
        ((uint32_t*)(uintptr_t)HIGH)[i] = i * 5 + 7;
    }
    for (uint32_t i = 0; i < 0x400; ++i)
        ((uint32_t*)(uintptr_t)SECOND)[i] = i + 2;
    ((uint32_t*)(uintptr_t)WRAPS_TO_NOTHING)[0] = 11;

    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, NULL);

    /* Hot, the pointer well inside LOW. */
    uint32_t total = 0, end = 0;
    for (uint32_t run = 0; run < 400; ++run)
        total += walk(LOW + 4 * (run % 16), 8 + 4 * (run % 3), SECOND, 100, &end);
    printf("hot: sum %#x end %#x\n", total, end);

    /* LOW, HIGH + 8, LOW + 16 (wrapped), HIGH + 24, ... */
    total = walk(LOW, 0x80000008u, SECOND, 40, &end);
    printf("wrapping every other round: sum %#x end %#x\n", total, end);
    /* Stepped from the top of the space: the first step wraps at once. */
    total = walk(HIGH + 0x100, 0xFFFFFFFCu, SECOND, 4, &end);
    printf("stepping back: sum %#x end %#x\n", total, end);

    /* The same steps with a store next to the pointer and a scaled step, hot first. */
    for (uint32_t run = 0; run < 400; ++run)
        end = walkStoring(LOW + 0x2000 + 8 * (run % 16), 4 + 4 * (run % 3), 100);
    printf("storing, hot: end %#x pages %#x\n", end, pagesSum());
    end = walkStoring(LOW, 0x40000004u, 24);
    printf("storing, wrapping every other round: end %#x pages %#x\n", end, pagesSum());

    /* WRAPS_TO_NOTHING, then 0x20000: the wrapped access faults. */
    faultingWalk("wrapped onto nothing", WRAPS_TO_NOTHING, 0x80000000u, SECOND, 4);
    /* The second pointer is past its page, just after the first pointer stepped past 4 GB
     * (onto LOW + 8), and after a step that stays below (onto HIGH + 8). */
    faultingWalk("second pointer", HIGH + 8, 0x80000000u, SECOND + 0x1000, 4);
    faultingWalk("second pointer, no wrap", LOW + 8, 0x80000000u, SECOND + 0x1000, 4);

    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onAlarm;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGALRM, &sa, NULL);
    struct itimerval every = {{0, 500}, {0, 500}};
    setitimer(ITIMER_REAL, &every, NULL);
    timedStart = LOW;
    timedStride = 12;
    total = 0;
    for (unsigned run = 0; run < timedRuns; ++run)
        total += walk(LOW, 12, SECOND, ROUNDS_TIMED, &end);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, NULL);
    printf("timed: sum %#x end %#x, frames out of step %u\n", total, end, badFrames);
    return 0;
}
