/* Returns, indirect calls through a register and through memory, and longjmp, hot enough for
 * group blocks, where the flags (and a register) set before the computed jump are read at one
 * successor and dead at another: the hot successor redefines them, a rarer one reads them
 * (and the other way round), so code that leaves them unstored on the way to one successor
 * must still store them on the way to every other; and a return whose address the callee
 * rewrote now and then. Argument 1: rounds. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

/* Compare of its two stack arguments: CF, ZF and SF as the compare left them, EAX the
 * difference, ECX the first argument. */
unsigned compareAndReturn(unsigned a, unsigned b);
__asm__(".text\n"
        ".globl compareAndReturn\n"
        "compareAndReturn:\n\t"
        "movl 4(%esp),%ecx\n\t"
        "movl %ecx,%eax\n\t"
        "subl 8(%esp),%eax\n\t"
        "cmpl 8(%esp),%ecx\n\t"
        "ret\n"
        ".globl carryAndReturn\n"
        "carryAndReturn:\n\t"
        "movl 4(%esp),%eax\n\t"
        "adcl 8(%esp),%eax\n\t"
        "ret\n"
        /* Returns to alternateLanding instead of its caller when its argument is not 0. */
        ".globl redirectingReturn\n"
        "redirectingReturn:\n\t"
        "cmpl $0,4(%esp)\n\t"
        "je 1f\n\t"
        "movl $alternateLanding,(%esp)\n"
        "1:\tret\n"
        /* 1 when the call came back where it was made, 2 plus the carry left by the compare
         * when it came back at the other address. */
        ".globl callRedirected\n"
        "callRedirected:\n\t"
        "pushl 4(%esp)\n\t"
        "call redirectingReturn\n\t"
        "movl $1,%eax\n\t"
        "jmp 2f\n"
        "alternateLanding:\n\t"
        "movl $2,%eax\n\t"
        "adcl $0,%eax\n"
        "2:\taddl $4,%esp\n\t"
        "ret\n"
        ".globl incrementAndReturn\n"
        "incrementAndReturn:\n\t"
        "movl 4(%esp),%eax\n\t"
        "addl $1,%eax\n\t"
        "ret\n");
unsigned incrementAndReturn(unsigned a);
unsigned callRedirected(unsigned redirect);
/* The sum of its arguments and the carry its caller left. */
unsigned carryAndReturn(unsigned a, unsigned b);

typedef unsigned (*Binary)(unsigned, unsigned);

/* The hot caller: the flags are dead after the return (the add redefines them). */
static unsigned hotSite(unsigned a, unsigned b)
{
    unsigned r;
    __asm__ volatile("pushl %2\n\tpushl %1\n\tcall compareAndReturn\n\taddl $8,%%esp\n\t"
                     "addl $3,%%eax"
                     : "=a"(r)
                     : "r"(a), "r"(b)
                     : "ecx", "edx", "cc", "memory");
    return r;
}

/* A rare caller that reads the compare's flags right after the return. */
static unsigned flagSite(unsigned a, unsigned b)
{
    unsigned r, flags;
    __asm__ volatile("pushl %3\n\tpushl %2\n\tcall compareAndReturn\n\tleal 8(%%esp),%%esp\n\t"
                     "pushfl\n\tpopl %1\n\tandl $0x8d5,%1"
                     : "=a"(r), "=&r"(flags)
                     : "r"(a), "r"(b)
                     : "ecx", "edx", "cc", "memory");
    return r ^ flags << 8;
}

/* A caller that reads CF with adc after an indirect call through a register. */
static unsigned registerCallSite(Binary f, unsigned a, unsigned b)
{
    unsigned r;
    __asm__ volatile("pushl %3\n\tpushl %2\n\tcall *%1\n\tleal 8(%%esp),%%esp\n\tadcl $0,%%eax"
                     : "=a"(r)
                     : "r"(f), "r"(a), "r"(b)
                     : "ecx", "edx", "cc", "memory");
    return r;
}

/* A carry set before an indirect call, read by one of its targets only: the hot target
 * redefines the flags before reading them. */
static unsigned carryCallSite(Binary f, unsigned a, unsigned b)
{
    unsigned r;
    __asm__ volatile("pushl %3\n\tpushl %2\n\tcmpl %3,%2\n\tcall *%1\n\tleal 8(%%esp),%%esp"
                     : "=a"(r)
                     : "r"(f), "r"(a), "r"(b)
                     : "ecx", "edx", "cc", "memory");
    return r;
}

/* The same through memory: the target is loaded by the call itself. */
__attribute__((used)) static Binary table[2] = {compareAndReturn, carryAndReturn};
static unsigned memoryCallSite(unsigned which, unsigned a, unsigned b)
{
    unsigned r;
    __asm__ volatile("pushl %3\n\tpushl %2\n\tcmpl %2,%3\n\tcall *table(,%1,4)\n\tleal 8(%%esp),%%esp\n\t"
                     "sbbl $0,%%eax"
                     : "=a"(r)
                     : "r"(which & 1), "r"(a), "r"(b)
                     : "ecx", "edx", "cc", "memory");
    return r;
}

static jmp_buf back;
static void leaveThroughLongjmp(unsigned depth, unsigned value)
{
    if (depth > 64)
        return;
    if (depth == 0)
        longjmp(back, (int)(value | 1));
    leaveThroughLongjmp(depth - 1, value * 3 + 1);
}

int main(int argc, char** argv)
{
    unsigned rounds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 0) : 2000;
    unsigned sum = 0, seed = 12345;
    for (unsigned i = 0; i < rounds; i++) {
        seed = seed * 1103515245u + 12345u;
        unsigned a = seed >> 8, b = (seed << 7) ^ i;
        if (i % 7 == 3)
            b = a; /* equal operands: ZF set, CF clear */
        /* The hot return site, where the flags are dead, by far the hottest. */
        for (unsigned k = 0; k < 4; k++)
            sum = sum * 31 + hotSite(a + k, b);
        if (i % 16 == 5)
            sum = sum * 31 + flagSite(a, b);
        /* Mostly the compare, sometimes the increment, whose flags differ. */
        if (i % 3 == 1)
            sum = sum * 31 + registerCallSite(i % 9 == 1 ? (Binary)incrementAndReturn : compareAndReturn, b, a);
        if (i % 5 == 2)
            sum = sum * 31 + memoryCallSite(i % 11 == 0, a, b);
        sum = sum * 31 + callRedirected(i % 29 == 7);
        sum = sum * 31 + carryCallSite(i % 13 == 4 ? carryAndReturn : compareAndReturn, a, b);
        if (i % 64 == 0) {
            int got = setjmp(back);
            if (got == 0)
                leaveThroughLongjmp(i % 5, a);
            sum = sum * 31 + (unsigned)got;
        }
    }
    printf("computed exits: %08x\n", sum);
    return 0;
}
