/* Calls and returns in odd ways, hot enough for group blocks: the flags of the `sub $12,%esp`
 * that makes room before an indirect call (their operand is the old %esp), read by a rare
 * target and dead at the hot one; returns through a rewritten return address, through
 * `pop; jmp`, and `push; ret` used as a jump; indirect calls to code that is rewritten,
 * unmapped and mapped again at the same address; longjmp out of deep recursion; and deep
 * recursion itself. Argument 1: rounds. */
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

typedef unsigned (*Unary)(unsigned);

/* A stack of our own at a fixed address (the program is static and not position-independent),
 * so that the flags of arithmetic on %esp are the same under every runner. */
__attribute__((used, aligned(64))) static unsigned char ownStack[8192];
__attribute__((used)) static unsigned savedStack;
/* Read from memory, so that no translation knows %esp in advance. */
__attribute__((used)) static unsigned char* ownStackTop = ownStack + sizeof ownStack - 64;

unsigned callWithRoomFlags(Unary f, unsigned x);
unsigned hotTarget(unsigned x);
unsigned flagsTarget(unsigned x);
unsigned jumpBackTarget(unsigned x);
unsigned pushRetTarget(unsigned x);
unsigned skippingReturn(unsigned x);
unsigned callSkipped(unsigned x);
__asm__(".text\n"
        /* Switches to ownStack and there calls f(n), f(n - 1) ... f(1), each time making
         * room with sub from the %esp of the loop head (a block of its own), pushing the
         * argument and calling through a register; returns the sum of the results rolled. */
        ".globl callWithRoomFlags\n"
        "callWithRoomFlags:\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "movl 16(%esp),%esi\n\t"
        "movl 20(%esp),%ebx\n\t"
        "xorl %edi,%edi\n\t"
        "movl %esp,savedStack\n\t"
        "movl ownStackTop,%esp\n"
        "1:\tsubl $12,%esp\n\t"
        "pushl %ebx\n\t"
        "call *%esi\n\t"
        "addl $16,%esp\n\t"
        "roll $5,%edi\n\t"
        "addl %eax,%edi\n\t"
        "decl %ebx\n\t"
        "jnz 1b\n\t"
        "movl savedStack,%esp\n\t"
        "movl %edi,%eax\n\t"
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "ret\n"
        /* Redefines the flags before anything reads them. */
        ".globl hotTarget\n"
        "hotTarget:\n\t"
        "movl 4(%esp),%eax\n\t"
        "addl $7,%eax\n\t"
        "ret\n"
        /* Reads the flags its caller left, and %esp itself. */
        ".globl flagsTarget\n"
        "flagsTarget:\n\t"
        "pushfl\n\t"
        "popl %eax\n\t"
        "andl $0x8d5,%eax\n\t"
        "shll $8,%eax\n\t"
        "movl %esp,%ecx\n\t"
        "subl $ownStack,%ecx\n\t"
        "xorl %ecx,%eax\n\t"
        "xorl 4(%esp),%eax\n\t"
        "ret\n"
        /* Returns by popping its return address and jumping to it. */
        ".globl jumpBackTarget\n"
        "jumpBackTarget:\n\t"
        "movl 4(%esp),%eax\n\t"
        "imull $3,%eax\n\t"
        "popl %ecx\n\t"
        "jmp *%ecx\n"
        /* Returns through a push of its return address and a ret, after moving it past a
         * scratch word: the stack is rewritten under the return. */
        ".globl pushRetTarget\n"
        "pushRetTarget:\n\t"
        "popl %ecx\n\t"
        "pushl $0x5a5a5a5a\n\t"
        "movl 4(%esp),%eax\n\t"
        "xorl $0x1234,%eax\n\t"
        "addl $4,%esp\n\t"
        "pushl %ecx\n\t"
        "ret\n"
        /* Returns two bytes past its call site when its argument is odd: the caller's
         * `jmp 2f` after the call is then skipped. */
        ".globl skippingReturn\n"
        "skippingReturn:\n\t"
        "testl $1,4(%esp)\n\t"
        "jz 1f\n\t"
        "addl $2,(%esp)\n"
        "1:\tret\n"
        ".globl callSkipped\n"
        "callSkipped:\n\t"
        "pushl 4(%esp)\n\t"
        "call skippingReturn\n\t"
        "jmp 2f\n\t"
        "movl $2,%eax\n\t"
        "jmp 3f\n"
        "2:\tmovl $1,%eax\n"
        "3:\taddl $4,%esp\n\t"
        "ret\n");

/* mov 4(%esp),%eax; add $imm32,%eax; ret */
static void writeRoutine(unsigned char* code, uint32_t imm)
{
    unsigned char bytes[] = {0x8b, 0x44, 0x24, 0x04, 0x05, 0, 0, 0, 0, 0xc3};
    memcpy(bytes + 5, &imm, 4);
    memcpy(code, bytes, sizeof bytes);
}

static unsigned callThrough(volatile Unary* slot, unsigned x) { return (*slot)(x); }

static unsigned rewrittenCode(unsigned rounds)
{
    unsigned sum = 0;
    unsigned char* code = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED)
        return 1;
    volatile Unary slot = (Unary)(void*)code;
    for (unsigned version = 0; version < 4; version++) {
        writeRoutine(code, 1000 * (version + 1));
        for (unsigned i = 0; i < rounds; i++)
            sum = sum * 31 + callThrough(&slot, i);
        if (version == 1) {
            /* The page goes away and comes back at the same address with other code. */
            munmap(code, 4096);
            unsigned char* again = mmap(code, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (again != code)
                return 2;
        }
    }
    munmap(code, 4096);
    return sum;
}

static jmp_buf back;
static unsigned deepThenJump(unsigned depth, unsigned value)
{
    if (depth == 0)
        longjmp(back, (int)(value | 1));
    if (value == 0)
        return 0;
    return deepThenJump(depth - 1, value * 3 + depth) + 1;
}

static unsigned recurse(unsigned depth)
{
    return depth == 0 ? 0 : (recurse(depth - 1) * 7 + depth) ^ (depth >> 3);
}

int main(int argc, char** argv)
{
    unsigned rounds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 0) : 3000;
    unsigned sum = 0;
    for (unsigned i = 0; i < rounds; i++) {
        /* Mostly the hot target; now and then the one that reads the flags of the sub. */
        sum = sum * 31 + callWithRoomFlags(i % 97 == 5 ? flagsTarget : hotTarget, 1 + i % 5);
        sum = sum * 31 + callWithRoomFlags(i % 3 == 0 ? jumpBackTarget : pushRetTarget, 1 + i % 3);
        sum = sum * 31 + callSkipped(i % 41 == 3 ? i : 2 * i);
    }
    printf("odd calls: %08x\n", sum);
    printf("rewritten code: %08x\n", rewrittenCode(rounds / 4 + 1));
    int got = setjmp(back);
    if (got == 0)
        deepThenJump(20000, 5);
    printf("longjmp out of deep recursion: %08x\n", (unsigned)got);
    printf("deep recursion: %08x\n", recurse(100000));
    return 0;
}
