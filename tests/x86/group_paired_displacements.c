/* A hot loop whose accesses lie 8 apart from %ebp (-16 and -8, 4 and 12) and whose pushes run
 * 8 apart below %esp, in chunks of rounds. Each chunk takes one fault at the store to 12(%ebp),
 * the first word of a protected page: the handler checks the address, EIP and the registers it
 * sees, opens the page and lets the store run again. A timer signal comes in at any point
 * meanwhile; its handler checks %ebp wherever the loop was stopped. Every chunk starts from the
 * same words, so every chunk's sum is the same whatever the signals did. The argument "small"
 * makes every loop shorter (for the interpreter). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

enum { kPage = 4096, kMinChunks = 6, kMaxChunks = 3000, kWantedTicks = 3 };
static uint32_t rounds = 3000;

uint32_t pairLoop(uint32_t rounds, uint8_t* frame);
extern const char pairLoopStart[], pairStore[], pairLoopEnd[];

__asm__(".text\n"
        /* pairLoop(rounds 20(%esp), frame 24) after the four pushes. */
        ".globl pairLoop\n"
        "pairLoop:\n\t"
        "pushl %ebp\n\t"
        "pushl %edi\n\t"
        "pushl %esi\n\t"
        "pushl %ebx\n\t"
        "movl 20(%esp), %ecx\n\t"
        "movl 24(%esp), %ebp\n\t"
        "xorl %esi, %esi\n\t"
        "movl $0x2545f491, %edi\n"
        ".globl pairLoopStart\n"
        "pairLoopStart:\n\t"
        "movl -16(%ebp), %eax\n\t"
        "addl -8(%ebp), %eax\n\t"
        "movl 4(%ebp), %edx\n\t"
        "xorl %esi, %edx\n"
        ".globl pairStore\n"
        "pairStore:\n\t"
        "movl %eax, 12(%ebp)\n\t"
        "leal (%eax,%edx,2), %ebx\n\t"
        "roll $7, %ebx\n\t"
        "addl %ebx, %esi\n\t"
        "xorl 12(%ebp), %esi\n\t"
        "addl %esi, -8(%ebp)\n\t"
        "subl %ecx, -16(%ebp)\n\t"
        "addl %edi, 4(%ebp)\n\t"
        /* Three pushes 4 apart and the words read back 8 apart. */
        "pushl %esi\n\t"
        "pushl %edx\n\t"
        "pushl %ebx\n\t"
        "movl 8(%esp), %eax\n\t"
        "xorl (%esp), %eax\n\t"
        "addl %eax, %edi\n\t"
        "addl $12, %esp\n\t"
        "decl %ecx\n\t"
        "jnz pairLoopStart\n"
        ".globl pairLoopEnd\n"
        "pairLoopEnd:\n\t"
        "movl %esi, %eax\n\t"
        "xorl %edi, %eax\n\t"
        "popl %ebx\n\t"
        "popl %esi\n\t"
        "popl %edi\n\t"
        "popl %ebp\n\t"
        "ret\n");

static uint8_t* area;  /* two pages: the frame's words below 12(%ebp), and the page of 12(%ebp) */
static uint8_t* frame; /* 12 below the second page */
static volatile int faults, ticks, wrongAddress, wrongState, wrongTickState;

static void onFault(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    const ucontext_t* uc = context;
    const greg_t* r = uc->uc_mcontext.gregs;
    if ((uint8_t*)info->si_addr != frame + 12)
        ++wrongAddress;
    /* The store has not happened: EIP is at it, EBP is the frame, the counter in range. */
    if ((uintptr_t)r[REG_EIP] != (uintptr_t)pairStore || (uintptr_t)r[REG_EBP] != (uintptr_t)frame ||
        (uint32_t)r[REG_ECX] == 0 || (uint32_t)r[REG_ECX] > rounds ||
        (uint32_t)r[REG_EAX] != *(uint32_t*)(frame - 16) + *(uint32_t*)(frame - 8))
        ++wrongState;
    ++faults;
    mprotect(area + kPage, kPage, PROT_READ | PROT_WRITE);
}

static void onTick(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)info;
    const ucontext_t* uc = context;
    const greg_t* r = uc->uc_mcontext.gregs;
    const uintptr_t eip = (uintptr_t)r[REG_EIP];
    if (eip >= (uintptr_t)pairLoopStart && eip < (uintptr_t)pairLoopEnd &&
        (uintptr_t)r[REG_EBP] != (uintptr_t)frame)
        ++wrongTickState;
    ++ticks;
}

static void resetWords(void)
{
    memset(area, 0, 2 * kPage);
    for (int i = 0; i < 8; ++i)
        ((uint32_t*)(frame - 16))[i] = 0x9e3779b9u * (uint32_t)(i + 1);
}

int main(int argc, char** argv)
{
    struct sigaction action;
    struct itimerval timer;
    if (argc > 1 && strcmp(argv[1], "small") == 0)
        rounds = 600;
    area = mmap(NULL, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return 1;
    frame = area + kPage - 12;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTick;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigaction(SIGALRM, &action, NULL);
    memset(&timer, 0, sizeof timer);
    timer.it_interval.tv_usec = 2000;
    timer.it_value.tv_usec = 2000;
    setitimer(ITIMER_REAL, &timer, NULL);

    uint32_t first = 0;
    int chunks = 0, disagreements = 0;
    while (chunks < kMaxChunks && (chunks < kMinChunks || ticks < kWantedTicks)) {
        resetWords();
        /* The page of 12(%ebp): the loop's first store there faults once per chunk. */
        mprotect(area + kPage, kPage, PROT_NONE);
        uint32_t sum = pairLoop(rounds, frame);
        for (int i = 0; i < 8; ++i)
            sum ^= ((uint32_t*)(frame - 16))[i] * (uint32_t)(2 * i + 1);
        if (chunks == 0)
            first = sum;
        else if (sum != first)
            ++disagreements;
        ++chunks;
    }
    memset(&timer, 0, sizeof timer);
    setitimer(ITIMER_REAL, &timer, NULL);
    printf("sum %08x\n", first);
    printf("faults %s, addresses %s, state %s\n", faults == chunks ? "one per chunk" : "wrong",
           wrongAddress == 0 ? "right" : "wrong", wrongState == 0 ? "right" : "wrong");
    printf("chunks %s, ticks %s, state at ticks %s\n", disagreements == 0 ? "agree" : "differ",
           ticks >= kWantedTicks ? "seen" : "too few", wrongTickState == 0 ? "right" : "wrong");
    return 0;
}
