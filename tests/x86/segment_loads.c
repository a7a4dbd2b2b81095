/* Loads of segment registers at privilege level 3. "null": the null selector, whatever its RPL,
 * is refused by SS with #GP (SIGSEGV) and taken by FS. "kinds": a segment not present is #NP
 * (SIGBUS), #SS for SS; a selector of the wrong kind (execute-only code into DS, read-only data
 * into SS, data as a far-call target, an empty TLS slot) is #GP. "instructions": the same,
 * whichever instruction loads the selector (POP, LFS, LSS, far JMP and RET). "far16": a far
 * call into a 16-bit code segment of the LDT runs its code as 16-bit code and returns. Each case
 * runs cold and then hot; a fault is reported with its si_code and whether EIP names the
 * instruction. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

struct descriptor {
    uint32_t entry, base, limit;
    unsigned seg32 : 1, contents : 2, readExecOnly : 1, limitInPages : 1, notPresent : 1, useable : 1;
};

static sigjmp_buf back;
static volatile int lastSignal, lastCode;
static volatile uint32_t lastEip;

static void handler(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    lastSignal = signo;
    lastCode = info->si_code;
    lastEip = (uint32_t)uc->uc_mcontext.gregs[REG_EIP];
    siglongjmp(back, 1);
}

#define LOAD_SITE(name, sreg)                                                                     \
    extern char name##_at[];                                                                   \
    static __attribute__((noinline)) void name(uint32_t selector)                              \
    {                                                                                          \
        uint32_t saved;                                                                        \
        __asm__ volatile("movl %%" #sreg ", %0\n\t.globl " #name "_at\n" #name "_at:\n\t"      \
                         "movl %1, %%" #sreg "\n\tmovl %0, %%" #sreg "\n\t"                  \
                         : "=&r"(saved)                                                        \
                         : "r"(selector)                                                       \
                         : "memory");                                                          \
    }

LOAD_SITE(loadSs, ss)
LOAD_SITE(loadFs, fs)
LOAD_SITE(loadDs, ds)

extern char farCall_at[];
static __attribute__((noinline)) uint32_t farCall(uint32_t selector)
{
    struct {
        uint32_t offset;
        uint16_t selector;
    } __attribute__((packed)) far = {0, (uint16_t)selector};
    uint32_t eax = 0;
    __asm__ volatile(".globl farCall_at\nfarCall_at:\n\tlcall *%1" : "+a"(eax) : "m"(far) : "memory", "cc");
    return eax;
}

/* The other loading instructions: POP, LFS and LSS from a far pointer, far JMP and far RET. */
extern char popFs_at[], loadFarFs_at[], loadFarSs_at[], farJump_at[], farReturn_at[];
static __attribute__((noinline)) void popFs(uint32_t selector)
{
    uint32_t saved;
    __asm__ volatile("movl %%fs, %0\n\tpushl %1\n.globl popFs_at\npopFs_at:\n\tpopl %%fs\n\t"
                     "movl %0, %%fs"
                     : "=&r"(saved)
                     : "r"(selector)
                     : "memory");
}

struct farPointer {
    uint32_t offset;
    uint16_t selector;
} __attribute__((packed));

static __attribute__((noinline)) void loadFarFs(uint32_t selector)
{
    struct farPointer far = {0, (uint16_t)selector};
    uint32_t saved, offset;
    __asm__ volatile("movl %%fs, %0\n.globl loadFarFs_at\nloadFarFs_at:\n\tlfs %2, %1\n\t"
                     "movl %0, %%fs"
                     : "=&r"(saved), "=&r"(offset)
                     : "m"(far)
                     : "memory");
}

static __attribute__((noinline)) void loadFarSs(uint32_t selector)
{
    struct farPointer far = {0, (uint16_t)selector};
    uint32_t saved, offset;
    __asm__ volatile("movl %%ss, %0\n.globl loadFarSs_at\nloadFarSs_at:\n\tlss %2, %1\n\t"
                     "movl %0, %%ss"
                     : "=&r"(saved), "=&r"(offset)
                     : "m"(far)
                     : "memory");
}

static __attribute__((noinline)) void farJump(uint32_t selector)
{
    struct farPointer far = {0, (uint16_t)selector};
    __asm__ volatile(".globl farJump_at\nfarJump_at:\n\tljmp *%0" : : "m"(far) : "memory");
}

static __attribute__((noinline)) void farReturn(uint32_t selector)
{
    __asm__ volatile("pushl %0\n\tpushl $0\n.globl farReturn_at\nfarReturn_at:\n\tlret"
                     :
                     : "r"(selector)
                     : "memory");
}

/* 16-bit code: AX := 0x1234 + 1, then a 32-bit far return. */
extern char code16[];
__asm__(".code16\ncode16:\n\tmovw $0x1234, %ax\n\tincw %ax\n\tlretl\n.code32\n");

static void setLdt(uint32_t entry, uint32_t base, unsigned contents, unsigned readExecOnly,
                   unsigned seg32, unsigned notPresent)
{
    struct descriptor d;
    memset(&d, 0, sizeof d);
    d.entry = entry;
    d.base = base;
    d.limit = 0xFFFF;
    d.contents = contents;
    d.readExecOnly = readExecOnly;
    d.seg32 = seg32;
    d.notPresent = notPresent;
    if (syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0)
        perror("modify_ldt");
}

static void tryLoad(const char* what, void (*load)(uint32_t), const char* at, uint32_t selector)
{
    int firstSignal = -1, firstCode = 0, firstAt = 0, alike = 0;
    for (volatile int round = 0; round < 100; ++round) {
        lastSignal = 0;
        lastCode = 0;
        lastEip = 0;
        if (sigsetjmp(back, 1) == 0)
            load(selector);
        int atSite = lastEip == (uint32_t)(uintptr_t)at;
        if (round == 0) {
            firstSignal = lastSignal;
            firstCode = lastCode;
            firstAt = atSite;
        }
        alike += lastSignal == firstSignal && lastCode == firstCode && atSite == firstAt;
    }
    printf("%-34s %04x: signal %d code %d%s, %d of 100 rounds alike\n", what, selector, firstSignal,
           firstCode, firstSignal ? (firstAt ? " at the load" : " elsewhere") : "", alike);
}

static void loadForCall(uint32_t selector) { farCall(selector); }

static void nullCases(void)
{
    tryLoad("null selector rpl 3 into ss", loadSs, loadSs_at, 3);
    tryLoad("null selector rpl 0 into ss", loadSs, loadSs_at, 0);
    tryLoad("null selector rpl 3 into fs", loadFs, loadFs_at, 3);
    tryLoad("flat data into ss", loadSs, loadSs_at, 0x2b);
}

static void setKinds(void)
{
    setLdt(1, 0, 0, 0, 1, 1);                                     /* data, not present */
    setLdt(2, 0, 2, 1, 1, 0);                                     /* execute-only code */
    setLdt(3, 0, 0, 1, 1, 0);                                     /* read-only data */
    setLdt(4, (uint32_t)(uintptr_t)code16, 2, 0, 0, 1);           /* code, not present */
    setLdt(5, 0, 0, 0, 1, 0);                                     /* writable data */
}

static void kindCases(void)
{
    setKinds();
    tryLoad("not-present data into fs", loadFs, loadFs_at, 1 << 3 | 7);
    tryLoad("not-present data into ss", loadSs, loadSs_at, 1 << 3 | 7);
    tryLoad("execute-only code into ds", loadDs, loadDs_at, 2 << 3 | 7);
    tryLoad("read-only data into ss", loadSs, loadSs_at, 3 << 3 | 7);
    tryLoad("writable data with rpl 0 into ss", loadSs, loadSs_at, 5 << 3 | 4);
    tryLoad("empty tls slot into fs", loadFs, loadFs_at, 0x3b);
    tryLoad("far call to not-present code", loadForCall, farCall_at, 4 << 3 | 7);
    tryLoad("far call to data", loadForCall, farCall_at, 5 << 3 | 7);
}

/* The interpreter leaves these instructions to generated code. */
static void instructionCases(void)
{
    setKinds();
    tryLoad("pop of not-present data into fs", popFs, popFs_at, 1 << 3 | 7);
    tryLoad("pop of execute-only code into fs", popFs, popFs_at, 2 << 3 | 7);
    tryLoad("lfs of not-present data", loadFarFs, loadFarFs_at, 1 << 3 | 7);
    tryLoad("lss of read-only data", loadFarSs, loadFarSs_at, 3 << 3 | 7);
    tryLoad("lss of not-present data", loadFarSs, loadFarSs_at, 1 << 3 | 7);
    tryLoad("far jump to data", farJump, farJump_at, 5 << 3 | 7);
    tryLoad("far return to not-present code", farReturn, farReturn_at, 4 << 3 | 7);
}

static void far16Cases(void)
{
    setLdt(6, (uint32_t)(uintptr_t)code16, 2, 0, 0, 0);
    uint32_t first = 0;
    int alike = 0;
    for (int round = 0; round < 100; ++round) {
        uint32_t eax = farCall(6 << 3 | 7);
        if (round == 0)
            first = eax;
        alike += eax == first;
    }
    printf("far call into 16-bit code: eax %08x, %d of 100 rounds alike\n", first, alike);
}

int main(int argc, char** argv)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);
    const char* group = argc > 1 ? argv[1] : "null";
    if (strcmp(group, "null") == 0)
        nullCases();
    else if (strcmp(group, "kinds") == 0)
        kindCases();
    else if (strcmp(group, "instructions") == 0)
        instructionCases();
    else if (strcmp(group, "far16") == 0)
        far16Cases();
    return 0;
}
