/* Accesses through DS, ES and SS that x86 refuses, and loads of those registers it refuses: the
 * null selector in DS or ES (plain accesses, string instructions through ES:EDI, override
 * prefixes), an LDT segment with a small limit, with a base, expanding down, read-only or
 * holding readable code, an SS segment whose limit leaves ESP outside it (push and pop), a
 * store through a CS override (code segments are never writable), and the loads themselves
 * (null SS, an empty LDT entry, execute-only code into a data register, LSS/LDS). A refused
 * access through DS or ES is #GP (SIGSEGV, si_code SI_KERNEL, no address); through SS it is #SS
 * (SIGBUS). The faulting instruction leaves its registers as they were. A signal handler runs
 * with the flat selectors Linux loads, and its return puts the interrupted selectors back (an
 * unusable one as the null selector). Every case runs on a signal stack: Linux does not build a
 * frame on a stack segment that is not its own.
 * qemu-i386 makes none of these checks, so the expected output is Linux's own. */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

static uint8_t area[8192] __attribute__((aligned(4096)));
static uint8_t altStack[65536] __attribute__((aligned(16)));
static sigjmp_buf back;
static volatile int faultSignal, faultCode;
static volatile uintptr_t faultAddress;
static volatile unsigned handlerDs, handlerEs, handlerSs, frameSs, frameEs;
static volatile unsigned frameDsToPut = 0xFFFF;

static void onFault(int signal, siginfo_t* info, void* context)
{
    (void)context;
    faultSignal = signal;
    faultCode = info->si_code;
    faultAddress = (uintptr_t)info->si_addr;
    siglongjmp(back, 1);
}

/* Notes the selectors the handler runs with and the frame's (whole 32-bit fields); may put
 * another DS into the frame. */
static void onUser(int signal, siginfo_t* info, void* context)
{
    (void)signal;
    (void)info;
    unsigned ds, es, ss;
    __asm__ volatile("mov %%ds,%0\n\tmov %%es,%1\n\tmov %%ss,%2" : "=r"(ds), "=r"(es), "=r"(ss));
    handlerDs = ds & 0xFFFF;
    handlerEs = es & 0xFFFF;
    handlerSs = ss & 0xFFFF;
    frameSs = ((ucontext_t*)context)->uc_mcontext.gregs[REG_SS];
    frameEs = ((ucontext_t*)context)->uc_mcontext.gregs[REG_ES];
    if (frameDsToPut != 0xFFFF)
        ((ucontext_t*)context)->uc_mcontext.gregs[REG_DS] = frameDsToPut;
}

static int setLdt(int entry, uint32_t base, uint32_t limit, int contents, int readOnly, int pages)
{
    struct user_desc d;
    memset(&d, 0, sizeof d);
    d.entry_number = entry;
    d.base_addr = base;
    d.limit = limit;
    d.seg_32bit = 1;
    d.contents = contents;
    d.read_exec_only = readOnly;
    d.limit_in_pages = pages;
    d.useable = 1;
    return (int)syscall(SYS_modify_ldt, 1, &d, sizeof d);
}

static unsigned ldtSelector(int entry) { return (unsigned)entry << 3 | 7; }

static void report(const char* name, int faulted, uint32_t value)
{
    if (faulted)
        printf("%-36s fault: signal %d code %d address %#lx\n", name, faultSignal, faultCode,
               (unsigned long)faultAddress);
    else
        printf("%-36s ok: %#x\n", name, value);
}

/* Each access loads its segment, makes one access and puts the segment back, in one asm
 * statement: compiled code must never run with another DS, ES or SS. A fault's handler leaves
 * the flat selectors Linux gave it. */
typedef uint32_t (*Access)(unsigned selector, uint32_t offset, uint32_t value);

static uint32_t dsLoad(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%ds\n\tmov %2,%%ds\n\tmovl (%1),%0\n\tpop %%ds" : "+&r"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
static uint32_t dsStore(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%ds\n\tmov %2,%%ds\n\tmovl %0,(%1)\n\tpop %%ds" : "+&r"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
static uint32_t dsByteAdd(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%ds\n\tmov %2,%%ds\n\taddb %b0,(%1)\n\tmovzbl (%1),%0\n\tpop %%ds" : "+&q"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
static uint32_t dsWordAt(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%ds\n\tmov %2,%%ds\n\tmovzwl (%1),%0\n\tpop %%ds" : "+&r"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
static uint32_t esStos(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%es\n\tmov %2,%%es\n\tstosl\n\tpop %%es" : "+a"(v), "+D"(o) : "r"(s) : "memory");
    return v;
}
static uint32_t esMovsFromDs(unsigned s, uint32_t o, uint32_t v)
{
    uint32_t from = (uint32_t)(uintptr_t)area;
    __asm__ volatile("push %%es\n\tmov %3,%%es\n\tmovsb\n\tpop %%es\n\tmovl %1,%0" : "+r"(v), "+D"(o), "+S"(from) : "r"(s) : "memory");
    return v;
}
static uint32_t esRepScas(unsigned s, uint32_t o, uint32_t v)
{
    uint32_t count = 8;
    __asm__ volatile("push %%es\n\tmov %3,%%es\n\tmovl $0xFFFFFFFF,%%eax\n\trepne scasb\n\tpop %%es\n\tmovl %2,%%eax"
                     : "+a"(v), "+D"(o), "+c"(count) : "r"(s) : "memory");
    return v;
}
static uint32_t esOverrideLoad(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%es\n\tmov %2,%%es\n\tmovl %%es:(%1),%0\n\tpop %%es" : "+&r"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
/* DS null, the access through an SS override: allowed. */
static uint32_t ssOverrideWithNullDs(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%ds\n\tmov %2,%%ds\n\tmovl %%ss:(%1),%0\n\tpop %%ds" : "+&r"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
/* The loaded ES is put back into DS through the stack: a DS override reads through it. */
static uint32_t dsOverrideAfterPop(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("push %%ds\n\tpush %2\n\tpop %%ds\n\tmovl %%ds:(%1),%0\n\tpop %%ds" : "+&r"(v) : "r"(o), "r"(s) : "memory");
    return v;
}
/* SS: the stack pointer moves to `o` for the access. */
static uint32_t ssPush(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("mov %%ss,%%edx\n\tmov %%esp,%%ecx\n\tmov %2,%%ss\n\tmov %1,%%esp\n\tpushl %0\n\t"
                     "mov %%edx,%%ss\n\tmov %%ecx,%%esp"
                     : "+&r"(v) : "r"(o), "r"(s) : "ecx", "edx", "memory");
    return v;
}
static uint32_t ssPop(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("mov %%ss,%%edx\n\tmov %%esp,%%ecx\n\tmov %2,%%ss\n\tmov %1,%%esp\n\tpopl %0\n\t"
                     "mov %%edx,%%ss\n\tmov %%ecx,%%esp"
                     : "+&r"(v) : "r"(o), "r"(s) : "ecx", "edx", "memory");
    return v;
}
/* An EBP-based address goes through SS. */
static uint32_t ssEbpLoad(unsigned s, uint32_t o, uint32_t v)
{
    __asm__ volatile("mov %%ss,%%edx\n\tpush %%ebp\n\tmov %1,%%ebp\n\tmov %2,%%ss\n\tmovl 0(%%ebp),%0\n\t"
                     "mov %%edx,%%ss\n\tpop %%ebp"
                     : "+&r"(v) : "r"(o), "r"(s) : "edx", "memory");
    return v;
}
static uint32_t csStore(unsigned s, uint32_t o, uint32_t v)
{
    (void)s;
    __asm__ volatile("movl %0,%%cs:(%1)" : : "r"(v), "r"(o) : "memory");
    return v;
}
static uint32_t csLockedAdd(unsigned s, uint32_t o, uint32_t v)
{
    (void)s;
    __asm__ volatile("lock addl %0,%%cs:(%1)" : : "r"(v), "r"(o) : "memory");
    return v;
}
static uint32_t csLoad(unsigned s, uint32_t o, uint32_t v)
{
    (void)s;
    __asm__ volatile("movl %%cs:(%1),%0" : "+r"(v) : "r"(o) : "memory");
    return v;
}
static uint32_t csIncrement(unsigned s, uint32_t o, uint32_t v)
{
    (void)s;
    __asm__ volatile("incl %%cs:(%1)\n\tmovl (%1),%0" : "+r"(v) : "r"(o) : "memory");
    return v;
}
/* Segment register loads. */
static uint32_t movSs(unsigned s, uint32_t o, uint32_t v)
{
    (void)o;
    __asm__ volatile("mov %%ss,%%edx\n\tmov %1,%%ss\n\tmov %%edx,%%ss\n\tmovl $1,%0" : "+r"(v) : "r"(s) : "edx");
    return v;
}
static uint32_t popSs(unsigned s, uint32_t o, uint32_t v)
{
    (void)o;
    __asm__ volatile("mov %%ss,%%edx\n\tpush %1\n\tpop %%ss\n\tmov %%edx,%%ss\n\tmovl $1,%0" : "+r"(v) : "r"(s) : "edx");
    return v;
}
static uint32_t movDs(unsigned s, uint32_t o, uint32_t v)
{
    (void)o;
    __asm__ volatile("push %%ds\n\tmov %1,%%ds\n\tpop %%ds\n\tmovl $1,%0" : "+r"(v) : "r"(s));
    return v;
}
static uint32_t popEs(unsigned s, uint32_t o, uint32_t v)
{
    (void)o;
    __asm__ volatile("push %%es\n\tpush %1\n\tpop %%es\n\tpop %%es\n\tmovl $1,%0" : "+r"(v) : "r"(s));
    return v;
}
static uint32_t farLoad(unsigned s, uint32_t o, uint32_t v, int which)
{
    static volatile uint32_t pointer[2];
    pointer[0] = o;
    pointer[1] = s;
    uint32_t loaded = v;
    if (which == 0)
        __asm__ volatile("push %%ds\n\tlds (%1),%0\n\tpop %%ds" : "+&r"(loaded) : "r"(pointer) : "memory");
    else if (which == 1)
        __asm__ volatile("push %%es\n\tles (%1),%0\n\tpop %%es" : "+&r"(loaded) : "r"(pointer) : "memory");
    else
        __asm__ volatile("mov %%ss,%%edx\n\tmov %%esp,%%ecx\n\tlss (%1),%0\n\tmov %%edx,%%ss\n\tmov %%ecx,%%esp"
                         : "+&r"(loaded) : "r"(pointer) : "ecx", "edx", "memory");
    return loaded;
}
static uint32_t ldsLoad(unsigned s, uint32_t o, uint32_t v) { return farLoad(s, o, v, 0); }
static uint32_t lesLoad(unsigned s, uint32_t o, uint32_t v) { return farLoad(s, o, v, 1); }
static uint32_t lssLoad(unsigned s, uint32_t o, uint32_t v) { return farLoad(s, o, v, 2); }

/* A signal sent while ES holds the null selector: the handler's selectors, and ES after it. */
static uint32_t signalWithNullEs(unsigned s, uint32_t o, uint32_t v)
{
    (void)o;
    uint32_t es;
    __asm__ volatile("push %%es\n\tpush %%ebx\n\tmov %3,%%es\n\tmov %4,%%ebx\n\tint $0x80\n\t"
                     "mov %%es,%1\n\tpop %%ebx\n\tpop %%es"
                     : "+a"(v), "=&r"(es) : "c"(SIGUSR1), "r"(s), "r"((unsigned)getpid()) : "memory");
    (void)v;
    return es & 0xFFFF;
}
/* The handler puts `frameDsToPut` into the frame's DS: what DS holds after the return. */
static uint32_t signalPutsDs(unsigned s, uint32_t o, uint32_t v)
{
    (void)o;
    uint32_t ds;
    frameDsToPut = s;
    __asm__ volatile("push %%ds\n\tpush %%ebx\n\tmov %4,%%ebx\n\tint $0x80\n\tmov %%ds,%1\n\tpop %%ebx\n\tpop %%ds"
                     : "+a"(v), "=&r"(ds) : "c"(SIGUSR1), "r"(s), "r"((unsigned)getpid()) : "memory");
    frameDsToPut = 0xFFFF;
    return ds & 0xFFFF;
}

struct Case {
    const char* name;
    Access access;
    int selector; /* an LDT entry, or a selector when negative (its complement) */
    uint32_t offset; /* from area's base when `fromArea` */
    int fromArea;
    uint32_t value;
};

#define SEL(s) (~(int)(s))

int main(void)
{
    stack_t ss;
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ss.ss_flags = 0;
    sigaltstack(&ss, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigaction(SIGSEGV, &action, 0);
    sigaction(SIGBUS, &action, 0);
    action.sa_sigaction = onUser;
    sigaction(SIGUSR1, &action, 0);
    for (unsigned i = 0; i < sizeof area; ++i)
        area[i] = (uint8_t)(i * 7 + 1);
    const uint32_t base = (uint32_t)(uintptr_t)area;
    unsigned flatData, flatCode;
    __asm__ volatile("mov %%ds,%0\n\tmov %%cs,%1" : "=r"(flatData), "=r"(flatCode));
    flatData &= 0xFFFF;
    flatCode &= 0xFFFF;

    printf("ldt small %d\n", setLdt(0, base, 0xFF, 0, 0, 0));         /* area, 256 bytes */
    printf("ldt based %d\n", setLdt(1, base, 0xFFFFF, 0, 0, 1));      /* area, to 4 GB */
    printf("ldt down %d\n", setLdt(2, base - 0x100, 0xFF, 1, 0, 0));  /* area at 0x100 */
    printf("ldt read-only %d\n", setLdt(3, 0, 0xFFFFF, 0, 1, 1));     /* flat, read-only */
    printf("ldt code %d\n", setLdt(4, 0, 0xFFFFF, 2, 0, 1));          /* flat readable code */
    printf("ldt exec-only %d\n", setLdt(5, 0, 0xFFFFF, 2, 1, 1));     /* flat execute-only */
    printf("ldt low stack %d\n", setLdt(6, 0, 0xFFFF, 0, 0, 0));       /* 64 KB at 0 */
    printf("ldt down stack %d\n", setLdt(7, 0, 0xFFFFF, 1, 0, 0));     /* expand-down above 1 MB */
    const uint32_t flat = base;  /* area through a flat segment */

    const struct Case cases[] = {
        {"ds null load", dsLoad, SEL(0), 0, 1, 7},
        {"ds null store", dsStore, SEL(0), 0, 1, 7},
        {"ds null rpl3 load", dsLoad, SEL(3), 0, 1, 7},
        {"ds flat load", dsLoad, SEL(flatData), 4, 1, 7},
        {"ds small load at 0xfc", dsLoad, 0, 0xFC, 0, 7},
        {"ds small load at 0xfd", dsLoad, 0, 0xFD, 0, 7},
        {"ds small word at 0xff", dsWordAt, 0, 0xFF, 0, 7},
        {"ds small byte add at 0x100", dsByteAdd, 0, 0x100, 0, 1},
        {"ds small byte add at 0x10", dsByteAdd, 0, 0x10, 0, 1},
        {"ds based load at 0x20", dsLoad, 1, 0x20, 0, 7},
        {"ds based store at 0x30", dsStore, 1, 0x30, 0, 0x12345678},
        {"ds down load at 0x100", dsLoad, 2, 0x100, 0, 7},
        {"ds down load at 0xfe", dsLoad, 2, 0xFE, 0, 7},
        {"ds read-only load", dsLoad, 3, 8, 1, 7},
        {"ds read-only store", dsStore, 3, 8, 1, 7},
        {"ds read-only byte add", dsByteAdd, 3, 8, 1, 1},
        {"ds code load", dsLoad, 4, 12, 1, 7},
        {"ds code store", dsStore, 4, 12, 1, 7},
        {"es null stos", esStos, SEL(0), 0x40, 1, 0x11},
        {"es null movs", esMovsFromDs, SEL(0), 0x40, 1, 0x22},
        {"es null repne scas", esRepScas, SEL(0), 0x40, 1, 0x33},
        {"es small stos at 0xfc", esStos, 0, 0xFC, 0, 0x44},
        {"es small stos at 0xfe", esStos, 0, 0xFE, 0, 0x55},
        {"es small repne scas at 0xf8", esRepScas, 0, 0xF8, 0, 0x66},
        {"es small repne scas at 0xf9", esRepScas, 0, 0xF9, 0, 0x66},
        {"es read-only stos", esStos, 3, 0x40, 1, 0x77},
        {"es based stos at 0x50", esStos, 1, 0x50, 0, 0x88},
        {"es null override load", esOverrideLoad, SEL(0), 0, 1, 7},
        {"es small override load at 0x100", esOverrideLoad, 0, 0x100, 0, 7},
        {"ss override with null ds", ssOverrideWithNullDs, SEL(0), 4, 1, 7},
        {"ds small by pop, override at 0xf0", dsOverrideAfterPop, 0, 0xF0, 0, 7},
        {"ds small by pop, override at 0x1f0", dsOverrideAfterPop, 0, 0x1F0, 0, 7},
        {"ss low push", ssPush, 6, 0x1000, 1, 9},
        {"ss low pop", ssPop, 6, 0x1000, 1, 9},
        {"ss low ebp load", ssEbpLoad, 6, 0x1000, 1, 9},
        {"ss based push at 0x1000", ssPush, 1, 0x1000, 0, 0xABCDEF01},
        {"ss down push", ssPush, 7, 0x1000, 1, 9},
        {"ss read-only push", ssPush, 3, 0x1000, 1, 9},
        {"cs store", csStore, SEL(0), 0x60, 1, 5},
        {"cs locked add", csLockedAdd, SEL(0), 0x60, 1, 5},
        {"cs increment", csIncrement, SEL(0), 0x60, 1, 5},
        {"cs load", csLoad, SEL(0), 0x60, 1, 5},
        {"mov null ss", movSs, SEL(0), 0, 0, 0},
        {"mov null rpl3 ss", movSs, SEL(3), 0, 0, 0},
        {"pop null ss", popSs, SEL(0), 0, 0, 0},
        {"mov code ss", movSs, 4, 0, 0, 0},
        {"mov read-only ss", movSs, 3, 0, 0, 0},
        {"mov small ss", movSs, 0, 0, 0, 0},
        {"mov empty ldt ds", movDs, 20, 0, 0, 0},
        {"mov exec-only ds", movDs, 5, 0, 0, 0},
        {"mov code ds", movDs, 4, 0, 0, 0},
        {"mov flat code ds", movDs, SEL(flatCode), 0, 0, 0},
        {"mov beyond gdt ds", movDs, SEL(0x1003), 0, 0, 0},
        {"pop empty ldt es", popEs, 20, 0, 0, 0},
        {"pop exec-only es", popEs, 5, 0, 0, 0},
        {"lds null", ldsLoad, SEL(0), 0x1234, 0, 0},
        {"lds empty ldt", ldsLoad, 20, 0x1234, 0, 0},
        {"les exec-only", lesLoad, 5, 0x1234, 0, 0},
        {"lss null", lssLoad, SEL(0), 0x1234, 0, 0},
        {"lss code", lssLoad, 4, 0x1234, 0, 0},
        {"signal with null es", signalWithNullEs, SEL(0), 0, 0, SYS_kill},
        {"signal with small es", signalWithNullEs, 0, 0, 0, SYS_kill},
        {"sigreturn puts small ds", signalPutsDs, 0, 0, 0, SYS_kill},
        {"sigreturn puts empty ldt ds", signalPutsDs, 20, 0, 0, SYS_kill},
        {"sigreturn puts exec-only ds", signalPutsDs, 5, 0, 0, SYS_kill},
        {"ds flat again load", dsLoad, SEL(flatData), 4, 1, 7},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        const unsigned selector = c->selector < 0 ? (unsigned)~c->selector : ldtSelector(c->selector);
        const uint32_t offset = c->offset + (c->fromArea ? flat : 0);
        volatile uint32_t value = c->value;
        int faulted = 0;
        handlerDs = handlerEs = handlerSs = 0;
        if (sigsetjmp(back, 1) == 0)
            value = c->access(selector, offset, value);
        else
            faulted = 1;
        report(c->name, faulted, value);
        if (handlerDs != 0) {
            printf("%-36s handler ds %#x es %#x ss %#x, frame ss %#x es %#x\n", "",
                   handlerDs == flatData, handlerEs == flatData, handlerSs == flatData, frameSs,
                   frameEs);
        }
    }
    printf("area %#x %#x %#x %#x %#x\n", area[0x10], area[0x30] | area[0x31] << 8, area[0x50],
           area[0x60], area[0xFFC] | area[0xFFF] << 24);
    printf("done\n");
    return 0;
}
