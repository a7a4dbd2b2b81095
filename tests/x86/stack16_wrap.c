/* A 16-bit stack (SS's B bit clear), here an expand-down segment of the LDT with limit 0: SP
 * wraps within 64 KB and the upper half of ESP is kept. A push at SP 0 stores at 0xFFFC, a pop
 * at 0xFFFC leaves SP 0. The thread's accesses through SS are checked (the segment is not
 * flat), so it runs in the interpreter. Each round runs the same code cold and then hot. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

struct descriptor {
    uint32_t entry, base, limit;
    unsigned seg32 : 1, contents : 2, readExecOnly : 1, limitInPages : 1, notPresent : 1, useable : 1;
};

/* Globals reached through DS while SS is the small stack. */
uint32_t stack16SavedEsp, stack16SavedSs, stack16PushedEsp, stack16PoppedEsp, stack16Popped;

int main(void)
{
    uint8_t* area = mmap(0, 0x20000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct descriptor d;
    memset(&d, 0, sizeof d);
    d.entry = 1;
    d.base = (uint32_t)(uintptr_t)area;
    d.contents = 1; /* expand-down data: offsets 1 to 0xFFFF */
    if (syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0)
        perror("modify_ldt");
    for (int round = 0; round < 3; ++round) {
        __asm__ volatile("movl %%esp, stack16SavedEsp\n movl %%ss, %%eax\n movl %%eax, stack16SavedSs\n"
                         "movl $0xf, %%eax\n movl %%eax, %%ss\n movl $0x12340000, %%esp\n"
                         "pushl $0xaabbccdd\n pushw $0x5566\n movl %%esp, stack16PushedEsp\n"
                         "popw %%ax\n popl %%eax\n movl %%eax, stack16Popped\n movl %%esp, stack16PoppedEsp\n"
                         "movl stack16SavedSs, %%eax\n movl %%eax, %%ss\n movl stack16SavedEsp, %%esp\n"
                         :
                         :
                         : "eax", "memory");
        uint32_t word;
        memcpy(&word, area + 0xFFFC, 4);
        printf("after the pushes esp %08x, at 0xfffc %08x, at 0xfffa %04x; after the pops esp %08x, "
               "popped %08x\n",
               stack16PushedEsp, word, *(uint16_t*)(area + 0xFFFA), stack16PoppedEsp, stack16Popped);
        memset(area + 0xFFF0, 0, 0x10);
    }
    return 0;
}
