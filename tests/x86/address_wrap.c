/* Memory operands whose address runs past either end of the 4 GB space wrap as x86 wraps them:
 * a base register near the top plus a displacement reaches the bottom, one near the bottom minus
 * a displacement reaches the top, in every addressing form and through the stack pointer (push,
 * pop, call, ret and esp-relative operands). Neither end holds memory here, so each access
 * faults, and the handler prints the wrapped address it was given (on its own stack: the
 * stack pointer of a stack case points nowhere). */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>

static sigjmp_buf back;
static void* volatile faultAt;

static void onSegv(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    faultAt = info->si_addr;
    siglongjmp(back, 1);
}

/* The operands come through volatile slots, so that no form is folded into a constant. */
static volatile uint32_t slotBase, slotIndex;

static void loadPlus8(void) { uint32_t v; __asm__ volatile("movl 8(%1), %0" : "=r"(v) : "r"(slotBase)); }
static void loadMinus8(void) { uint32_t v; __asm__ volatile("movl -8(%1), %0" : "=r"(v) : "r"(slotBase)); }
static void byteLoadPlus1(void) { uint32_t v; __asm__ volatile("movzbl 1(%1), %0" : "=r"(v) : "r"(slotBase)); }
static void signedWordMinus2(void) { uint32_t v; __asm__ volatile("movswl -2(%1), %0" : "=r"(v) : "r"(slotBase)); }
static void storePlus2000(void) { __asm__ volatile("movl $1, 2000(%0)" : : "r"(slotBase) : "memory"); }
static void storeByteMinus100(void) { __asm__ volatile("movb $1, -100(%0)" : : "r"(slotBase) : "memory"); }
static void scaledMinus16(void) { uint32_t v; __asm__ volatile("movl -16(%1,%2,4), %0" : "=r"(v) : "r"(slotBase), "r"(slotIndex)); }
static void indexedPlus4(void) { uint32_t v; __asm__ volatile("movl 4(%1,%2,1), %0" : "=r"(v) : "r"(slotBase), "r"(slotIndex)); }
static void addToMemoryPlus12(void) { __asm__ volatile("addl $3, 12(%0)" : : "r"(slotBase) : "memory", "cc"); }
static void maskedIndex(void)
{
    uint32_t v;
    uint32_t index = slotIndex;
    __asm__ volatile("andl $0xff, %1\n\tmovl (%2,%1,4), %0" : "=r"(v), "+r"(index) : "r"(slotBase) : "cc");
}
/* The stack pointer is set from the base slot for one access; the fault's siglongjmp gives the
 * real one back. */
#define ON_STACK_AT_BASE(access) \
    __asm__ volatile("movl %%esp, %%edi\n\tmovl %0, %%esp\n\t" access "\n\tmovl %%edi, %%esp" \
                     : : "m"(slotBase) : "eax", "edi", "memory", "cc")
static void pushBelowZero(void) { ON_STACK_AT_BASE("pushl $7"); }
static void pushStackPlus8(void) { ON_STACK_AT_BASE("pushl 8(%%esp)"); }
static void popAtTop(void) { ON_STACK_AT_BASE("popl %%eax"); }
static void callBelowZero(void) { ON_STACK_AT_BASE("call 1f\n1:"); }
static void returnAtTop(void) { ON_STACK_AT_BASE("ret"); }
static void returnReleaseAtTop(void) { ON_STACK_AT_BASE("ret $8"); }
static void loadStackPlus8(void) { ON_STACK_AT_BASE("movl 8(%%esp), %%eax"); }
static void storeStackMinus8(void) { ON_STACK_AT_BASE("movl $1, -8(%%esp)"); }
static void popAfterRelease(void) { ON_STACK_AT_BASE("addl $16, %%esp\n\tpopl %%eax"); }
static void farMinus4096(void) { uint32_t v; __asm__ volatile("movl -4096(%1), %0" : "=r"(v) : "r"(slotBase)); }

struct Case {
    const char* name;
    void (*access)(void);
    uint32_t base, index;
};

static const struct Case cases[] = {
    {"load [top + 8]", loadPlus8, 0xfffffffcu, 0},
    {"load [4 - 8]", loadMinus8, 4, 0},
    {"byte load [top + 1]", byteLoadPlus1, 0xffffffffu, 0},
    {"signed word load [0 - 2]", signedWordMinus2, 0, 0},
    {"store [top + 2000]", storePlus2000, 0xfffffff0u, 0},
    {"byte store [50 - 100]", storeByteMinus100, 50, 0},
    {"load [8 + 1 * 4 - 16]", scaledMinus16, 8, 1, },
    {"load [top + 0x10 + 4]", indexedPlus4, 0xfffffff0u, 0x10},
    {"add to [top + 12]", addToMemoryPlus12, 0xfffffff8u, 0},
    {"load [16 - 4096]", farMinus4096, 16, 0},
    {"load [top - 16 + (0x105 & 0xff) * 4]", maskedIndex, 0xfffffff0u, 0x105},
    {"push at esp 0", pushBelowZero, 0, 0},
    {"push [esp + 8] at esp top - 4", pushStackPlus8, 0xfffffffcu, 0},
    {"pop at esp top - 4", popAtTop, 0xfffffffcu, 0},
    {"call at esp 0", callBelowZero, 0, 0},
    {"ret at esp top - 4", returnAtTop, 0xfffffffcu, 0},
    {"ret 8 at esp top - 4", returnReleaseAtTop, 0xfffffffcu, 0},
    {"load [esp + 8] at esp top - 4", loadStackPlus8, 0xfffffffcu, 0},
    {"store [esp - 8] at esp 4", storeStackMinus8, 4, 0},
    {"pop after esp + 16 at esp top - 12", popAfterRelease, 0xfffffff4u, 0},
    {"load [0x1000 + (0x2ff & 0xff) * 4]", maskedIndex, 0x1000, 0x2ff},
};

int main(void)
{
    static char handlerStack[65536];
    stack_t alternate = {.ss_sp = handlerStack, .ss_size = sizeof handlerStack};
    sigaltstack(&alternate, NULL);
    struct sigaction sa = {0};
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, NULL);
    for (unsigned round = 0; round < 3; round++)
        for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            slotBase = cases[i].base;
            slotIndex = cases[i].index;
            faultAt = NULL;
            if (sigsetjmp(back, 1) == 0) {
                cases[i].access();
                printf("%s: no fault\n", cases[i].name);
            } else {
                printf("%s: fault at %p\n", cases[i].name, faultAt);
            }
        }
    return 0;
}
