/* A hot loop of one block whose accesses share displacements from %ebp (-12, -16, +20 and one
 * past 64 KB), in chunks of rounds. Each chunk takes one fault: the page of 20(%ebp) is protected before it, and the
 * handler (which runs a hot loop of its own with other displacements) opens it again and lets
 * the store run once more. A timer signal, whose handler runs the same kind of loop, comes in
 * at any point meanwhile. Every chunk starts from the same words, so every chunk's sum is the
 * same whatever the signals did; the program prints it, the fault addresses seen and whether the
 * chunks agreed. The argument "small" makes every loop shorter (for the interpreter). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

enum { kPage = 4096, kMinChunks = 6, kMaxChunks = 3000, kWantedTicks = 3 };
static uint32_t rounds = 3000, handlerRounds = 2000;

uint32_t chunkLoop(uint32_t rounds, uint8_t* frame);
uint32_t otherLoop(uint32_t rounds, uint8_t* frame);

__asm__(".text\n"
        /* chunkLoop(rounds 20(%esp), frame 24) after the four pushes: one block that loops on
           itself. */
        ".globl chunkLoop\n"
        "chunkLoop:\n\t"
        "pushl %ebp\n\t"
        "pushl %edi\n\t"
        "pushl %esi\n\t"
        "pushl %ebx\n\t"
        "movl 20(%esp), %ecx\n\t"
        "movl 24(%esp), %ebp\n\t"
        "xorl %esi, %esi\n"
        "1:\n\t"
        "movl -12(%ebp), %eax\n\t"
        "addl -16(%ebp), %eax\n\t"
        "movl %eax, 20(%ebp)\n\t"
        "leal (%eax,%esi,2), %edx\n\t"
        "xorl -16(%ebp), %edx\n\t"
        "roll $5, %edx\n\t"
        "addl %edx, %esi\n\t"
        "xorl 20(%ebp), %esi\n\t"
        "addl %esi, -12(%ebp)\n\t"
        "subl %ecx, -16(%ebp)\n\t"
        "addl %esi, 0x10010(%ebp)\n\t"
        "xorl 0x10010(%ebp), %esi\n\t"
        "decl %ecx\n\t"
        "jnz 1b\n\t"
        "movl %esi, %eax\n\t"
        "popl %ebx\n\t"
        "popl %esi\n\t"
        "popl %edi\n\t"
        "popl %ebp\n\t"
        "ret\n"
        /* otherLoop(rounds 8(%esp), frame 12) after one push: displacements of its own. */
        ".globl otherLoop\n"
        "otherLoop:\n\t"
        "pushl %ebx\n\t"
        "movl 8(%esp), %ecx\n\t"
        "movl 12(%esp), %ebx\n\t"
        "xorl %eax, %eax\n"
        "3:\n\t"
        "addl -24(%ebx), %eax\n\t"
        "xorl -28(%ebx), %eax\n\t"
        "movl %eax, 36(%ebx)\n\t"
        "addl %ecx, -24(%ebx)\n\t"
        "roll $3, %eax\n\t"
        "decl %ecx\n\t"
        "jnz 3b\n\t"
        "popl %ebx\n\t"
        "ret\n");

static uint8_t* area;      /* three pages: words below the frame, the frame's page, a far page */
static uint8_t* frame;     /* at the start of the middle page plus 8 */
static uint8_t* handlerArea;
static volatile int faults, ticks, wrongAddress;
static volatile uint32_t handlerSum;

static void handlerWork(void)
{
    handlerSum += otherLoop(handlerRounds, handlerArea + 64);
}

static void onFault(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    if ((uint8_t*)info->si_addr != frame + 20)
        ++wrongAddress;
    ++faults;
    handlerWork();
    mprotect(area + kPage, kPage, PROT_READ | PROT_WRITE);
}

static void onTick(int signo)
{
    (void)signo;
    ++ticks;
    handlerWork();
}

static void resetWords(void)
{
    memset(area, 0, 3 * kPage);
    for (int i = 0; i < 16; ++i) {
        ((uint32_t*)(frame - 32))[i] = 0x9e3779b9u * (uint32_t)(i + 1);
        ((uint32_t*)(frame + 0x10010 - 32))[i] = 0x7f4a7c15u * (uint32_t)(i + 3);
    }
}

int main(int argc, char** argv)
{
    struct sigaction action;
    struct itimerval timer;
    if (argc > 1 && strcmp(argv[1], "small") == 0) {
        rounds = 600;
        handlerRounds = 300;
    }
    area = mmap(NULL, 0x12000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    handlerArea = mmap(NULL, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED || handlerArea == MAP_FAILED)
        return 1;
    frame = area + kPage + 8;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);
    memset(&action, 0, sizeof action);
    action.sa_handler = onTick;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, NULL);
    memset(&timer, 0, sizeof timer);
    timer.it_interval.tv_usec = 2000;
    timer.it_value.tv_usec = 2000;
    setitimer(ITIMER_REAL, &timer, NULL);

    uint32_t first = 0;
    int chunks = 0, disagreements = 0;
    while (chunks < kMaxChunks && (chunks < kMinChunks || ticks < kWantedTicks)) {
        resetWords();
        /* The page of 20(%ebp) and the loop's first store there: one fault per chunk. */
        mprotect(area + kPage, kPage, PROT_NONE);
        uint32_t sum = chunkLoop(rounds, frame);
        sum ^= *(uint32_t*)(frame - 12) ^ *(uint32_t*)(frame + 0x10010);
        if (chunks == 0)
            first = sum;
        else if (sum != first)
            ++disagreements;
        ++chunks;
    }
    memset(&timer, 0, sizeof timer);
    setitimer(ITIMER_REAL, &timer, NULL);
    printf("sum %08x\n", first);
    printf("faults %s, addresses %s\n", faults == chunks ? "one per chunk" : "wrong",
           wrongAddress == 0 ? "right" : "wrong");
    printf("chunks %s, ticks %s\n", disagreements == 0 ? "agree" : "differ",
           ticks >= kWantedTicks ? "seen" : "too few");
    memset(handlerArea, 0x5a, kPage);
    printf("handler loop %08x\n", otherLoop(1000, handlerArea + 64));
    return 0;
}
