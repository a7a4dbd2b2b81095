#include <stdio.h>
/* A loop member whose two-way exit compares the sum of an add-with-carry, which a conditional
   move also reads: the branch reads the sum as a 64-bit value once its sign extension is
   dropped, and must hold its use of it until the branch itself. (liblzma's match finder has
   this block.) */
unsigned probe(unsigned limit, unsigned start, unsigned pattern);
__asm__(".globl probe\n"
        "probe:\n"
        "  push %ebx; push %esi; push %edi; push %ebp\n"
        "  sub $0x20,%esp\n"
        "  mov 0x34(%esp),%eax\n"      /* limit -> (%esp) */
        "  mov %eax,(%esp)\n"
        "  lea 0x14(%esp),%ebx\n"
        "  mov %ebx,0x10(%esp)\n"
        "  mov 0x38(%esp),%eax\n"      /* start */
        "  mov 0x3c(%esp),%edi\n"      /* pattern */
        "  xor %ebp,%ebp\n"
        "1:\n"
        "  mov %edi,%edx\n"
        "  ror $1,%edi\n"
        "  mov (%esp),%esi\n"
        "  cmp $0x1,%dl\n"
        "  adc $0x0,%eax\n"
        "  cmp %eax,%esi\n"
        "  mov %esi,%edx\n"
        "  mov 0x10(%esp),%esi\n"
        "  cmova %eax,%edx\n"
        "  mov %edx,(%esi)\n"
        "  mov (%esp),%esi\n"
        "  cmp %esi,%eax\n"
        "  jae 2f\n"
        "  add 0x14(%esp),%ebp\n"
        "  jmp 1b\n"
        "2:\n"
        "  lea (%ebp,%esi),%eax\n"
        "  add $0x20,%esp\n"
        "  pop %ebp; pop %edi; pop %esi; pop %ebx\n"
        "  ret\n");
int main(void)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < 300; ++i)
        sum += probe(200 + i % 7, i % 5, 0x0f0f00ffu ^ (i << 24));
    printf("%u\n", sum);
    return 0;
}
