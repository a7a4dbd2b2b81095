/* A signal whose frame the handler's stack cannot hold ends the process by SIGSEGV, as the x86
 * kernel ends it, and nothing else: ESP at an unmapped page, a read-only page, the bottom of the
 * address space (the frame would wrap) or just above an unmapped page (the frame straddles it),
 * and an alternate stack that is unmapped or read-only. Each case runs in a child; the parent
 * prints how it ended. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static char *readOnly, *aboveHole, *hole;

static void handler(int signo)
{
    (void)signo;
    write(1, "handler ran\n", 12);
    _exit(3);
}

/* getpid and kill(pid, SIGUSR1) by int $0x80 with ESP at `sp`: nothing touches the stack. */
static void sendOnStack(uintptr_t sp)
{
    __asm__ volatile("mov %%esp, %%esi\n\t"
                     "mov %0, %%esp\n\t"
                     "mov $20, %%eax\n\t"
                     "int $0x80\n\t"
                     "mov %%eax, %%ebx\n\t"
                     "mov $37, %%eax\n\t"
                     "mov $10, %%ecx\n\t"
                     "int $0x80\n\t"
                     "mov %%esi, %%esp"
                     :
                     : "r"(sp)
                     : "eax", "ebx", "ecx", "esi", "memory");
}

/* A store to address 16 with ESP at `sp`. */
static void faultOnStack(uintptr_t sp)
{
    __asm__ volatile("mov %%esp, %%esi\n\t"
                     "mov %0, %%esp\n\t"
                     "movl $1, 16\n\t"
                     "mov %%esi, %%esp"
                     :
                     : "r"(sp)
                     : "esi", "memory");
}

struct Case {
    const char *name;
    int alternate;     /* the stack is an alternate stack at `base` */
    char **base;       /* NULL: the address 0x100 */
    uintptr_t offset;
};

static const struct Case kCases[] = {
    {"unmapped stack", 0, &hole, 64},
    {"read-only stack", 0, &readOnly, 4000},
    {"stack at the bottom", 0, NULL, 0x100},
    {"stack above an unmapped page", 0, &aboveHole, 64},
    {"unmapped alternate stack", 1, &hole, 0},
    {"read-only alternate stack", 1, &readOnly, 0},
};

static void runCase(const struct Case *c, int fault, int siginfo)
{
    uintptr_t sp = c->base != NULL ? (uintptr_t)*c->base + c->offset : c->offset;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = siginfo ? SA_SIGINFO : 0;
    if (c->alternate) {
        stack_t stack = {(void *)sp, 0, 8192};
        sigaltstack(&stack, NULL);
        action.sa_flags |= SA_ONSTACK;
    }
    sigaction(fault ? SIGSEGV : SIGUSR1, &action, NULL);
    if (c->alternate) {
        if (fault)
            *(volatile int *)16 = 1;
        else
            kill(getpid(), SIGUSR1);
    } else if (fault) {
        faultOnStack(sp);
    } else {
        sendOnStack(sp);
    }
    _exit(0);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    readOnly = mmap(NULL, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    hole = mmap(NULL, 12288, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(hole, 8192);
    aboveHole = hole + 8192;
    /* A sent signal to a plain handler and a fault to an SA_SIGINFO one: both frame forms, both
     * ways a signal comes. */
    for (unsigned i = 0; i < sizeof kCases / sizeof kCases[0]; ++i)
        for (int fault = 0; fault < 2; ++fault) {
            pid_t child = fork();
            if (child == 0)
                runCase(&kCases[i], fault, fault);
            int status = 0;
            waitpid(child, &status, 0);
            printf("%s, %s: ", kCases[i].name, fault ? "fault, siginfo" : "sent, plain");
            if (WIFSIGNALED(status))
                printf("signal %d\n", WTERMSIG(status));
            else
                printf("exit %d\n", WEXITSTATUS(status));
        }
    return 0;
}
