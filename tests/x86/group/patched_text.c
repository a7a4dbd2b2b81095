/* A loop in the program's own text, run until it is hot; the program then makes its text
   writable, rewrites the loop's immediate and runs it again: the results follow the new bytes. */
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

unsigned patched_loop(unsigned count);
extern unsigned char patched_immediate[];

/* mov ecx,[esp+4]; xor eax,eax; 1: add eax,imm32; dec ecx; jnz 1b; ret */
__asm__(".text\n"
        ".globl patched_loop\n"
        "patched_loop:\n"
        "    movl 4(%esp), %ecx\n"
        "    xorl %eax, %eax\n"
        "1:  .byte 0x05\n"
        ".globl patched_immediate\n"
        "patched_immediate:\n"
        "    .long 3\n"
        "    decl %ecx\n"
        "    jnz 1b\n"
        "    ret\n");

static unsigned rounds(void)
{
    unsigned total = 0;
    for (unsigned i = 0; i < 300; ++i)
        total += patched_loop(100);
    return total;
}

int main(void)
{
    printf("before the patch: %u, one call %u\n", rounds(), patched_loop(1000));
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = (uintptr_t)patched_immediate & ~(page - 1);
    if (mprotect((void*)start, 2 * page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        perror("mprotect");
        return 1;
    }
    patched_immediate[0] = 5;
    printf("after the patch: %u, one call %u\n", rounds(), patched_loop(1000));
    patched_immediate[0] = 7;
    patched_immediate[1] = 1;
    printf("after the second patch: %u, one call %u\n", rounds(), patched_loop(1000));
    return 0;
}
