/* EFLAGS.TF set by the program: a debug trap (SIGTRAP, si_code TRAP_TRACE, si_addr and EIP the
 * next instruction) after each instruction that began with TF set, and one per element of a
 * repeated string instruction; none after the POPF or IRET that sets TF, one after the POPF that
 * clears it, none after INT 0x80. The handler runs with TF clear and its return restores TF,
 * unless it clears TF in the context it returns to. Every round runs the same steps; with every
 * block translated, the translated POPF and IRET hand the stepping to the interpreter.
 * qemu-i386 reports these traps with si_code TRAP_BRKPT; x86 Linux with TRAP_TRACE. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

extern char stepBase[], stepCleared[], iretBase[], handlerCleared[];
void steppedByPopf(void);
void steppedByIret(void);
void clearedByHandler(void);

__asm__(".text\n"
        ".globl steppedByPopf\n"
        "steppedByPopf:\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    pushl %ebx\n"
        "    subl $8, %esp\n"
        "    pushfl\n"
        "    orl $0x100, (%esp)\n"
        "    popfl\n"
        ".globl stepBase\n"
        "stepBase:\n"
        "    movl $1, %eax\n"            /* +0 */
        "    addl $2, %eax\n"            /* +5 */
        "    nop\n"                      /* +8 */
        "    movl %esp, %edi\n"          /* +9 */
        "    movl %esp, %esi\n"          /* +11 */
        "    movl $3, %ecx\n"            /* +13 */
        "    cld\n"                      /* +18 */
        "    rep movsb\n"                /* +19: one trap per byte */
        "    jmp 1f\n"                   /* +21 */
        "    nop\n"
        "1:  movl $20, %eax\n"           /* +24 */
        "    int $0x80\n"                /* +29: getpid, no trap of its own */
        "    movl %eax, %ebx\n"          /* +31 */
        "    pushfl\n"                   /* +33 */
        "    andl $~0x100, (%esp)\n"     /* +34 */
        "    popfl\n"                    /* +41: traps, TF was set when it began */
        ".globl stepCleared\n"
        "stepCleared:\n"
        "    addl $8, %esp\n"
        "    popl %ebx\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    ret\n"
        ".globl steppedByIret\n"
        "steppedByIret:\n"
        "    pushfl\n"
        "    orl $0x100, (%esp)\n"
        "    movl (%esp), %eax\n"
        "    addl $4, %esp\n"
        "    pushl %eax\n"
        "    pushl %cs\n"
        "    pushl $iretBase\n"
        "    iret\n"
        ".globl iretBase\n"
        "iretBase:\n"
        "    incl %eax\n"                /* +0 */
        "    incl %eax\n"                /* +1 */
        "    pushfl\n"                   /* +2 */
        "    andl $~0x100, (%esp)\n"     /* +3 */
        "    popfl\n"                    /* +10 */
        "    ret\n"                      /* +11 */
        ".globl clearedByHandler\n"
        "clearedByHandler:\n"
        "    pushfl\n"
        "    orl $0x100, (%esp)\n"
        "    popfl\n"
        ".globl handlerCleared\n"
        "handlerCleared:\n"
        "    incl %eax\n"                /* +0 */
        "    incl %eax\n"                /* +1: the handler clears TF at the trap after it */
        "    incl %eax\n"                /* +2 */
        "    incl %eax\n"                /* +3 */
        "    ret\n");

#define MAX_STEPS 32

struct Step {
    int code;
    long address;
    long eip;
    int frameTrap;
    int handlerTrap;
};

static struct Step steps[MAX_STEPS];
static int stepCount;
static const char* base;
static int clearAt;

static void onTrap(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    uint32_t flags;
    __asm__ volatile("pushfl; popl %0" : "=r"(flags));
    if (signo != SIGTRAP || stepCount >= MAX_STEPS)
        return;
    struct Step* s = &steps[stepCount++];
    s->code = info->si_code;
    s->address = (long)((char*)info->si_addr - base);
    s->eip = (long)((char*)uc->uc_mcontext.gregs[REG_EIP] - base);
    s->frameTrap = (uc->uc_mcontext.gregs[REG_EFL] >> 8) & 1;
    s->handlerTrap = (flags >> 8) & 1;
    if (stepCount == clearAt)
        uc->uc_mcontext.gregs[REG_EFL] &= ~0x100;
}

static void run(const char* name, void (*code)(void), const char* labelBase, int clear, int rounds)
{
    struct Step first[MAX_STEPS];
    int firstCount = 0, alike = 0;
    for (int round = 0; round < rounds; ++round) {
        stepCount = 0;
        base = labelBase;
        clearAt = clear;
        code();
        if (round == 0) {
            memcpy(first, steps, sizeof steps);
            firstCount = stepCount;
        }
        alike += stepCount == firstCount && memcmp(first, steps, sizeof first[0] * stepCount) == 0;
    }
    printf("%s: %d traps, %d of %d rounds alike\n", name, firstCount, alike, rounds);
    for (int i = 0; i < firstCount; ++i)
        printf("  si_code %d si_addr %+ld eip %+ld, TF in frame %d, in handler %d\n", first[i].code,
               first[i].address, first[i].eip, first[i].frameTrap, first[i].handlerTrap);
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onTrap;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGTRAP, &action, NULL);
    run("popf", steppedByPopf, stepBase, 0, 10);
    printf("stepCleared at %+ld\n", (long)(stepCleared - stepBase));
    run("iret", steppedByIret, iretBase, 0, 10);
    run("cleared by the handler", clearedByHandler, handlerCleared, 2, 10);
    return 0;
}
