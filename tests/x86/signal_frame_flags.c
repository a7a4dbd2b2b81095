/* The EFLAGS image of a signal frame: IF is always set (user mode runs with interrupts
 * enabled), and RF is set for a fault, whose instruction runs again when the handler returns
 * (a page fault, a divide error, an invalid opcode, a general-protection fault, BOUND), but not
 * for a trap (INT3, INTO) or a signal sent by a process. qemu-i386 never sets RF, so the expected
 * output is Linux's own (a native i386 run). */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

static sigjmp_buf back;

static void onSignal(int signal, siginfo_t* info, void* context)
{
    const uint32_t flags = (uint32_t)((ucontext_t*)context)->uc_mcontext.gregs[REG_EFL];
    printf("signal %2d code %3d: IF %u RF %u\n", signal, info->si_code, (flags >> 9) & 1,
           (flags >> 16) & 1);
    siglongjmp(back, 1);
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    const int signals[] = {SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGBUS, SIGUSR1};
    for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i)
        sigaction(signals[i], &action, 0);
    volatile int zero = 0;
    static int32_t bounds[2] = {0, 10};

    if (!sigsetjmp(back, 1))
        *(volatile int*)0 = 1;
    if (!sigsetjmp(back, 1)) {
        volatile int quotient = 5 / zero;
        (void)quotient;
    }
    if (!sigsetjmp(back, 1))
        __asm__ volatile("ud2");
    if (!sigsetjmp(back, 1))
        __asm__ volatile("hlt");
    if (!sigsetjmp(back, 1))
        __asm__ volatile("boundl %0,%1" : : "r"(11), "m"(bounds));
    if (!sigsetjmp(back, 1))
        __asm__ volatile("int3");
    if (!sigsetjmp(back, 1))
        __asm__ volatile("movl $0x7fffffff,%%eax\n\taddl $1,%%eax\n\tinto" : : : "eax", "cc");
    if (!sigsetjmp(back, 1))
        raise(SIGUSR1);
    printf("done\n");
    return 0;
}
