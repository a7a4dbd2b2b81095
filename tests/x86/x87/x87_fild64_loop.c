/* x87 loops that make 64-bit integers floating (FILD m64) several times a round, as code that
 * converts long long to double does:
 *  - under each rounding control, integers beyond 2^53 whose double depends on the rounding
 *    (the stored double is the integer rounded once, by the control word), negative ones and
 *    the extremes, folded by their bits;
 *  - a late round whose integer lies on a page the program may not read, while the round's
 *    other integers are being made floating around it: the handler prints the frame's x87 image
 *    (the sums kept on the stack, TOP, the tags) as it was at the faulting instruction.
 * The sums on the stack stay exact in a double, so that doubles and 80-bit registers agree. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define ROUNDS 6000
#define LATE 5003
#define WIDE 8

static const long long wide[WIDE] = {
    9007199254740993LL,  -9007199254740993LL, 0x7fffffffffffffffLL, -0x7fffffffffffffffLL - 1,
    0x0123456789abcdefLL, -0x0fedcba987654321LL, 18014398509481987LL, -3,
};
static const long long small[4] = {5, -7, 1000003, -65536};
/* Read again every round: the round's integers come from wherever it points. */
static const long long *volatile table = small;
static const long long *armed;
static volatile int faultRound = -1;
static sigjmp_buf escape;

static void printImage(const struct _libc_fpstate *fp)
{
    const unsigned top = (fp->sw >> 11) & 7;
    printf("  frame: top %u tag %04lx\n", top, fp->tag & 0xFFFF);
    for (unsigned i = 0; i < 8; ++i) {
        if (((fp->tag >> (2 * ((top + i) & 7))) & 3) == 3)
            continue;
        printf("  st%u %04x %04x%04x%04x%04x\n", i, fp->_st[i].exponent, fp->_st[i].significand[3],
               fp->_st[i].significand[2], fp->_st[i].significand[1], fp->_st[i].significand[0]);
    }
}

static void onFault(int sig, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    (void)info;
    printf("  signal %d\n", sig);
    printImage(uc->uc_mcontext.fpregs);
    siglongjmp(escape, 1);
}

static uint32_t fold(uint32_t sum, double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    sum = (sum ^ (uint32_t)bits) * 16777619u;
    return (sum ^ (uint32_t)(bits >> 32)) * 16777619u;
}

/* Every round converts four small integers into sums kept on the stack and, every eighth
 * round, one wide integer whose double is folded. */
static __attribute__((noinline)) void kernel(void)
{
    double a = 0.0, b = 0.0, c = 0.0;
    uint32_t sum = 2166136261u;
    long negative = 0;
    for (int i = 0; i < ROUNDS; i++) {
        const long long *s = i == faultRound ? armed : table;
        long long k = i & 255;
        a += (double)s[0] * (double)k;
        b += (double)s[1] + (double)(k << 20);
        c += (double)s[2] - (double)s[3];
        if ((i & 7) == 0) {
            double w = (double)wide[(i >> 3) & (WIDE - 1)];
            sum = fold(sum, w);
            if (w < 0)
                negative++;
        }
    }
    printf("  no fault: %.1f %.1f %.1f fold %08x negative %ld\n", a, b, c, sum, negative);
}

static void run(const char *what)
{
    printf("%s\n", what);
    if (sigsetjmp(escape, 1) == 0)
        kernel();
    __asm__ volatile("fninit");
}

static void setRounding(unsigned rc)
{
    unsigned short cw = (unsigned short)(0x37f | (rc << 10));
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    static const char *const names[4] = {"nearest", "down", "up", "toward zero"};
    char what[64];
    for (unsigned rc = 0; rc < 4; ++rc) {
        snprintf(what, sizeof what, "rounding %s", names[rc]);
        printf("%s\n", what);
        setRounding(rc);
        kernel();
        __asm__ volatile("fninit");
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    char *pages = mmap(0, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(pages + pageSize, pageSize, PROT_NONE) != 0) {
        perror("pages");
        return 1;
    }
    for (int k = 0; k < 4; ++k) {
        /* Integers 0 to k-1 at the end of the readable page, integer k the first past it. */
        long long *at = (long long *)(pages + pageSize) - k;
        memcpy(at, small, k * sizeof(long long));
        armed = at;
        faultRound = LATE + k;
        snprintf(what, sizeof what, "integer %d unreadable in round %d", k, LATE + k);
        run(what);
    }
    return 0;
}
