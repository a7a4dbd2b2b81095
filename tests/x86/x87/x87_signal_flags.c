/* The x87 exception flags across a signal: the status word saved in the frame's x87 image
 * (both frame kinds) holds the flags raised before the signal, the handler starts with the
 * flags clear, and the status word the handler leaves in the image is the one the program
 * has after sigreturn. Once with a double division by zero, once with a long double one. */
#define _GNU_SOURCE
#include <fenv.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

static volatile double oneD = 1.0, zeroD = 0.0;
static volatile long double oneL = 1.0L, zeroL = 0.0L;
static volatile double sinkD;
static volatile long double sinkL;

static unsigned savedStatus, liveInHandler;

static unsigned liveStatus(void)
{
    unsigned short sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

/* The flags the handler leaves: overflow and precision instead of what was raised. */
static unsigned rewritten(unsigned sw)
{
    return (sw & ~0x3Fu) | 0x08u | 0x20u;
}

static void rtHandler(int sig, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    (void)sig;
    (void)info;
    liveInHandler = liveStatus();
    savedStatus = (unsigned)uc->uc_mcontext.fpregs->sw;
    uc->uc_mcontext.fpregs->sw = rewritten(uc->uc_mcontext.fpregs->sw);
}

/* The old frame: the i386 sigcontext follows the signal number on the stack (an argument
 * passed by value), its x87 image pointer in word 19. */
struct OldContext {
    unsigned words[20];
};

static void plainHandler(int sig, struct OldContext sc)
{
    struct _fpstate *fp = (struct _fpstate *)sc.words[19];
    (void)sig;
    liveInHandler = liveStatus();
    savedStatus = (unsigned)fp->sw;
    fp->sw = rewritten(fp->sw);
}

static void divide(int extended)
{
    if (extended)
        sinkL = oneL / zeroL;
    else
        sinkD = oneD / zeroD;
}

static void run(const char *name, int extended, int rt)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (rt) {
        action.sa_sigaction = rtHandler;
        action.sa_flags = SA_SIGINFO;
    } else {
        action.sa_handler = (void (*)(int))plainHandler;
    }
    sigaction(SIGUSR1, &action, NULL);
    feclearexcept(FE_ALL_EXCEPT);
    divide(extended);
    raise(SIGUSR1);
    printf("%-14s %-5s saved %02x in handler %02x after %02x\n", name, rt ? "rt" : "plain",
           savedStatus & 0x3F, liveInHandler & 0x3F, liveStatus() & 0x3F);
}

int main(void)
{
    int rt;
    setvbuf(stdout, NULL, _IONBF, 0);
    for (rt = 1; rt >= 0; --rt) {
        run("double 1/0", 0, rt);
        run("long double 1/0", 1, rt);
    }
    return 0;
}
