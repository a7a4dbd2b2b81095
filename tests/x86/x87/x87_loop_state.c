/* x87 state that hot loops leave behind. Each loop keeps sums on the x87 stack across its
 * blocks, so that translated, it runs as one group of blocks:
 *  - ordered compares (FCOM with FNSTSW, FCOMI, FCOMIP, FICOM, FTST) of a NaN in one late round
 *    raise IE, which FNSTSW reads after the loop; unordered ones (FUCOM, FUCOMI) do not, and
 *    FNCLEX in a later round clears it;
 *  - a fault inside the loop's body (a load from a page it may not read, an integer division
 *    by zero) finds the sums and the flags (IE of a compare, ZE of a division just before) in
 *    the signal frame's x87 image as they were at the faulting instruction; the handler leaves
 *    the loop with siglongjmp.
 * Every value is exact in a double, so that doubles and 80-bit registers agree bit for bit. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define ROUNDS 6000
#define LATE 5000

static volatile double steps[8] = {1.0, 2.0, 0.5, 4.0, 1.5, 3.0, 0.25, 2.5};
static volatile int divisors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static volatile double nanValue;

static unsigned short statusWord(void)
{
    unsigned short sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

static void clearFlags(void) { __asm__ volatile("fnclex"); }

/* One compare of x with y by each form; the answer is 1 when x is below y (0 unordered). */
static int compareBy(int form, double x, double y)
{
    unsigned short sw;
    unsigned char below;
    int word = (int)y;
    switch (form) {
    case 0: /* FCOM m64, FNSTSW */
        __asm__ volatile("fldl %1\n\tfcoml %2\n\tfnstsw %0\n\tfstp %%st(0)" : "=a"(sw) : "m"(x), "m"(y));
        return (sw & 0x4500) == 0x0100;
    case 1: /* FCOMI */
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfcomi %%st(1), %%st\n\tsetb %0\n\tfstp %%st(0)\n\tfstp %%st(0)"
                         : "=q"(below) : "m"(x), "m"(y) : "cc");
        return below && x == x && y == y;
    case 2: /* FCOMIP */
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfcomip %%st(1), %%st\n\tsetb %0\n\tfstp %%st(0)"
                         : "=q"(below) : "m"(x), "m"(y) : "cc");
        return below && x == x && y == y;
    case 3: /* FICOM m32 */
        __asm__ volatile("fldl %1\n\tficoml %2\n\tfnstsw %0\n\tfstp %%st(0)" : "=a"(sw) : "m"(x), "m"(word));
        return (sw & 0x4500) == 0x0100;
    case 4: /* FTST: x below zero */
        __asm__ volatile("fldl %1\n\tftst\n\tfnstsw %0\n\tfstp %%st(0)" : "=a"(sw) : "m"(x));
        return (sw & 0x4500) == 0x0100;
    case 5: /* FUCOM */
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfucom %%st(1)\n\tfnstsw %0\n\tfstp %%st(0)\n\tfstp %%st(0)"
                         : "=a"(sw) : "m"(x), "m"(y));
        return (sw & 0x4500) == 0x0100;
    default: /* FUCOMI */
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfucomi %%st(1), %%st\n\tsetb %0\n\tfstp %%st(0)\n\tfstp %%st(0)"
                         : "=q"(below) : "m"(x), "m"(y) : "cc");
        return below && x == x && y == y;
    }
}

static const char *const formNames[] = {"fcom", "fcomi", "fcomip", "ficom", "ftst", "fucom", "fucomi"};

/* Sums on the stack, one compare a round; a NaN in round LATE, and FNCLEX in round clearAt. */
static void compareLoop(int form, int clearAt)
{
    double sum = 0.0, product = 0.0;
    int below = 0;
    clearFlags();
    for (int i = 0; i < ROUNDS; ++i) {
        double x = steps[i & 7] * (double)(i & 15);
        if (i == LATE)
            x = nanValue;
        if (i == clearAt)
            clearFlags();
        sum += x * 0.5;
        product = steps[(i + 3) & 7] * 3.0 - 1.0;
        below += compareBy(form, x, product);
    }
    unsigned short sw = statusWord();
    printf("%-6s clear %4d: below %d, IE %d, sum %s, product %g\n", formNames[form], clearAt,
           below, sw & 1, sum == sum ? "number" : "NaN", product);
}

static sigjmp_buf escape;

/* The registers in use, in stack order (an empty one's stale bits are not compared). */
static void printImage(const char *what, const struct _libc_fpstate *fp)
{
    const unsigned top = (fp->sw >> 11) & 7;
    printf("%s: cw %04lx IE %lu ZE %lu top %u tag %04lx\n", what, fp->cw & 0xFFFF, fp->sw & 1,
           (fp->sw >> 2) & 1, top, fp->tag & 0xFFFF);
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
    printf("signal %d\n", sig);
    printImage("frame", uc->uc_mcontext.fpregs);
    siglongjmp(escape, 1);
}

static volatile int zero;
static volatile double zeroD, sinkD;

/* Three sums live on the stack from round to round; round LATE compares a NaN (IE) and then
 * loads from `page` (mode 0) or divides by zero (mode 1), inside the loop's body. */
static __attribute__((noinline)) void sumLoop(int mode, volatile double *page)
{
    double a = 0.0, b = 1.0, c = 2.0;
    int quotient = 0;
    for (int i = 0; i < ROUNDS; ++i) {
        double x = steps[i & 7];
        a += x;
        b += x * x;
        c -= x * 0.25;
        if (i == LATE) {
            compareBy(0, nanValue, a);
            sinkD = 1.0 / zeroD;
        }
        volatile double *at = i == LATE && mode == 0 ? page : &steps[i & 7];
        int divisor = i == LATE && mode == 1 ? zero : divisors[i & 7];
        a += *at;
        quotient += 1000 / divisor;
    }
    printf("no fault: %f %f %f %d\n", a, b, c, quotient);
}

static void faultLoop(int mode, volatile double *page)
{
    clearFlags();
    if (sigsetjmp(escape, 1) == 0)
        sumLoop(mode, page);
    /* The handler's own x87 state is what siglongjmp leaves: start afresh. */
    __asm__ volatile("fninit");
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    unsigned long long nanBits = 0x7FF8000000000000ull;
    memcpy((void *)&nanValue, &nanBits, sizeof nanBits);
    for (int form = 0; form < 7; ++form) {
        compareLoop(form, -1);
        compareLoop(form, LATE + 500);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGFPE, &action, 0);
    long pageSize = sysconf(_SC_PAGESIZE);
    volatile double *page = mmap(0, pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    faultLoop(0, page);
    faultLoop(1, page);
    return 0;
}
