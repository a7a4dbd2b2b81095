/* Code segments of the program's own LDT. "size": the same bytes entered through a 32-bit and a
 * 16-bit code segment (same base) are different instructions each time: B8 01 00 40 40 is
 * MOV EAX,0x40400001 in 32-bit code and MOV AX,1; INC AX; INC AX in 16-bit code, and FF E1 jumps
 * through ECX or CX to a far return of the caller's size. Each order of the two sizes runs in a
 * child of its own, so that each finds the other's block made first. "based": code in segments
 * with a base and a limit, entered by far CALL, JMP, RET and IRET: near calls push offsets, an
 * indirect jump adds the base, a signal frame holds EIP as an offset and sigreturn adds the base
 * back, a fetch or a far transfer past the limit (bytes, or pages with the granularity bit) is
 * #GP, a read through an execute-only CS is #GP, and a null ES faults there as in flat code.
 * Each row runs cold and then hot; a fault is shown with its si_code, where EIP lies (an offset
 * in the segment, or the far transfer in flat code) and the frame's CS. qemu-i386 checks no
 * code-segment limit: the expectation is what i386 Linux prints. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

struct descriptor {
    uint32_t entry, base, limit;
    unsigned seg32 : 1, contents : 2, readExecOnly : 1, limitInPages : 1, notPresent : 1, useable : 1;
};

enum { kCode32 = 1, kCode16 = 2, kShort = 3, kExecuteOnly = 4, kOnePage = 5, kTwoPages = 6, kFlat = 7 };
#define SELECTOR(entry) ((entry) << 3 | 7)

extern char sizeBase[], sizeShared[], sizeReturn32[], sizeReturn16[];
__asm__(".text\n.p2align 12\nsizeBase:\n"
        "sizeShared: .byte 0xb8, 1, 0, 0x40, 0x40, 0xff, 0xe1\n"
        "sizeReturn32: lret\n"
        ".code16\nsizeReturn16: lretl\n.code32\n");

static void setLdtCode(uint32_t entry, uint32_t base, uint32_t limit, unsigned seg32, unsigned executeOnly,
                       unsigned pages)
{
    struct descriptor d;
    memset(&d, 0, sizeof d);
    d.entry = entry;
    d.base = base;
    d.limit = limit;
    d.contents = 2; /* code */
    d.seg32 = seg32;
    d.readExecOnly = executeOnly;
    d.limitInPages = pages;
    if (syscall(SYS_modify_ldt, 0x11, &d, sizeof d) != 0)
        perror("modify_ldt");
}

/* One call site for every far call, so that the word its exit hands on differs only by the
 * target's segment. */
extern char farCall_at[];
static __attribute__((noinline)) uint32_t farCall(uint32_t selector, uint32_t offset, uint32_t ecx)
{
    struct {
        uint32_t offset;
        uint16_t selector;
    } __attribute__((packed)) far = {offset, (uint16_t)selector};
    uint32_t eax = 0;
    __asm__ volatile(".globl farCall_at\nfarCall_at: lcall *%2" : "+a"(eax), "+c"(ecx) : "m"(far)
                     : "memory", "cc", "edx");
    return eax;
}

/* Code for segments based at basedBase (offsets are from there). */
extern char basedBase[], callPop[], esNull[], indirect[], undefined[], skipped[], csRead[], limited[],
    limitEnd[], secondPage[], lastPage[], call16[], flatReturn[];
__asm__(".text\n.p2align 12\nbasedBase:\n"
        "callPop: call 1f\n1: popl %eax\n lret\n"
        "esNull: xorl %eax, %eax\n movw %ax, %es\n stosl\n lret\n"
        "indirect: call 1f\n1: popl %ecx\n addl $(2f - 1b), %ecx\n jmp *%ecx\n ud2\n2: movl $7, %eax\n lret\n"
        "undefined: movl $0x77, %eax\n ud2\n"
        "skipped: ud2\n movl $0x55, %eax\n lret\n"
        "csRead: .byte 0x2e, 0x8b, 0x05\n .long callPop - basedBase\n lret\n"
        "limited: movl $5, %eax\nlimitEnd: nop\n lret\n"
        ".code16\ncall16: call 1f\n1: popw %ax\n lretl\n.code32\n"
        "flatReturn: movl $0x99, %eax\n lret\n"
        ".p2align 12\nsecondPage: movl $0x22, %eax\n lret\n");

extern char farReturn_at[], interruptReturn_at[], farJump_at[];
static __attribute__((noinline)) uint32_t farReturn(uint32_t selector, uint32_t offset, uint32_t unused)
{
    uint32_t eax = 0;
    (void)unused;
    __asm__ volatile("pushl %%cs\n pushl $1f\n pushl %1\n pushl %2\n.globl farReturn_at\nfarReturn_at: lret\n1:"
                     : "+a"(eax)
                     : "r"(selector), "r"(offset)
                     : "memory", "cc", "ecx", "edx", "edi");
    return eax;
}

static __attribute__((noinline)) uint32_t interruptReturn(uint32_t selector, uint32_t offset, uint32_t unused)
{
    uint32_t eax = 0;
    (void)unused;
    __asm__ volatile("pushl %%cs\n pushl $1f\n pushfl\n pushl %1\n pushl %2\n"
                     ".globl interruptReturn_at\ninterruptReturn_at: iret\n1:"
                     : "+a"(eax)
                     : "r"(selector), "r"(offset)
                     : "memory", "cc", "ecx", "edx", "edi");
    return eax;
}

/* The far JMP's target returns with LRET to what is pushed before it. */
static __attribute__((noinline)) uint32_t farJump(uint32_t selector, uint32_t offset, uint32_t unused)
{
    struct {
        uint32_t offset;
        uint16_t selector;
    } __attribute__((packed)) far = {offset, (uint16_t)selector};
    uint32_t eax = 0;
    (void)unused;
    /* The pointer in a register: an ESP-based operand would move with the pushes. */
    __asm__ volatile("pushl %%cs\n pushl $1f\n.globl farJump_at\nfarJump_at: ljmp *(%1)\n1:"
                     : "+a"(eax)
                     : "r"(&far)
                     : "memory", "cc", "ecx", "edx", "edi");
    return eax;
}

static sigjmp_buf back;
static volatile int lastSignal, lastCode, skipUndefined;
static volatile uint32_t lastEip, lastCs;

static void handler(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    lastSignal = signo;
    lastCode = info->si_code;
    lastEip = (uint32_t)uc->uc_mcontext.gregs[REG_EIP];
    lastCs = (uint32_t)uc->uc_mcontext.gregs[REG_CS] & 0xFFFF;
    if (skipUndefined && signo == SIGILL) {
        uc->uc_mcontext.gregs[REG_EIP] += 2; /* past UD2, back into the segment */
        return;
    }
    siglongjmp(back, 1);
}

struct row {
    const char* what;
    uint32_t (*transfer)(uint32_t selector, uint32_t offset, uint32_t ecx);
    const char* site;
    unsigned entry;
    uint32_t offset;
};

#define OFFSET(label) ((uint32_t)((label) - basedBase))

/* Where EIP lies: an offset in the segment, or the far transfer (or elsewhere) in flat code. */
static void describeEip(char* text, size_t size, uint32_t eip, uint32_t cs, const char* site)
{
    if (cs != 0x23)
        snprintf(text, size, "offset %#x", eip - (cs == SELECTOR(kFlat) ? (uint32_t)(uintptr_t)basedBase : 0));
    else if (eip == (uint32_t)(uintptr_t)site)
        snprintf(text, size, "the far transfer");
    else
        snprintf(text, size, "flat code elsewhere");
}

static void runRow(const struct row* r)
{
    char first[200] = "", now[200];
    int alike = 0;
    for (volatile int round = 0; round < 50; ++round) {
        lastSignal = lastCode = 0;
        lastEip = lastCs = 0;
        uint32_t eax = 0;
        if (sigsetjmp(back, 1) == 0)
            eax = r->transfer(SELECTOR(r->entry), r->offset, 0);
        char where[80] = "-";
        if (lastSignal)
            describeEip(where, sizeof where, lastEip, lastCs, r->site);
        snprintf(now, sizeof now, "signal %d code %d at %s cs %04x eax %08x", lastSignal, lastCode, where,
                 lastCs, eax);
        if (round == 0)
            strcpy(first, now);
        alike += strcmp(first, now) == 0;
    }
    printf("%-36s %s; %d of 50 rounds alike\n", r->what, first, alike);
}

static void basedRows(void)
{
    const uint32_t base = (uint32_t)(uintptr_t)basedBase;
    setLdtCode(kCode32, base, 0xFFFFF, 1, 0, 1);
    setLdtCode(kCode16, base, 0xFFFF, 0, 0, 0);
    setLdtCode(kShort, base, OFFSET(limitEnd) - 1, 1, 0, 0); /* ends before limitEnd */
    setLdtCode(kExecuteOnly, base, 0xFFFF, 1, 1, 0);
    setLdtCode(kOnePage, base, 0, 1, 0, 1);
    setLdtCode(kTwoPages, base, 1, 1, 0, 1);
    setLdtCode(kFlat, 0, 0xFFFFF, 1, 0, 1);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGBUS, &action, NULL);
    sigaction(SIGILL, &action, NULL);
    const struct row rows[] = {
        {"call and pop", farCall, farCall_at, kCode32, OFFSET(callPop)},
        {"null es store", farCall, farCall_at, kCode32, OFFSET(esNull)},
        {"indirect jump", farCall, farCall_at, kCode32, OFFSET(indirect)},
        {"ud2", farCall, farCall_at, kCode32, OFFSET(undefined)},
        {"cs read", farCall, farCall_at, kCode32, OFFSET(csRead)},
        {"cs read of execute-only code", farCall, farCall_at, kExecuteOnly, OFFSET(csRead)},
        {"run past the limit", farCall, farCall_at, kShort, OFFSET(limited)},
        {"call past the limit", farCall, farCall_at, kShort, OFFSET(limitEnd) + 8},
        {"call within a one-page limit", farCall, farCall_at, kOnePage, OFFSET(flatReturn)},
        {"call past a one-page limit", farCall, farCall_at, kOnePage, OFFSET(secondPage)},
        {"call within a two-page limit", farCall, farCall_at, kTwoPages, OFFSET(secondPage)},
        {"16-bit call and pop", farCall, farCall_at, kCode16, OFFSET(call16)},
        {"far jump", farJump, farJump_at, kCode32, OFFSET(flatReturn)},
        {"far jump past the limit", farJump, farJump_at, kShort, OFFSET(limitEnd) + 8},
        {"far return", farReturn, farReturn_at, kCode32, OFFSET(flatReturn)},
        {"far return past the limit", farReturn, farReturn_at, kShort, OFFSET(limitEnd) + 8},
        {"iret", interruptReturn, interruptReturn_at, kCode32, OFFSET(flatReturn)},
        {"iret into 16-bit code", interruptReturn, interruptReturn_at, kCode16, OFFSET(call16)},
        {"iret past the limit", interruptReturn, interruptReturn_at, kShort, OFFSET(limitEnd) + 8},
        {"ud2 in flat code of the ldt", farCall, farCall_at, kFlat, (uint32_t)(uintptr_t)undefined},
    };
    for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        runRow(&rows[i]);
    skipUndefined = 1;
    const struct row back = {"handler steps over ud2", farCall, farCall_at, kCode32, OFFSET(skipped)};
    runRow(&back);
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
    setLdtCode(kCode32, base, 0xFFFF, 1, 0, 0);
    setLdtCode(kCode16, base, 0xFFFF, 0, 0, 0);
    if (strcmp(group, "size") == 0) {
        sizeOrder("wn");
        sizeOrder("nw");
        sizeOrder("wnw");
    } else if (strcmp(group, "based") == 0) {
        basedRows();
    }
    return 0;
}
