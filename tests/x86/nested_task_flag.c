/* EFLAGS.NT (bit 14) as user mode sees it on x86 Linux: POPF (32 and 16 bits) and IRET set it
 * and PUSHF shows it; a system call keeps it; a signal's frame holds it and the handler starts
 * with it; sigreturn keeps the NT the handler's code has and ignores the frame's; a tracer's
 * SETREGS sets it; IRET while it is set is a task return, which user mode cannot make: #GP at
 * the IRET. Each flag case runs cold and then hot. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#define NT 0x4000u
#define PLAIN 0x202u /* bit 1 and IF */

static uint32_t readFlags(void)
{
    uint32_t f;
    __asm__ volatile("pushfl\n\tpopl %0" : "=r"(f));
    return f;
}

static void writeFlags(uint32_t f)
{
    __asm__ volatile("pushl %0\n\tpopfl" ::"r"(f) : "cc");
}

/* NT as PUSHF shows it right after the given way of loading it; NT is cleared again after. */
static uint32_t afterPopf(void)
{
    writeFlags(PLAIN | NT);
    const uint32_t f = readFlags();
    writeFlags(PLAIN);
    return f & NT;
}

static uint32_t afterPopfw(void)
{
    uint16_t f;
    __asm__ volatile("pushw %w1\n\tpopfw\n\tpushfw\n\tpopw %w0\n\tpushl $0x202\n\tpopfl"
                     : "=r"(f)
                     : "r"(PLAIN | NT)
                     : "cc");
    return f & NT;
}

static uint32_t afterPopfClearing(void)
{
    writeFlags(PLAIN | NT);
    writeFlags(PLAIN);
    return readFlags() & NT;
}

static uint32_t afterIret(void)
{
    __asm__ volatile("pushl %0\n\tpushl %%cs\n\tpushl $1f\n\tiret\n1:" ::"r"(PLAIN | NT)
                     : "memory", "cc");
    const uint32_t f = readFlags();
    writeFlags(PLAIN);
    return f & NT;
}

static uint32_t acrossSyscall(void)
{
    writeFlags(PLAIN | NT);
    __asm__ volatile("movl $20, %%eax\n\tint $0x80" ::: "eax", "memory"); /* getpid */
    const uint32_t f = readFlags();
    writeFlags(PLAIN);
    return f & NT;
}

static const struct {
    const char* what;
    uint32_t (*run)(void);
} flagCases[] = {
    {"popfl then pushfl", afterPopf},
    {"popfw then pushfw", afterPopfw},
    {"popfl clearing it", afterPopfClearing},
    {"iret loading it", afterIret},
    {"across int $0x80", acrossSyscall},
};

/* What the handler saw, and what it does to the frame's NT and to its own. */
static volatile uint32_t frameFlags, handlerFlags;
static volatile int setInFrame, clearInFrame, setOwn;

static void handler(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)info;
    ucontext_t* uc = context;
    handlerFlags = readFlags();
    frameFlags = uc->uc_mcontext.gregs[REG_EFL];
    if (setInFrame)
        uc->uc_mcontext.gregs[REG_EFL] |= NT;
    if (clearInFrame)
        uc->uc_mcontext.gregs[REG_EFL] &= ~NT;
    if (setOwn)
        writeFlags(PLAIN | NT); /* kept up to the sigreturn call */
}

static void signalCase(const char* what, int before, int inFrame, int outOfFrame, int own)
{
    setInFrame = inFrame;
    clearInFrame = outOfFrame;
    setOwn = own;
    writeFlags(before ? PLAIN | NT : PLAIN);
    raise(SIGUSR1);
    const uint32_t after = readFlags();
    writeFlags(PLAIN);
    printf("signal, %s: frame %x, handler %x, after sigreturn %x\n", what, frameFlags & NT,
           handlerFlags & NT, after & NT);
}

static sigjmp_buf escape;
static volatile uint32_t faultEip, faultCode, faultFlags;

static void onFault(int sig, siginfo_t* info, void* context)
{
    const ucontext_t* uc = context;
    faultEip = uc->uc_mcontext.gregs[REG_EIP];
    faultFlags = uc->uc_mcontext.gregs[REG_EFL];
    faultCode = info->si_code;
    siglongjmp(escape, sig);
}

extern char iretWhileSetAt[];

static __attribute__((noinline)) void iretWhileSet(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onFault;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, 0);
    const int sig = sigsetjmp(escape, 1);
    if (sig == 0) {
        writeFlags(PLAIN | NT);
        __asm__ volatile("pushl %0\n\tpushl %%cs\n\tpushl $1f\n\t.globl iretWhileSetAt\n"
                         "iretWhileSetAt:\n\tiret\n1:" ::"r"(PLAIN)
                         : "memory", "cc");
        writeFlags(PLAIN);
        printf("iret while NT set: no fault\n");
        return;
    }
    writeFlags(PLAIN);
    printf("iret while NT set: signal %d code 0x%x, at the iret %d, frame NT %x\n", sig,
           faultCode, faultEip == (uint32_t)iretWhileSetAt, faultFlags & NT);
    signal(SIGSEGV, SIG_DFL);
}

static void tracerCase(void)
{
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        raise(SIGSTOP);
        const uint32_t f = readFlags();
        writeFlags(PLAIN);
        printf("tracee after SETREGS: %x\n", f & NT);
        fflush(stdout);
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    struct user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("tracer reads at the stop: %lx\n", regs.eflags & NT);
    regs.eflags |= NT;
    ptrace(PTRACE_SETREGS, child, 0, &regs);
    ptrace(PTRACE_GETREGS, child, 0, &regs);
    printf("tracer reads back: %lx\n", regs.eflags & NT);
    fflush(stdout);
    ptrace(PTRACE_CONT, child, 0, 0);
    waitpid(child, &status, 0);
    printf("tracee exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

int main(void)
{
    for (unsigned c = 0; c < sizeof flagCases / sizeof flagCases[0]; ++c) {
        const uint32_t first = flagCases[c].run();
        int alike = 0;
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round)
            alike += flagCases[c].run() == first;
        printf("%s: NT %x, %d of %d rounds alike\n", flagCases[c].what, first, alike, rounds);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &sa, 0);
    signalCase("NT set before", 1, 0, 0, 0);
    signalCase("NT clear, handler sets the frame's", 0, 1, 0, 0);
    signalCase("NT set, handler clears the frame's", 1, 0, 1, 0);
    signalCase("NT clear, handler sets its own", 0, 0, 0, 1);
    iretWhileSet();
    tracerCase();
    return 0;
}
