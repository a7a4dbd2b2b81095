/* %esp stepped by `add $0x6c` or `sub $0x6c` in a block with no access through it, from values
 * near 0, near 4 GB, around the sign change and in between, hot enough for group blocks. The
 * step's flags (their operand is the old %esp) are read only by the rare target of the indirect
 * jump that follows; the hot target redefines them first. Both targets record the new %esp.
 * Argument 1: rounds per start value. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((used)) static unsigned savedStack;

unsigned stepUp(unsigned start, const void* target);
unsigned stepDown(unsigned start, const void* target);
extern const char hotBack[], flagsBack[];
__asm__(".text\n"
        /* Moves %esp to `start` in a block of its own (the conditional branch ends it), then
         * steps it in the next block and jumps to `target`. */
        ".globl stepUp\n"
        "stepUp:\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "movl 12(%esp),%ebx\n\t"
        "movl 16(%esp),%esi\n\t"
        "movl %esp,savedStack\n\t"
        "movl %ebx,%esp\n\t"
        "testl %esi,%esi\n\t"
        "jne 1f\n\t"
        "nop\n"
        "1:\taddl $0x6c,%esp\n\t"
        "jmp *%esi\n"
        ".globl stepDown\n"
        "stepDown:\n\t"
        "pushl %ebx\n\t"
        "pushl %esi\n\t"
        "movl 12(%esp),%ebx\n\t"
        "movl 16(%esp),%esi\n\t"
        "movl %esp,savedStack\n\t"
        "movl %ebx,%esp\n\t"
        "testl %esi,%esi\n\t"
        "jne 1f\n\t"
        "nop\n"
        "1:\tsubl $0x6c,%esp\n\t"
        "jmp *%esi\n"
        /* Redefines the flags, returns the new %esp. */
        ".globl hotBack\n"
        "hotBack:\n\t"
        "xorl %eax,%eax\n\t"
        "addl %esp,%eax\n\t"
        "movl savedStack,%esp\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "ret\n"
        /* Returns the step's SF ZF AF PF CF (lahf) and OF in the low half, the new %esp's low
         * half in the high one. */
        ".globl flagsBack\n"
        "flagsBack:\n\t"
        "movl %esp,%ecx\n\t"
        "lahf\n\t"
        "seto %al\n\t"
        "andl $0xd501,%eax\n\t"
        "shll $16,%ecx\n\t"
        "orl %ecx,%eax\n\t"
        "movl savedStack,%esp\n\t"
        "popl %esi\n\t"
        "popl %ebx\n\t"
        "ret\n");

int main(int argc, char** argv)
{
    const unsigned rounds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 0) : 2000;
    static const unsigned starts[] = {
        0xffffffc0u, 0xffffff94u, 0xffffffffu, 0x00000000u, 0x00000010u, 0x0000006cu,
        0x7fffffc0u, 0x80000000u, 0x80000050u, 0xbffff000u, 0x00001234u, 0xfffff000u,
    };
    unsigned (*const steps[2])(unsigned, const void*) = {stepUp, stepDown};
    const char* const names[2] = {"add", "sub"};
    for (unsigned s = 0; s < 2; ++s)
        for (unsigned i = 0; i < sizeof starts / sizeof starts[0]; ++i) {
            uint32_t hot = 0, rare = 0, sum = 0;
            for (unsigned r = 0; r < rounds; ++r) {
                const int isRare = (r & 15) == 7;
                const uint32_t got = steps[s](starts[i], isRare ? flagsBack : hotBack);
                if (isRare)
                    rare = got;
                else
                    hot = got;
                sum = (sum << 3 | sum >> 29) ^ got;
            }
            printf("%s %08x: esp %08x flags %04x esp.lo %04x sum %08x\n", names[s], starts[i],
                   hot, rare & 0xffff, rare >> 16, sum);
        }
    return 0;
}
