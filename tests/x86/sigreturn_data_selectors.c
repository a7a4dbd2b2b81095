/* A handler that changes DS, ES or FS in its sigcontext: the return loads each with RPL 3, and
 * one that cannot be loaded (beyond the table, in an absent LDT, null) is left null. A null DS
 * or ES faults at the next access through it: SIGSEGV, SI_KERNEL, general protection (trap 13),
 * with DS or ES null in the fault's frame. A null FS is never used: the program goes on.
 * qemu-i386 restores any value unchecked: the expected output is Linux's own. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

static int slot;
static unsigned value;

static void setSelector(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    (void)info;
    ((ucontext_t *)context)->uc_mcontext.gregs[slot] = value;
}

static void fault(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    const mcontext_t *m = &((ucontext_t *)context)->uc_mcontext;
    printf("  SIGSEGV code %d address %p trap %d error %d, ds 0x%x es 0x%x fs 0x%x\n",
           info->si_code, info->si_addr, (int)m->gregs[REG_TRAPNO], (int)m->gregs[REG_ERR],
           (unsigned)m->gregs[REG_DS] & 0xffff, (unsigned)m->gregs[REG_ES] & 0xffff,
           (unsigned)m->gregs[REG_FS] & 0xffff);
    _exit(3);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    static const struct {
        const char *name;
        int slot;
        unsigned value;
    } cases[] = {{"DS", REG_DS, 0x2a}, {"DS", REG_DS, 0x1234}, {"DS", REG_DS, 0x0},
                 {"DS", REG_DS, 0x7},  {"ES", REG_ES, 0xfff8}, {"FS", REG_FS, 0x2b},
                 {"FS", REG_FS, 0x1234}, {"FS", REG_FS, 0x3}};
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        printf("%s = 0x%x:\n", cases[c].name, cases[c].value);
        pid_t child = fork();
        if (child == 0) {
            slot = cases[c].slot;
            value = cases[c].value;
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_sigaction = setSelector;
            action.sa_flags = SA_SIGINFO;
            sigaction(SIGUSR1, &action, NULL);
            action.sa_sigaction = fault;
            sigaction(SIGSEGV, &action, NULL);
            raise(SIGUSR1);
            unsigned short ds, es, fs;
            __asm__ volatile("mov %%ds, %0\n\tmov %%es, %1\n\tmov %%fs, %2"
                             : "=r"(ds), "=r"(es), "=r"(fs));
            printf("  returned: ds 0x%x es 0x%x fs 0x%x\n", ds, es, fs);
            _exit(0);
        }
        int status;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            printf("  killed by signal %d\n", WTERMSIG(status));
        else
            printf("  exit %d\n", WEXITSTATUS(status));
    }
    return 0;
}
