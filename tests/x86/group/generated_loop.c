/* A loop the program writes into an mmap'd buffer, runs until it is hot, then rewrites one
   immediate of and runs again: the second results must follow the new bytes. */
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

typedef unsigned (*loop_function)(unsigned count);

/* mov ecx,[esp+4]; xor eax,eax; 1: add eax,imm32; dec ecx; jnz 1b; ret */
static const unsigned char loopCode[] = {
    0x8b, 0x4c, 0x24, 0x04,       /* mov ecx, [esp+4] */
    0x31, 0xc0,                   /* xor eax, eax */
    0x05, 0x03, 0x00, 0x00, 0x00, /* add eax, 3 */
    0x49,                         /* dec ecx */
    0x75, 0xf8,                   /* jnz back to the add */
    0xc3,                         /* ret */
};
enum { kImmediateOffset = 7 };

int main(void)
{
    unsigned char* code = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    memcpy(code, loopCode, sizeof loopCode);
    loop_function run = (loop_function)code;
    unsigned total = 0;
    for (unsigned i = 0; i < 300; ++i)
        total += run(100);
    printf("before the rewrite: %u, one call %u\n", total, run(1000));
    code[kImmediateOffset] = 5;
    total = 0;
    for (unsigned i = 0; i < 300; ++i)
        total += run(100);
    printf("after the rewrite: %u, one call %u\n", total, run(1000));
    return 0;
}
