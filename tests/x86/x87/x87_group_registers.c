/* x87 loops of several blocks each (branches inside the round) that keep four sums on the x87
 * stack from round to round, as translated group code keeps them in floating registers between
 * its blocks. In a late round, inside the loop's body:
 *  - a load from a page the program may not read, or an integer division by zero: the handler
 *    prints the frame's x87 image (TOP, tags, the registers in use) and leaves with siglongjmp;
 *  - a signal the loop sends itself with a system call: the handler prints the frame's image
 *    and returns, and the loop goes on to its end;
 *  - FNSAVE and FRSTOR of the state as it is then, printed after the loop (no FXSAVE: the
 *    translator's CPUID reports no FXSR, and the instruction is then an illegal one).
 * A timer signal keeps arriving meanwhile (unless the argument "quiet" is given); its handler
 * only counts, and no sum may change.
 * Every value is exact in a double, so that doubles and 80-bit registers agree bit for bit. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

#define ROUNDS 6000
#define LATE 5003

enum { kLoad, kDivide, kSignal, kFnsave, kNone };
static const char *const names[] = {"load", "divide", "signal", "fnsave", "none"};

static volatile double steps[8] = {1.0, 2.0, 0.5, 4.0, 1.5, 3.0, 0.25, 2.5};
static volatile int divisors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static volatile int zero;
static volatile unsigned long ticks;
static sigjmp_buf escape;
static unsigned char image[108];
static int pid, tid;

static void printRegister(unsigned i, const unsigned short *words)
{
    printf("  st%u %04x %04x%04x%04x%04x\n", i, words[4], words[3], words[2], words[1], words[0]);
}

/* The registers in use, in stack order (an empty one's stale bits are not compared). */
static void printFrame(const struct _libc_fpstate *fp)
{
    const unsigned top = (fp->sw >> 11) & 7;
    printf("  frame: top %u tag %04lx\n", top, fp->tag & 0xFFFF);
    for (unsigned i = 0; i < 8; ++i)
        if (((fp->tag >> (2 * ((top + i) & 7))) & 3) != 3)
            printRegister(i, (const unsigned short *)&fp->_st[i]);
}

static void onFault(int sig, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    (void)info;
    printf("  signal %d\n", sig);
    printFrame(uc->uc_mcontext.fpregs);
    if (sig != SIGUSR1)
        siglongjmp(escape, 1);
}

static void onTimer(int sig)
{
    (void)sig;
    ++ticks;
}

/* The signal sent with the loop's values on the stack: a system call of the round's own. */
static void sendSignal(void)
{
    int result;
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(SYS_tgkill), "b"(pid), "c"(tid), "d"(SIGUSR1) : "memory");
}

static __attribute__((noinline)) void kernel(int mode, volatile double *page)
{
    double a = 0.0, b = 1.0, c = 2.0, d = 0.5;
    long odd = 0, quotient = 0;
    for (int i = 0; i < ROUNDS; i++) {
        double x = steps[i & 7];
        a += x;
        if (i & 1) {
            b += x * 0.5;
            odd++;
        } else {
            c -= x * 0.25;
        }
        if (i == LATE) {
            if (mode == kSignal)
                sendSignal();
            else if (mode == kFnsave)
                __asm__ volatile("fnsave %0\n\tfrstor %0" : "+m"(image));
        }
        volatile double *at = i == LATE && mode == kLoad ? page : &steps[(i + 3) & 7];
        int divisor = i == LATE && mode == kDivide ? zero : divisors[i & 7];
        d += *at * 0.125;
        quotient += 840 / divisor;
        if ((i & 1023) == 1023)
            a -= 512.0;
    }
    printf("  sums %.6f %.6f %.6f %.6f odd %ld quotient %ld\n", a, b, c, d, odd, quotient);
}

static void printImage(int mode)
{
    if (mode == kFnsave) {
        const unsigned top = (image[5] >> 3) & 7, tag = image[8] | image[9] << 8;
        printf("  fnsave: top %u tag %04x\n", top, tag);
        for (unsigned i = 0; i < 8; ++i)
            if (((tag >> (2 * ((top + i) & 7))) & 3) != 3)
                printRegister(i, (const unsigned short *)&image[28 + 10 * i]);
    }
}

/* With arguments, only the modes they name run; "quiet" leaves the timer off. */
int main(int argc, char **argv)
{
    int quiet = 0, named = 0;
    for (int k = 1; k < argc; ++k) {
        if (strcmp(argv[k], "quiet") == 0)
            quiet = 1;
        else
            ++named;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGFPE, &action, 0);
    sigaction(SIGUSR1, &action, 0);
    struct sigaction timerAction;
    memset(&timerAction, 0, sizeof timerAction);
    timerAction.sa_handler = onTimer;
    timerAction.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &timerAction, 0);
    pid = getpid();
    tid = (int)syscall(SYS_gettid);
    const long pageSize = sysconf(_SC_PAGESIZE);
    char *pages = mmap(0, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(pages + pageSize, pageSize, PROT_NONE) != 0) {
        perror("pages");
        return 1;
    }
    struct itimerval timer = {{0, 300}, {0, 300}};
    if (!quiet)
        setitimer(ITIMER_REAL, &timer, 0);
    for (int mode = kNone; mode >= kLoad; --mode) {
        int chosen = named == 0;
        for (int k = 1; k < argc; ++k)
            chosen |= strcmp(argv[k], names[mode]) == 0;
        if (!chosen)
            continue;
        printf("%s\n", names[mode]);
        if (sigsetjmp(escape, 1) == 0) {
            kernel(mode, (volatile double *)(pages + pageSize));
            printImage(mode);
        }
        /* The handler's own x87 state is what siglongjmp leaves: start afresh. */
        __asm__ volatile("fninit");
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, 0);
    return 0;
}
