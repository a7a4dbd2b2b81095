/* Code segments of the program's own LDT. "size": the same bytes entered through a 32-bit and a
 * 16-bit code segment (same base) are different instructions each time: B8 01 00 40 40 is
 * MOV EAX,0x40400001 in 32-bit code and MOV AX,1; INC AX; INC AX in 16-bit code, and FF E1 jumps
 * through ECX or CX to a far return of the caller's size. Each order of the two sizes runs in a
 * child of its own, so that each finds the other's block made first. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

struct descriptor {
    uint32_t entry, base, limit;
    unsigned seg32 : 1, contents : 2, readExecOnly : 1, limitInPages : 1, notPresent : 1, useable : 1;
};

enum { kCode32 = 1, kCode16 = 2 };
#define SELECTOR(entry) ((entry) << 3 | 7)

extern char sizeBase[], sizeShared[], sizeReturn32[], sizeReturn16[];
__asm__(".text\n.p2align 12\nsizeBase:\n"
        "sizeShared: .byte 0xb8, 1, 0, 0x40, 0x40, 0xff, 0xe1\n"
        "sizeReturn32: lret\n"
        ".code16\nsizeReturn16: lretl\n.code32\n");

static void setLdt(uint32_t entry, uint32_t base, uint32_t limit, unsigned seg32)
{
    struct descriptor d;
    memset(&d, 0, sizeof d);
    d.entry = entry;
    d.base = base;
    d.limit = limit;
    d.contents = 2; /* code */
    d.seg32 = seg32;
    if (syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0)
        perror("modify_ldt");
}

/* One call site for every far call, so that the word its exit hands on differs only by the
 * target's segment. */
static __attribute__((noinline)) uint32_t farCall(uint32_t selector, uint32_t offset, uint32_t ecx)
{
    struct {
        uint32_t offset;
        uint16_t selector;
    } __attribute__((packed)) far = {offset, (uint16_t)selector};
    uint32_t eax = 0;
    __asm__ volatile("lcall *%2" : "+a"(eax), "+c"(ecx) : "m"(far) : "memory", "cc", "edx");
    return eax;
}

static void sizeOrder(const char* order)
{
    pid_t child = fork();
    if (child == 0) {
        for (const char* p = order; *p; ++p) {
            const int wide = *p == 'w';
            for (int round = 0; round < 3; ++round) {
                uint32_t eax = wide ? farCall(SELECTOR(kCode32), sizeShared - sizeBase, sizeReturn32 - sizeBase)
                                    : farCall(SELECTOR(kCode16), sizeShared - sizeBase, sizeReturn16 - sizeBase);
                printf("%s: %s-bit code, eax %08x\n", order, wide ? "32" : "16", eax);
            }
        }
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        printf("%s: killed by signal %d\n", order, WTERMSIG(status));
}

int main(int argc, char** argv)
{
    const char* group = argc > 1 ? argv[1] : "size";
    setvbuf(stdout, NULL, _IOLBF, 0);
    const uint32_t base = (uint32_t)(uintptr_t)sizeBase;
    setLdt(kCode32, base, 0xFFFF, 1);
    setLdt(kCode16, base, 0xFFFF, 0);
    if (strcmp(group, "size") == 0) {
        sizeOrder("wn");
        sizeOrder("nw");
        sizeOrder("wnw");
    }
    return 0;
}
