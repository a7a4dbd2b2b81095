/* A timer signal interrupts a hot loop many times; the handler reads the interrupted ESI, EDI
   and EIP from its context and checks that they agree: the loop increments ESI, then (after
   the label loop_between) EDI, so EDI is one behind exactly at that label and equal elsewhere.
   Modes: "timer" (setitimer in the main thread), "altstack" (the same with the handler on an
   alternate stack), "thread" (the loop in a second thread, signalled with tgkill), "realtime"
   (the same with the first real-time signal). The loop ends after a few deliveries inside it,
   or at a cap (then the program says it failed). */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/ucontext.h>
#include <time.h>
#include <unistd.h>

enum { kWantedDeliveries = 8 };
/* Turns the loop runs before its deliveries count: by then it is hot (translated, and grouped
   where group blocks are made) whatever the machine's load. Queued real-time signals taken in a
   burst would otherwise end the loop in its first turns. */
static const unsigned kWarmTurns = 1u << 20;
static const unsigned kLoopCap = 400000000u;

extern const char loop_start[], loop_between[], loop_end[];
volatile int stopLoop;
static volatile int deliveries, duringLoop, badChecks, offStack, loopDone;
static volatile pid_t loopThread;
static char alternate[65536];
static int onAlternate;
static int expectedSignal = SIGALRM;

static void handler(int signo, siginfo_t *info, void *context)
{
    ucontext_t *u = context;
    unsigned eip = u->uc_mcontext.gregs[REG_EIP];
    unsigned esi = u->uc_mcontext.gregs[REG_ESI];
    unsigned edi = u->uc_mcontext.gregs[REG_EDI];
    char local;
    (void)info;
    if (signo != expectedSignal)
        ++badChecks;
    if (onAlternate && (&local < alternate || &local >= alternate + sizeof alternate))
        ++offStack;
    if (eip >= (unsigned)loop_start && eip < (unsigned)loop_end) {
        unsigned expected = eip == (unsigned)loop_between ? edi + 1 : edi;
        if (esi != expected)
            ++badChecks;
        /* Only deliveries inside the warm loop count towards its end: a slow start
           (translation) may take signals before the loop runs. */
        if (edi >= kWarmTurns && ++duringLoop >= kWantedDeliveries)
            stopLoop = 1;
    }
    ++deliveries;
}

/* Returns the number of turns left when the loop stopped. */
static __attribute__((noinline)) unsigned runLoop(unsigned cap)
{
    unsigned esi, edi, left = cap;
    __asm__ volatile("xorl %%esi,%%esi\n\t"
                     "xorl %%edi,%%edi\n"
                     ".globl loop_start\n"
                     "loop_start:\n\t"
                     "incl %%esi\n"
                     ".globl loop_between\n"
                     "loop_between:\n\t"
                     "incl %%edi\n\t"
                     "cmpl $0,stopLoop\n\t"
                     "jne 1f\n\t"
                     "decl %%ecx\n\t"
                     "jnz loop_start\n"
                     "1:\n"
                     ".globl loop_end\n"
                     "loop_end:\n"
                     : "=S"(esi), "=D"(edi), "+c"(left)
                     :
                     : "cc", "memory");
    if (esi != edi)
        ++badChecks;
    return left;
}

static void *loopInThread(void *unused)
{
    (void)unused;
    loopThread = (pid_t)syscall(SYS_gettid);
    runLoop(kLoopCap);
    loopDone = 1;
    return NULL;
}

static void install(int flags)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_RESTART | flags;
    sigemptyset(&action.sa_mask);
    sigaction(expectedSignal, &action, NULL);
}

static void startTimer(long microseconds)
{
    struct itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_interval.tv_usec = microseconds;
    timer.it_value.tv_usec = microseconds;
    setitimer(ITIMER_REAL, &timer, NULL);
}

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "timer";
    if (strcmp(mode, "thread") == 0 || strcmp(mode, "realtime") == 0) {
        pthread_t thread;
        sigset_t alarm;
        if (strcmp(mode, "realtime") == 0)
            expectedSignal = SIGRTMIN;
        install(0);
        /* Only the loop's thread takes the signal. */
        sigemptyset(&alarm);
        sigaddset(&alarm, expectedSignal);
        pthread_create(&thread, NULL, loopInThread, NULL);
        pthread_sigmask(SIG_BLOCK, &alarm, NULL);
        while (loopThread == 0)
            sched_yield();
        while (!loopDone) {
            struct timespec pause = {0, 1000000};
            syscall(SYS_tgkill, getpid(), loopThread, expectedSignal);
            nanosleep(&pause, NULL);
        }
        pthread_join(thread, NULL);
    } else {
        if (strcmp(mode, "altstack") == 0) {
            stack_t stack;
            stack.ss_sp = alternate;
            stack.ss_size = sizeof alternate;
            stack.ss_flags = 0;
            sigaltstack(&stack, NULL);
            onAlternate = 1;
            install(SA_ONSTACK);
        } else {
            install(0);
        }
        startTimer(1000);
        runLoop(kLoopCap);
        startTimer(0);
    }
    if (badChecks == 0 && offStack == 0 && duringLoop >= kWantedDeliveries)
        printf("ok\n");
    else
        printf("failed: %d deliveries, %d during the loop, %d bad checks, %d off the stack\n",
               deliveries, duringLoop, badChecks, offStack);
    return 0;
}
