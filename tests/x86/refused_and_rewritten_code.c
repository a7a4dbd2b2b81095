/* Encodings x86 refuses though their opcode exists, code rewritten where a fetch faulted, and a
 * handler that gives GS back after the program nulled it:
 *   refused   8F with ModRM.reg other than 0, register forms of 0F 01 that name no instruction
 *             the processor claims (MONITOR, SWAPGS), and the test-register moves 0F 24 and
 *             0F 26 raise SIGILL at the instruction;
 *             8F /0 and SMSW r32 run, LMSW is privileged (SIGSEGV)
 *   rewritten an instruction longer than 15 bytes, and one cut by an unmapped page, fault; the
 *             same address rewritten with a RET then runs, cold and after the page was
 *             rewritten and run many times
 *   lcall     a far call through memory to a refused selector pushes nothing
 *   enter     ENTER whose locals reach an unmapped page faults before it changes anything
 *   gs        GS loaded with a null selector, then a trap whose handler puts the old GS in its
 *             sigcontext: the TLS reads through GS after the return work
 * Each line says what a case did. The expectation is what i386 Linux prints. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define PAGE 4096

static sigjmp_buf back;
static volatile int caught, caughtCode;
static volatile uintptr_t caughtEip, caughtEsp;

static void jumpBack(int signo, siginfo_t* info, void* context)
{
    caught = signo;
    caughtCode = info->si_code;
    caughtEip = (uintptr_t)((ucontext_t*)context)->uc_mcontext.gregs[REG_EIP];
    caughtEsp = (uintptr_t)((ucontext_t*)context)->uc_mcontext.gregs[REG_ESP];
    siglongjmp(back, 1);
}

static unsigned char* page;
static uint32_t scratch;

/* Calls the code at `at` with EAX 7; prints its EAX or the signal it raised. */
static void run(const char* name, unsigned char* at)
{
    caught = 0;
    const int quiet = *name == 0;
    if (sigsetjmp(back, 1)) {
        if (!quiet)
            printf("%s: signal %d code %d, eip %+ld\n", name, caught, caughtCode,
                   (long)(caughtEip - (uintptr_t)at));
        return;
    }
    uint32_t eax;
    __asm__ volatile("call *%1" : "=a"(eax) : "r"(at), "a"(7) : "ecx", "edx", "memory", "cc");
    if (!quiet)
        printf("%s: ran, eax %#x\n", name, eax);
}

static void place(unsigned char* at, const unsigned char* bytes, size_t n)
{
    memcpy(at, bytes, n);
    at[n] = 0xc3;
}

static void refused(void)
{
    static const struct {
        const char* name;
        unsigned char bytes[8];
        unsigned length;
    } cases[] = {
        {"pop 8f /1 reg", {0x8f, 0xc8}, 2},
        {"pop 8f /2 mem", {0x8f, 0x15, 0, 0, 0, 0}, 6},
        {"pop 8f /7 reg", {0x8f, 0xf9}, 2},
        {"pop 8f /0 mem", {0x50, 0x8f, 0x05, 0, 0, 0, 0}, 7},
        {"monitor", {0x0f, 0x01, 0xc8}, 3},
        {"swapgs", {0x0f, 0x01, 0xf8}, 3},
        {"smsw eax", {0x0f, 0x01, 0xe0}, 3},
        {"lmsw ax", {0x0f, 0x01, 0xf0}, 3},
        {"mov eax,tr6", {0x0f, 0x24, 0xf0}, 3},
        {"mov tr6,eax", {0x0f, 0x26, 0xf0}, 3},
    };
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        unsigned char bytes[8];
        memcpy(bytes, cases[c].bytes, cases[c].length);
        /* A memory operand's disp32 names the scratch word. */
        for (unsigned i = 0; i + 5 < cases[c].length; ++i)
            if (bytes[i] == 0x8f && (bytes[i + 1] & 0xc7) == 0x05) {
                uint32_t at = (uint32_t)(uintptr_t)&scratch;
                memcpy(bytes + i + 2, &at, 4);
            }
        place(page, bytes, cases[c].length);
        run(cases[c].name, page);
    }
}

static void rewritten(int rounds)
{
    static const unsigned char tooLong[16] = {0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e,
                                              0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x90};
    static const unsigned char increment[] = {0x40};
    /* Many rewrites of the page, each run: however the page's code is watched then. */
    for (int i = 0; i < rounds; ++i) {
        place(page + 64, increment, sizeof increment);
        run("", page + 64);
    }
    if (rounds > 0)
        printf("after %d rewrites:\n", rounds);
    unsigned char* at = page + 256;
    memcpy(at, tooLong, sizeof tooLong);
    run("  16 bytes", at);
    place(at, increment, sizeof increment);
    run("  16 bytes rewritten", at);
    unsigned char* end = page + PAGE - 1;
    *end = 0xb8; /* MOV EAX, imm32: the immediate lies past the page */
    run("  cut by the page end", end);
    *end = 0xc3;
    run("  cut instruction rewritten", end);
}

/* LCALL through memory: a refused selector pushes nothing (ESP as it was), the flat code
 * selector calls and LRET comes back. */
static void farCall(void)
{
    static uint32_t pointer[2];
    static const unsigned char lret[] = {0xb8, 0x2a, 0, 0, 0, 0xcb}; /* mov $42,%eax; lret */
    memcpy(page + 512, lret, sizeof lret);
    static const uint32_t selectors[] = {0x7, 0x2b, 0x23};
    for (unsigned i = 0; i < sizeof selectors / sizeof selectors[0]; ++i) {
        pointer[0] = (uint32_t)(uintptr_t)(page + 512);
        pointer[1] = selectors[i];
        static volatile uint32_t before;
        uint32_t eax = 0;
        caught = 0;
        if (sigsetjmp(back, 1) == 0)
            __asm__ volatile("mov %%esp, %1\n\tlcall *%2"
                             : "=a"(eax), "=m"(before)
                             : "m"(pointer[0])
                             : "ecx", "edx", "memory", "cc");
        const uint32_t after = (uint32_t)caughtEsp;
        if (caught)
            printf("lcall *mem to %#x: signal %d code %d, esp %s\n", selectors[i], caught, caughtCode,
                   after == before ? "as it was" : "moved");
        else
            printf("lcall *mem to %#x: ran, eax %u\n", selectors[i], eax);
    }
}

/* ENTER whose locals reach below the stack's mapping faults at the instruction, with ESP and
 * EBP as they were (x86 checks a write at the final stack pointer first). */
static void enterPastStack(void)
{
    unsigned char* stack = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(stack, PAGE);
    const uint32_t top = (uint32_t)(uintptr_t)(stack + 2 * PAGE);
    unsigned char code[] = {0x89, 0xe6,                   /* mov %esp,%esi */
                            0xbc, 0, 0, 0, 0,             /* mov $top,%esp */
                            0xc8, 0x00, 0x18, 0x01,       /* enter $0x1800,$1 */
                            0x89, 0xf4,                   /* mov %esi,%esp */
                            0xc3};
    memcpy(code + 3, &top, 4);
    memcpy(page + 768, code, sizeof code);
    caught = 0;
    if (sigsetjmp(back, 1) == 0)
        __asm__ volatile("call *%0" : : "r"(page + 768) : "eax", "ecx", "edx", "esi", "memory", "cc");
    printf("enter past the stack: signal %d code %d, eip %+ld, esp %s\n", caught, caughtCode,
           (long)(caughtEip - (uintptr_t)(page + 768)), caughtEsp == top ? "as it was" : "moved");
}

static volatile uint32_t savedGs;

static void giveGsBack(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)info;
    ((ucontext_t*)context)->uc_mcontext.gregs[REG_GS] = savedGs;
}

static void gs(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = giveGsBack;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, NULL);
    uint32_t value;
    __asm__ volatile("mov %%gs, %0" : "=r"(value));
    savedGs = value;
    uint32_t tcb;
    /* The TLS block's first word points at itself: read through GS after the return. */
    __asm__ volatile("mov %1, %%gs\n\tint3\n\tmov %%gs:0, %0" : "=r"(tcb) : "r"(0) : "memory");
    uint32_t now;
    __asm__ volatile("mov %%gs:0, %0" : "=r"(now));
    printf("gs: given back %s, TLS word read after the return %s\n",
           (savedGs & 0xffff) != 0 ? "yes" : "no", tcb == now ? "alike" : "different");
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = jumpBack;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGILL, &action, NULL);
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);
    page = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                -1, 0);
    if (page == MAP_FAILED)
        return 1;
    munmap(page + PAGE, PAGE);
    /* "enter" alone: the part the interpreter carries out itself. */
    if (argc > 1 && strcmp(argv[1], "enter") == 0) {
        enterPastStack();
        return 0;
    }
    refused();
    rewritten(0);
    rewritten(12);
    rewritten(40);
    farCall();
    enterPastStack();
    gs();
    return 0;
}
