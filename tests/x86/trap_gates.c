/* What user mode gets from the instructions that reach interrupt gates and I/O ports: INT3
 * and INT 3 (CD 03) trap with SIGTRAP after the instruction, INT 4 with SIGSEGV after it, any
 * other INT n and IN/OUT without I/O permission fault with SIGSEGV (si_code SI_KERNEL) at the
 * instruction, and so does BOUND with its signed index outside the bounds (word and doubleword
 * forms, each side, and inside them nothing). Each site runs cold and then hot. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ucontext.h>

/* Runs each instruction of a table 200 times, catches the signal it raises, if any, and prints
   what the first round saw with the number of rounds that matched it. The handler hands signal,
   code and EIP to the loop in main through file-wide variables and jumps back to the sigsetjmp
   there, which must therefore run before the site does. Labels around each instruction then place
   the saved EIP. */
static sigjmp_buf back;
static int lastSignal, lastCode;
static long lastEip;

static void handler(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    lastSignal = signo;
    lastCode = info->si_code;
    lastEip = (long)uc->uc_mcontext.gregs[REG_EIP];
    /* Returning normally from a fault would restart the same instruction and fault again without
       end, so the handler leaves by a jump. */
    siglongjmp(back, 1);
}

/* The labels are global so that C can take their addresses, and they enclose only the tested
   instruction: the setup comes before the first one. The asm has a clobber list, so register names
   in the arguments need a doubled percent sign. */
#define SITE(name, setup, instruction)                                                        \
    extern char name##_at[], name##_end[];                                                     \
    static void name(void)                                                                     \
    {                                                                                          \
        __asm__ volatile(setup "\n.globl " #name "_at, " #name "_end\n" #name "_at:\n"         \
                         instruction "\n" #name "_end:\n" ::: "eax", "edx", "memory");         \
    }

/* Both limits count as inside: -5 and 10 pass, -6 and 11 fault. The arrays are not static because
   the asm names them directly. */
int32_t bounds32[2] = {-5, 10};
/* Only AX is compared: 0x1234fffd gives 0xfffd, or -3, below -2, while 0xffff0002 gives 2, which
   is still inside. */
int16_t bounds16[2] = {-2, 2};

SITE(int3, "", "int3")
SITE(intThree, "", ".byte 0xcd, 0x03")
SITE(intFour, "", ".byte 0xcd, 0x04")
SITE(intFive, "", ".byte 0xcd, 0x05")
SITE(inImmediate, "", "inb $0x60, %%al")
SITE(inDx, "movw $0x3f8, %%dx", "inl (%%dx), %%eax")
SITE(outImmediate, "", "outb %%al, $0x80")
SITE(outDx, "movw $0x3f8, %%dx", "outw %%ax, (%%dx)")
SITE(boundBelow, "movl $-6, %%eax", "boundl %%eax, bounds32")
SITE(boundAbove, "movl $11, %%eax", "boundl %%eax, bounds32")
SITE(boundLower, "movl $-5, %%eax", "boundl %%eax, bounds32")
SITE(boundUpper, "movl $10, %%eax", "boundl %%eax, bounds32")
SITE(boundWordBelow, "movl $0x1234fffd, %%eax", "boundw %%ax, bounds16")
SITE(boundWordInside, "movl $0xffff0002, %%eax", "boundw %%ax, bounds16")
SITE(boundWordAbove, "movl $0x00000003, %%eax", "boundw %%ax, bounds16")

static const struct {
    const char* name;
    void (*run)(void);
    const char* at;
    const char* end;
} sites[] = {
    {"int3", int3, int3_at, int3_end},
    {"int $3", intThree, intThree_at, intThree_end},
    {"int $4", intFour, intFour_at, intFour_end},
    {"int $5", intFive, intFive_at, intFive_end},
    {"in imm8", inImmediate, inImmediate_at, inImmediate_end},
    {"in dx", inDx, inDx_at, inDx_end},
    {"out imm8", outImmediate, outImmediate_at, outImmediate_end},
    {"out dx", outDx, outDx_at, outDx_end},
    {"bound below", boundBelow, boundBelow_at, boundBelow_end},
    {"bound above", boundAbove, boundAbove_at, boundAbove_end},
    {"bound at lower", boundLower, boundLower_at, boundLower_end},
    {"bound at upper", boundUpper, boundUpper_at, boundUpper_end},
    {"bound word below", boundWordBelow, boundWordBelow_at, boundWordBelow_end},
    {"bound word inside", boundWordInside, boundWordInside_at, boundWordInside_end},
    {"bound word above", boundWordAbove, boundWordAbove_at, boundWordAbove_end},
};

static const char* where(long eip, const char* at, const char* end)
{
    if (eip == (long)(uintptr_t)end)
        return "after the instruction";
    if (eip == (long)(uintptr_t)at)
        return "at the site";
    return "elsewhere";
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, NULL);
    sigaction(SIGSEGV, &action, NULL);
    for (unsigned s = 0; s < sizeof sites / sizeof sites[0]; ++s) {
        int alike = 0, firstSignal = 0, firstCode = 0;
        const char* firstWhere = "";
        const int rounds = 200;
        for (volatile int round = 0; round < rounds; ++round) {
            /* Cleared each round, since a site that raises nothing never reaches the handler and
               would otherwise show the previous result. */
            lastSignal = 0;
            lastCode = 0;
            /* The nonzero second argument saves the signal mask, so the jump out of the handler
               unblocks the signal again for the next round. */
            if (sigsetjmp(back, 1) == 0)
                sites[s].run();
            /* lastEip is not reset, so it is looked at only when a signal came. */
            const char* seen = lastSignal ? where(lastEip, sites[s].at, sites[s].end) : "no signal";
            if (round == 0) {
                firstSignal = lastSignal;
                firstCode = lastCode;
                firstWhere = seen;
            }
            /* Comparing the text by pointer works because equal outcomes come from the same
               literal. Round 0 matches itself, so a steady site reaches 200. */
            alike += lastSignal == firstSignal && lastCode == firstCode && seen == firstWhere;
        }
        printf("%s: signal %d code %d %s, %d of %d rounds alike\n", sites[s].name, firstSignal,
               firstCode, firstWhere, alike, rounds);
    }
    return 0;
}
