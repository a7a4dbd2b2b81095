/* A sum that wraps past 2^32, returned by a function called through a pointer: its hot return
 * site only tests it, its other ways see every bit of it. One way on from the hot site takes it
 * as an index (one round in 32), and a second call site, reached from the same return one round
 * in 64, takes it as an index, compares it unsigned and divides by it. Each batch of rounds runs
 * many times, so that the return and the ways on are taken from linked code. */
#include <stdint.h>
#include <stdio.h>

#define ROUNDS 4096

static unsigned char table[256];
static uint32_t addends[ROUNDS];

uint32_t wrapAdd(uint32_t a, uint32_t b);
uint32_t runRounds(uint32_t count, const uint32_t* addend, const unsigned char* bytes,
                   uint32_t (*add)(uint32_t, uint32_t));

__asm__(".text\n"
        ".globl wrapAdd\n"
        "wrapAdd:\n\t"
        "movl 4(%esp), %eax\n\t"
        "addl 8(%esp), %eax\n\t"
        "ret\n"
        /* Callee-saved registers pushed: count at 20(%esp), addends 24, bytes 28, add 32. */
        ".globl runRounds\n"
        "runRounds:\n\t"
        "pushl %ebp\n\t"
        "pushl %edi\n\t"
        "pushl %esi\n\t"
        "pushl %ebx\n\t"
        "movl 28(%esp), %edi\n\t"
        "movl 32(%esp), %ebp\n\t"
        "xorl %ebx, %ebx\n\t"
        "xorl %esi, %esi\n"
        "1:\n\t"
        "movl 24(%esp), %eax\n\t"
        "pushl $-8\n\t"
        "pushl (%eax,%esi,4)\n\t"
        "testl $63, %esi\n\t"
        "jz 4f\n\t"
        "call *%ebp\n\t"
        "addl $8, %esp\n\t"
        "testl %eax, %eax\n\t"
        "jg 2f\n\t"
        /* The sum is 0: an index. */
        "movzbl (%edi,%eax), %edx\n\t"
        "addl %edx, %ebx\n\t"
        "addl $1000, %ebx\n\t"
        "jmp 3f\n"
        "2:\n\t"
        "addl $1, %ebx\n"
        "3:\n\t"
        "addl $1, %esi\n\t"
        "cmpl 20(%esp), %esi\n\t"
        "jne 1b\n\t"
        "movl %ebx, %eax\n\t"
        "popl %ebx\n\t"
        "popl %esi\n\t"
        "popl %edi\n\t"
        "popl %ebp\n\t"
        "ret\n"
        /* The second call site: an index, an unsigned compare and a divisor. */
        "4:\n\t"
        "call *%ebp\n\t"
        "addl $8, %esp\n\t"
        "movzbl (%edi,%eax), %edx\n\t"
        "addl %edx, %ebx\n\t"
        "cmpl $100, %eax\n\t"
        "adcl $0, %ebx\n\t"
        "movl %eax, %ecx\n\t"
        "movl $1000000, %eax\n\t"
        "xorl %edx, %edx\n\t"
        "divl %ecx\n\t"
        "addl %eax, %ebx\n\t"
        "jmp 3b\n");

int main(void)
{
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = (unsigned char)(i * 29 + 11);
    /* Each addend is 8 more than the sum it makes with -8; the sum is 0 one round in 32 (never
     * on the second call site's rounds, which divide by it). */
    for (uint32_t i = 0; i < ROUNDS; ++i)
        addends[i] = 8 + (i % 32 == 5 ? 0 : (i * 37) % 200 + 1);
    uint32_t total = 0;
    for (int batch = 0; batch < 60; ++batch) {
        const uint32_t r = runRounds(ROUNDS - (uint32_t)batch, addends, table, wrapAdd);
        total = total * 31 + r;
        if (batch % 20 == 0)
            printf("batch %d: %u\n", batch, r);
    }
    printf("total %u\n", total);
    return 0;
}
