/* x87 loops whose rounds load single-precision constants from memory and make integers
 * floating (FILD), as numeric kernels do, faulting in the middle of a late round:
 *  - one of the constants lies on a page the program may not read (each constant in turn,
 *    and the pointer to them read again every round), so the fault is at that constant's load
 *    while the other constants and integers of the round are being made floating around it;
 *  - an integer division by zero between the floating operations of the round.
 * The handler prints the frame's x87 image (the sums kept on the stack, TOP, the tags) as it
 * was at the faulting instruction, and leaves the loop with siglongjmp; a run without a fault
 * prints the sums. Every value is exact in a double, so that doubles and 80-bit registers agree
 * bit for bit. */
#define _GNU_SOURCE
#include <math.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define ROUNDS 6000
#define LATE 5003
#define CONSTANTS 5

static const float constants[CONSTANTS] = {0.0625f, 0.5f, 3.0f, 1.25f, 1.0f};
/* Read again every round: the round's constants come from wherever it points. */
static const float *volatile table = constants;
static const float *armed;
static volatile int divisors[4] = {1, 2, 4, 8};
static volatile int zero;
static volatile int faultRound = -1, divideRound = -1;
static sigjmp_buf escape;

/* The registers in use, in stack order (an empty one's stale bits are not compared). */
static void printImage(const struct _libc_fpstate *fp)
{
    const unsigned top = (fp->sw >> 11) & 7;
    printf("  frame: top %u tag %04lx ZE %lu\n", top, fp->tag & 0xFFFF, (fp->sw >> 2) & 1);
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

static __attribute__((noinline)) void kernel(void)
{
    double products = 0.0, polynomial = 0.0, quotients = 0.0, roots = 0.0;
    long above = 0, shares = 0;
    for (int i = 0; i < ROUNDS; i++) {
        const float *c = i == faultRound ? armed : table;
        double x = (double)(i & 1023) * c[0];
        double y = (double)((i * 7) & 511) * c[1];
        products += x * y;
        double p = ((x * c[1] - c[2]) * x + c[3]) * x;
        polynomial += p;
        shares += 64 / (i == divideRound ? zero : divisors[i & 3]);
        quotients += (x * y + x) / (y + c[4]);
        double k = (double)(i & 4095);
        roots += sqrt(k * k);
        if (p > products)
            above++;
    }
    printf("  no fault: %.4f %.4f %.4f %.1f above %ld shares %ld\n", products, polynomial, quotients,
           roots, above, shares);
}

static void run(const char *what)
{
    printf("%s\n", what);
    if (sigsetjmp(escape, 1) == 0)
        kernel();
    /* The handler's own x87 state is what siglongjmp leaves: start afresh. */
    __asm__ volatile("fninit");
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGFPE, &action, 0);
    const long pageSize = sysconf(_SC_PAGESIZE);
    char *pages = mmap(0, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(pages + pageSize, pageSize, PROT_NONE) != 0) {
        perror("pages");
        return 1;
    }
    run("no fault");
    char what[64];
    for (int k = 0; k < CONSTANTS; ++k) {
        /* Constants 0 to k-1 at the end of the readable page, constant k the first word past it. */
        float *at = (float *)(pages + pageSize) - k;
        memcpy(at, constants, k * sizeof(float));
        armed = at;
        faultRound = LATE + k;
        snprintf(what, sizeof what, "constant %d unreadable in round %d", k, LATE + k);
        run(what);
    }
    faultRound = -1;
    divideRound = LATE;
    run("division by zero");
    return 0;
}
