/* IRET loads EFLAGS from its image: the direction flag it loads steers the string instruction
 * right after it, whichever way DF stood before, and the arithmetic flags read there are the
 * image's. Each case runs cold and then hot. */
#include <stdint.h>
#include <stdio.h>

/* The step STOSB took after the IRET (+1 or -1) and the flags SETcc saw there. */
struct Outcome {
    int step;
    uint32_t carry, zero;
};

static struct Outcome iret32(uint32_t before, uint32_t image)
{
    char buffer[8];
    char* edi = buffer + 4;
    uint8_t carry, zero;
    __asm__ volatile("pushl %[before]\n\t"
                     "popfl\n\t"
                     "pushl %[image]\n\t"
                     "pushl %%cs\n\t"
                     "pushl $1f\n\t"
                     "iret\n"
                     "1:\tmovb $0x55, %%al\n\t"
                     "stosb\n\t"
                     "setc %[carry]\n\t"
                     "setz %[zero]\n\t"
                     "cld"
                     : "+D"(edi), [carry] "=q"(carry), [zero] "=q"(zero)
                     : [before] "r"(before), [image] "r"(image)
                     : "eax", "memory", "cc");
    struct Outcome o = {(int)(edi - (buffer + 4)), carry, zero};
    return o;
}

#define DF 0x400u
#define CF 0x1u
#define ZF 0x40u
#define ALWAYS 0x2u

static const struct {
    const char* what;
    uint32_t before, image;
} cases[] = {
    {"clear to set", ALWAYS, ALWAYS | DF},
    {"set to clear", ALWAYS | DF, ALWAYS},
    {"set to set", ALWAYS | DF, ALWAYS | DF | CF},
    {"clear to clear", ALWAYS | CF | ZF, ALWAYS | ZF},
};

int main(void)
{
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        struct Outcome first = {0, 0, 0};
        int alike = 0;
        const int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            struct Outcome o = iret32(cases[c].before, cases[c].image);
            if (round == 0)
                first = o;
            alike += o.step == first.step && o.carry == first.carry && o.zero == first.zero;
        }
        printf("iret %s: step %d carry %u zero %u, %d of %d rounds alike\n", cases[c].what,
               first.step, first.carry, first.zero, alike, rounds);
    }
    return 0;
}
