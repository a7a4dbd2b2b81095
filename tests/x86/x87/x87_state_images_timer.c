/* x87 instructions that change several pieces of state at once (FNSAVE and FRSTOR, FNSTENV and
 * FLDENV, FINIT, FLD and FSTP of 80-bit values) inside loops that keep values on the x87 stack,
 * while a 300 us timer signal keeps arriving. A signal comes before such an instruction or after
 * it, never in its middle: every round must print what it prints without the timer. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <ucontext.h>

static volatile double steps[8] = {1.0, 2.0, 0.5, 4.0, 1.5, 3.0, 0.25, 2.5};
static unsigned char image[108];
static volatile unsigned long ticks;

/* A signal at FRSTOR's own address comes before it: the x87 as FNSAVE left it, the control
 * word reset and every register empty (the loops run with another rounding control). */
extern const char frstorSite[];
static volatile unsigned long mixedFrames;

static void onTimer(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)info;
    const ucontext_t* uc = context;
    ++ticks;
    const struct _libc_fpstate* fp = uc->uc_mcontext.fpregs;
    if ((const char*)uc->uc_mcontext.gregs[REG_EIP] == frstorSite && fp != 0 &&
        ((fp->cw & 0xffff) != 0x037f || (fp->tag & 0xffff) != 0xffff))
        ++mixedFrames;
}

/* The loop keeps s, b and 0.5 on the stack across the instruction under test at every eighth
 * step (the asm names no register: the compiler's values stay where they are). */
#define LOOP(name, code)                                                                          \
    static void name(double* sum, double* half)                                                  \
    {                                                                                             \
        double s = 0.0, b = 1.0;                                                                  \
        for (int i = 0; i < 2000; i++) {                                                          \
            double x = steps[i & 7];                                                              \
            s += x;                                                                               \
            if ((i & 7) == 5)                                                                     \
                __asm__ volatile(code : "+m"(image));                                             \
            b += x * 0.5;                                                                         \
        }                                                                                         \
        *sum = s;                                                                                 \
        *half = b;                                                                                \
    }

LOOP(saveRestore, "fnsave %0\n\t.globl frstorSite\nfrstorSite:\n\tfrstor %0")
LOOP(environment, "fnstenv %0\n\tfldenv %0")
LOOP(restoreOnly, "fnsave %0\n\tfrstor %0\n\tfrstor %0")

/* FINIT empties the stack that two pushes filled: the 80-bit sum is loaded after it, onto the
 * register the pushes had used (each FLD m80 may move a double thread to 80-bit registers). */
static void initialise(double* sum, double* half)
{
    long double acc = 0.0L;
    double b = 1.0;
    for (int i = 0; i < 2000; i++) {
        double x = steps[i & 7];
        __asm__ volatile("fld1\n\tfldpi\n\tfinit\n\tfldt %0\n\tfaddl %1\n\tfstpt %0"
                         : "+m"(acc)
                         : "m"(x)
                         : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
        b += x * 0.5;
    }
    *sum = (double)acc;
    *half = b;
}

/* FLD and FSTP of 80-bit values on every step, with a double sum beside them. */
static void extended(double* sum, double* half)
{
    volatile long double cell = 0.0L;
    double s = 0.0;
    for (int i = 0; i < 2000; i++) {
        double x = steps[i & 7];
        s += x;
        cell = cell + (long double)x / 7.0L;
    }
    *sum = s;
    *half = (double)cell;
}

static const struct {
    const char* name;
    void (*run)(double*, double*);
} kCases[] = {
    {"fnsave+frstor", saveRestore},
    {"fnstenv+fldenv", environment},
    {"frstor twice", restoreOnly},
    {"finit", initialise},
    {"fld/fstp m80", extended},
};

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTimer;
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    sigaction(SIGALRM, &action, 0);
    struct itimerval timer = {{0, 300}, {0, 300}};
    setitimer(ITIMER_REAL, &timer, 0);
    /* Rounding toward zero: every sum is exact either way. */
    const unsigned short towardZero = 0x0f7f, nearest = 0x037f;
    for (unsigned c = 0; c < sizeof kCases / sizeof kCases[0]; c++) {
        for (int round = 0; round < 2; round++) {
            double sum, half;
            __asm__ volatile("fldcw %0" : : "m"(towardZero));
            kCases[c].run(&sum, &half);
            __asm__ volatile("fldcw %0" : : "m"(nearest));
            printf("%s round %d: %.6f %.6f\n", kCases[c].name, round, sum, half);
        }
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, 0);
    printf("signals %s, mixed x87 states at frstor %lu\n", ticks > 0 ? "seen" : "none", mixedFrames);
    return 0;
}
