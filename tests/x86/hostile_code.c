/* Programs that treat the processor roughly, each case in a child of its own, run cold and hot:
 *   overlap      jumps into the middle of an instruction of a block that also runs whole
 *   inblock      a store that rewrites a later instruction of the same block
 *   sigeip       a handler that moves the saved EIP: past the fault, into the middle of an
 *                instruction, to an unmapped address, to a page without execute permission
 *   sigflags     a handler that sets every bit but TF of the saved EFLAGS (the kernel keeps
 *                only the ones user mode may change)
 *   sigcs        a handler that puts a bad selector into the saved CS or SS
 *   fpstate      a handler that points the saved x87 state nowhere or at an unmapped page
 *   garbage      sigreturn and rt_sigreturn with a stack of zeros and with an unmapped stack
 *   lock         LOCK before instructions that cannot take it
 *   far          far jumps and calls through bad selectors
 * Each line says what a case did; a child's death by a signal is reported by its parent. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#define PAGE 4096

static sigjmp_buf back;
static volatile int caught, caughtCode;
static volatile uintptr_t caughtAddress, caughtEip;

static void record(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    caught = signo;
    caughtCode = info->si_code;
    caughtAddress = (uintptr_t)info->si_addr;
    caughtEip = (uintptr_t)uc->uc_mcontext.gregs[REG_EIP];
}

static void jumpBack(int signo, siginfo_t* info, void* context)
{
    record(signo, info, context);
    siglongjmp(back, 1);
}

static void install(int signo, void (*handler)(int, siginfo_t*, void*))
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(signo, &action, NULL);
}

static unsigned char* codePage(const unsigned char* bytes, size_t size)
{
    unsigned char* m = mmap(NULL, PAGE, PROT_READ | PROT_WRITE | PROT_EXEC,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(m, bytes, size);
    return m;
}

/* ---- overlap ---- */
/* From +0: mov eax, 0x01c083; ret. From +1: add eax, 1; add bl, al; ret. */
static void overlap(void)
{
    static const unsigned char code[] = {0xb8, 0x83, 0xc0, 0x01, 0x00, 0xc3, 0xc3};
    unsigned char* m = codePage(code, sizeof code);
    unsigned sum = 0;
    for (int i = 0; i < 1000; ++i) {
        unsigned a, b = (unsigned)i;
        __asm__ volatile("call *%2" : "=a"(a) : "a"(0), "r"(m) : "memory", "ebx");
        sum += a;
        __asm__ volatile("call *%3" : "=a"(a), "+b"(b) : "a"((unsigned)i), "r"(m + 1) : "memory");
        sum += a + (b & 0xff);
    }
    printf("overlap: sum %u\n", sum);
}

/* ---- inblock ---- */
/* mov [ecx + 4], dl; mov eax, imm32; ret: the store writes the immediate's low byte. */
static void inblock(void)
{
    static const unsigned char code[] = {0x88, 0x51, 0x04, 0xb8, 0x00, 0x00, 0x00, 0x00, 0xc3};
    unsigned char* m = codePage(code, sizeof code);
    unsigned sum = 0, wrong = 0;
    for (unsigned i = 0; i < 300; ++i) {
        unsigned a;
        __asm__ volatile("call *%1" : "=a"(a) : "r"(m), "c"(m), "d"(i & 0xff) : "memory");
        sum += a;
        wrong += a != (i & 0xff);
    }
    printf("inblock: sum %u, wrong %u\n", sum, wrong);
}

/* ---- sigeip ---- */
static volatile uintptr_t newEip;

static void moveEip(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    record(signo, info, context);
    uc->uc_mcontext.gregs[REG_EIP] = (greg_t)newEip;
}

static void sigeip(void)
{
    /* 0: ud2; 2: mov eax, 0x01c083 (b8 83 c0 01 00); 7: ret */
    static const unsigned char code[] = {0x0f, 0x0b, 0xb8, 0x83, 0xc0, 0x01, 0x00, 0xc3};
    unsigned char* m = codePage(code, sizeof code);
    unsigned char* data = mmap(NULL, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
    memcpy(data, code + 2, 6);
    install(SIGILL, moveEip);
    install(SIGSEGV, jumpBack);
    const struct {
        const char* name;
        uintptr_t target;
    } targets[] = {
        {"past the fault", (uintptr_t)m + 2},
        {"into an instruction", (uintptr_t)m + 3},
        {"unmapped", 0x1000},
        {"not executable", (uintptr_t)data},
    };
    for (unsigned t = 0; t < sizeof targets / sizeof targets[0]; ++t) {
        unsigned sum = 0;
        int faults = 0;
        for (int i = 0; i < 100; ++i) {
            newEip = targets[t].target;
            caught = 0;
            if (sigsetjmp(back, 1) == 0) {
                unsigned a;
                __asm__ volatile("call *%1" : "=a"(a) : "r"(m), "a"(5) : "memory", "ecx", "edx");
                sum += a;
            } else {
                ++faults;
            }
        }
        printf("sigeip %s: sum %u, segv %d (code %d, at the target %s, eip %s)\n",
               targets[t].name, sum, faults, faults ? caughtCode : 0,
               faults && caughtAddress == targets[t].target ? "yes" : "no",
               faults && caughtEip == targets[t].target ? "there" : "elsewhere");
    }
}

/* ---- sigflags ---- */
static void setFlags(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    (void)signo;
    (void)info;
    /* All but TF, which would single-step what follows. */
    uc->uc_mcontext.gregs[REG_EFL] = (greg_t)0xfffffeffu;
}

static void sigflags(void)
{
    install(SIGUSR1, setFlags);
    unsigned before, after;
    /* The compare leaves known arithmetic flags; the bits that differ afterwards are the ones
     * the handler's EFLAGS brought back. */
    __asm__ volatile("cmp %%eax, %%eax\n\t"
                     "pushf\n\t"
                     "pop %0\n\t"
                     "int $0x80\n\t"
                     "pushf\n\t"
                     "pop %1\n\t"
                     "cld\n\t"
                     "push %0\n\t"
                     "popf"
                     : "=&r"(before), "=&r"(after)
                     : "a"(37), "b"(getpid()), "c"(SIGUSR1)
                     : "memory", "cc");
    printf("sigflags: changed %#x\n", before ^ after);
}

/* ---- sigcs ---- */
static volatile int segmentIndex;

static void badSegment(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    (void)signo;
    (void)info;
    uc->uc_mcontext.gregs[segmentIndex] = 0x1237;
}

static void sigcs(int index, const char* name)
{
    segmentIndex = index;
    install(SIGUSR1, badSegment);
    fflush(stdout);
    kill(getpid(), SIGUSR1);
    printf("sigcs %s: came back\n", name);
}

/* ---- fpstate ---- */
static volatile uintptr_t newFpstate;

static void moveFpstate(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    (void)signo;
    (void)info;
    uc->uc_mcontext.fpregs = (fpregset_t)newFpstate;
}

/* A handler points the saved x87 state elsewhere: nowhere (the x87 comes back cleared), or to
 * an unmapped page (the return fails). */
static void fpstate(uintptr_t where, const char* name)
{
    install(SIGUSR1, moveFpstate);
    newFpstate = where;
    volatile double x = 1.5;
    unsigned short control = 0x27f;
    __asm__ volatile("fldcw %0" : : "m"(control));
    kill(getpid(), SIGUSR1);
    __asm__ volatile("fnstcw %0" : "=m"(control));
    printf("fpstate %s: came back, control word %#x, %g\n", name, control, x * 2);
}

/* ---- garbage ---- */
static void garbage(int number, int unmapped)
{
    static uint32_t zeros[1024];
    uint32_t sp = unmapped ? 0x2000 : (uint32_t)(uintptr_t)(zeros + 512);
    fflush(stdout);
    __asm__ volatile("mov %0, %%esp\n\t"
                     "int $0x80"
                     :
                     : "r"(sp), "a"(number)
                     : "memory");
    printf("garbage: came back\n");
}

/* ---- lock ---- */
static void lockPrefix(void)
{
    static const struct {
        const char* name;
        unsigned char bytes[8];
        unsigned length;
    } cases[] = {
        {"lock add reg,reg", {0xf0, 0x01, 0xc0}, 3},
        {"lock mov [mem],reg", {0xf0, 0x89, 0x01}, 3},
        {"lock inc reg", {0xf0, 0x40}, 2},
        {"lock add [mem],reg", {0xf0, 0x01, 0x01}, 3},
        {"lock xchg [mem],reg", {0xf0, 0x87, 0x01}, 3},
        {"lock cmp [mem],reg", {0xf0, 0x39, 0x01}, 3},
        {"lock bt [mem],reg", {0xf0, 0x0f, 0xa3, 0x01}, 4},
        {"lock bts [mem],reg", {0xf0, 0x0f, 0xab, 0x01}, 4},
        {"lock lea", {0xf0, 0x8d, 0x01}, 3},
    };
    static uint32_t word;
    install(SIGILL, jumpBack);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        unsigned char code[16];
        memcpy(code, cases[c].bytes, cases[c].length);
        code[cases[c].length] = 0xc3;
        unsigned char* m = codePage(code, cases[c].length + 1);
        int faults = 0;
        for (int i = 0; i < 100; ++i) {
            caught = 0;
            if (sigsetjmp(back, 1) == 0)
                __asm__ volatile("call *%0" : : "r"(m), "a"(0), "c"(&word) : "memory", "edx");
            else
                ++faults;
        }
        printf("%s: sigill %d (code %d, at the instruction %s)\n", cases[c].name, faults,
               faults ? caughtCode : 0, faults && caughtAddress == (uintptr_t)m ? "yes" : "no");
        munmap(m, PAGE);
    }
}

/* ---- far ---- */
static void far(void)
{
    static const struct {
        const char* name;
        unsigned char bytes[8];
        unsigned length;
    } cases[] = {
        {"ljmp 0x7:0", {0xea, 0, 0, 0, 0, 0x07, 0x00}, 7},
        {"lcall 0x7:0", {0x9a, 0, 0, 0, 0, 0x07, 0x00}, 7},
        {"ljmp 0:0", {0xea, 0, 0, 0, 0, 0x00, 0x00}, 7},
        {"lcall 0x2b:0", {0x9a, 0, 0, 0, 0, 0x2b, 0x00}, 7},
    };
    install(SIGSEGV, jumpBack);
    install(SIGBUS, jumpBack);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        unsigned char* m = codePage(cases[c].bytes, cases[c].length);
        int faults = 0;
        int signo = 0;
        for (int i = 0; i < 100; ++i) {
            caught = 0;
            if (sigsetjmp(back, 1) == 0)
                __asm__ volatile("call *%0" : : "r"(m) : "memory", "eax", "ecx", "edx");
            else
                ++faults, signo = caught;
        }
        printf("%s: signal %d x%d (code %d, si_addr %#lx, at the instruction %s)\n",
               cases[c].name, signo, faults, faults ? caughtCode : 0,
               (unsigned long)caughtAddress, faults && caughtEip == (uintptr_t)m ? "yes" : "no");
        munmap(m, PAGE);
    }
}

static void runChild(const char* name, void (*body)(void))
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        body();
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        printf("%s: child killed by signal %d\n", name, WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        printf("%s: child exit %d\n", name, WEXITSTATUS(status));
}

static void sigcsCs(void) { sigcs(REG_CS, "cs"); }
static void sigcsSs(void) { sigcs(REG_SS, "ss"); }
static void fpstateNull(void) { fpstate(0, "null"); }
static void fpstateUnmapped(void) { fpstate(0x1000, "unmapped"); }
static void garbageZero(void) { garbage(119, 0); }
static void garbageZeroRt(void) { garbage(173, 0); }
static void garbageUnmapped(void) { garbage(119, 1); }
static void garbageUnmappedRt(void) { garbage(173, 1); }

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    const struct {
        const char* name;
        void (*body)(void);
    } cases[] = {
        {"overlap", overlap},
        {"inblock", inblock},
        {"sigeip", sigeip},
        {"sigflags", sigflags},
        {"sigcs-cs", sigcsCs},
        {"sigcs-ss", sigcsSs},
        {"fpstate-null", fpstateNull},
        {"fpstate-unmapped", fpstateUnmapped},
        {"garbage-sigreturn-zeros", garbageZero},
        {"garbage-rt_sigreturn-zeros", garbageZeroRt},
        {"garbage-sigreturn-unmapped", garbageUnmapped},
        {"garbage-rt_sigreturn-unmapped", garbageUnmappedRt},
        {"lock", lockPrefix},
        {"far", far},
    };
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        if (argc > 1 && strncmp(argv[1], cases[c].name, strlen(argv[1])) != 0)
            continue;
        runChild(cases[c].name, cases[c].body);
    }
    return 0;
}
