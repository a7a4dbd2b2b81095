/* Every kind of store to a read-only page, once each: plain stores of each width, exchanges
 * and locked read-modify-writes. Each must reach the SIGSEGV handler with SEGV_ACCERR and the
 * page's address, and leave the page as it was. No loop runs hot: translated at first entry,
 * the program's code is basic blocks only (the block cache test runs it twice, the second run
 * faulting in the code the first one saved). */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

/* Filled by main just before each store. The handler jumps through it, so a fault is expected only
   while that sigsetjmp frame is live. */
static sigjmp_buf back;
static volatile int seenSignal, seenCode;
static void* volatile seenAddress;

/* Leaves by siglongjmp because a plain return would restart the same store on the still read-only
   page and fault again without end. */
static void handler(int signo, siginfo_t* info, void* context)
{
    (void)context;
    seenSignal = signo;
    seenCode = info->si_code;
    seenAddress = info->si_addr;
    siglongjmp(back, 1);
}

static void movb(volatile uint8_t* p) { __asm__ volatile("movb $1, (%0)" : : "r"(p) : "memory"); }
static void movw(volatile uint8_t* p) { __asm__ volatile("movw $1, (%0)" : : "r"(p) : "memory"); }
static void movl(volatile uint8_t* p) { __asm__ volatile("movl $1, (%0)" : : "r"(p) : "memory"); }
/* An exchange with memory is locked even without a prefix. The "q" constraint keeps v in a
   register that has a low byte on i386; the wider forms can take "r". */
static void xchgb(volatile uint8_t* p)
{
    uint32_t v = 1;
    __asm__ volatile("xchgb %b0, (%1)" : "+q"(v) : "r"(p) : "memory");
}
static void xchgw(volatile uint8_t* p)
{
    uint32_t v = 1;
    __asm__ volatile("xchgw %w0, (%1)" : "+r"(v) : "r"(p) : "memory");
}
static void xchgl(volatile uint8_t* p)
{
    uint32_t v = 1;
    __asm__ volatile("xchgl %0, (%1)" : "+r"(v) : "r"(p) : "memory");
}
static void lockAddb(volatile uint8_t* p)
{
    __asm__ volatile("lock addb $2, (%0)" : : "r"(p) : "memory", "cc");
}
static void lockAddw(volatile uint8_t* p)
{
    __asm__ volatile("lock addw $2, (%0)" : : "r"(p) : "memory", "cc");
}
static void lockAddl(volatile uint8_t* p)
{
    __asm__ volatile("lock addl $2, (%0)" : : "r"(p) : "memory", "cc");
}
/* EAX holds 7, the page's fill byte, so the byte form compares equal and would store 2. The word
   and long forms compare 7 with 0x0707 and 0x07070707 and mismatch, yet must fault too: the
   processor writes the old value back even then. */
static void cmpxchgb(volatile uint8_t* p)
{
    uint32_t a = 7, r = 2;
    __asm__ volatile("lock cmpxchgb %b2, (%1)" : "+a"(a) : "r"(p), "q"(r) : "memory", "cc");
}
static void cmpxchgw(volatile uint8_t* p)
{
    uint32_t a = 7, r = 2;
    __asm__ volatile("lock cmpxchgw %w2, (%1)" : "+a"(a) : "r"(p), "r"(r) : "memory", "cc");
}
static void cmpxchgl(volatile uint8_t* p)
{
    uint32_t a = 7, r = 2;
    __asm__ volatile("lock cmpxchgl %2, (%1)" : "+a"(a) : "r"(p), "r"(r) : "memory", "cc");
}
/* INC changes the flags and so names "cc"; NOT leaves them alone. */
static void incb(volatile uint8_t* p) { __asm__ volatile("incb (%0)" : : "r"(p) : "memory", "cc"); }
static void notw(volatile uint8_t* p) { __asm__ volatile("notw (%0)" : : "r"(p) : "memory"); }

static const struct {
    const char* name;
    void (*store)(volatile uint8_t*);
} kinds[] = {
    {"movb", movb},         {"movw", movw},         {"movl", movl},
    {"xchgb", xchgb},       {"xchgw", xchgw},       {"xchgl", xchgl},
    {"lock addb", lockAddb}, {"lock addw", lockAddw}, {"lock addl", lockAddl},
    {"lock cmpxchgb", cmpxchgb}, {"lock cmpxchgw", cmpxchgw}, {"lock cmpxchgl", cmpxchgl},
    {"incb", incb},         {"notw", notw},
};

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    uint8_t* page = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 1;
    /* Filled while still writable. A byte of 7 that got through would become 1, 2, 8, 9 or 0xf8,
       depending on the store. */
    memset(page, 7, 4096);
    mprotect(page, 4096, PROT_READ);
    for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        /* Gives each kind its own aligned spot: k = 3 lands at offset 200, and the last, k = 13,
           at 840, well inside the page. */
        volatile uint8_t* at = page + 64 * k + 8;
        /* Cleared so that a result left by the previous kind cannot pass for this one's. */
        seenSignal = seenCode = 0;
        seenAddress = 0;
        /* Returns 1 when the handler jumps back; k and at are unchanged since the call, so they
           are still valid then. */
        if (sigsetjmp(back, 1) == 0) {
            kinds[k].store(at);
            printf("%s: no fault\n", kinds[k].name);
            continue;
        }
        /* Four bytes cover the widest store, and reading them is allowed under PROT_READ. */
        printf("%s: signal %d code %d at the store's address %s, page %s\n", kinds[k].name,
               seenSignal, seenCode, seenAddress == (void*)at ? "yes" : "no",
               at[0] == 7 && at[1] == 7 && at[2] == 7 && at[3] == 7 ? "unchanged" : "CHANGED");
    }
    return 0;
}
