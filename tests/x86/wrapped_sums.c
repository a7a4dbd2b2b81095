/* Base + index operands whose 32-bit sum wraps past 4 GB, as x86 wraps them: loops whose index
 * register counts up from below 0 (each sum wraps back below 4 GB), accesses of every width that
 * wrap onto a mapped page, and wrapped accesses that fault, whose handler is given the wrapped
 * address and the kind of fault. Every operand comes through a register, so that no form is folded
 * into a constant. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>

/* Checks 32-bit address wrapping with summing and copying loops and with a table of single
   accesses. For each entry main puts base and index into slotBase and slotIndex and calls the
   access; it either returns a value to print or faults, and then onSegv records address and code
   and jumps back to main through back. The loops run before the handler is installed and again
   after each pass over the table. Stores change the low pages for good, so later loads and the
   checksum depend on the order of the cases and on the round. */
#define LOW_PAGE 0x10000u    /* mapped read-write below the program */
#define READ_ONLY 0x20000u   /* mapped read-only */
#define NOTHING 0x300000u    /* mapped by no one */

static int table[1000];
static unsigned char bytes[1000];
static int copy[1000];

/* sum of table[0..n) through an index from -n up to 0 and a pointer to the end */
static int sumFromBelowZero(const int* end, int n)
{
    int sum = 0;
    /* With n = 1000 the index starts at 0xfffffc18; times 4 that is -4000, so the first address is
       end - 4000, or table[0] when end is table + 1000. The zero test comes after the first add
       and increment, so n must be at least 1. */
    int index = -n;
    __asm__ volatile("1:\n\t"
                     "addl (%2,%1,4), %0\n\t"
                     "incl %1\n\t"
                     "jnz 1b"
                     : "+r"(sum), "+r"(index)
                     : "r"(end)
                     : "cc", "memory");
    return sum;
}

/* The same walk with an unscaled index: for n = 1000 the first address is end - 1000. n must be at
   least 1 here too. */
static unsigned byteSumFromBelowZero(const unsigned char* end, int n)
{
    unsigned sum = 0, value;
    int index = -n;
    /* value is an early-clobber output because it is written while end is still needed for the
       next pass; sharing a register with end would destroy the pointer. */
    __asm__ volatile("1:\n\t"
                     "movzbl (%3,%2), %1\n\t"
                     "addl %1, %0\n\t"
                     "incl %2\n\t"
                     "jnz 1b"
                     : "+r"(sum), "=&r"(value), "+r"(index)
                     : "r"(end)
                     : "cc", "memory");
    return sum;
}

/* copy[i] = table[i] * 3 through the same index from below 0, with a displacement */
static void copyFromBelowZero(int* toEnd, const int* fromEnd, int n)
{
    int index = -n, value;
    __asm__ volatile("1:\n\t"
                     "movl -4(%3,%1,4), %0\n\t"
                     "leal (%0,%0,2), %0\n\t"
                     "movl %0, -4(%2,%1,4)\n\t"
                     "incl %1\n\t"
                     "jnz 1b"
                     : "=&r"(value), "+r"(index)
                     : "r"(toEnd), "r"(fromEnd)
                     : "cc", "memory");
}

/* The wrapped accesses: base and index from the slots, the sum past 4 GB. */
static volatile uint32_t slotBase, slotIndex;

/* The slots are volatile, so both halves of the address are read at run time and reach the
   instruction in registers. The one-line forms below work alike; those that store return 0 to fit
   the same function type. */
static uint32_t load32(void) { uint32_t v; __asm__ volatile("movl (%1,%2), %0" : "=r"(v) : "r"(slotBase), "r"(slotIndex) : "memory"); return v; }
static uint32_t load8(void) { uint32_t v; __asm__ volatile("movzbl (%1,%2), %0" : "=r"(v) : "r"(slotBase), "r"(slotIndex) : "memory"); return v; }
/* The 16-bit value is sign-extended. Its case reads 0x0810 from 0x10020, so the result is plain
   0x810. */
static uint32_t load16s(void) { uint32_t v; __asm__ volatile("movswl (%1,%2), %0" : "=r"(v) : "r"(slotBase), "r"(slotIndex) : "memory"); return v; }
/* Scale and displacement join the wrap: 0xfffffff0 + 0x4004 * 4 + 8 is 0x100010008, which leaves
   0x10008. */
static uint32_t load32Scaled(void) { uint32_t v; __asm__ volatile("movl 8(%1,%2,4), %0" : "=r"(v) : "r"(slotBase), "r"(slotIndex) : "memory"); return v; }
static uint32_t store32(void) { __asm__ volatile("movl $0x11223344, (%0,%1)" : : "r"(slotBase), "r"(slotIndex) : "memory"); return 0; }
static uint32_t store16(void) { __asm__ volatile("movw $0x5566, (%0,%1)" : : "r"(slotBase), "r"(slotIndex) : "memory"); return 0; }
static uint32_t store8(void) { __asm__ volatile("movb $0x77, (%0,%1)" : : "r"(slotBase), "r"(slotIndex) : "memory"); return 0; }
/* One instruction reads and writes the same wrapped address, so each round adds another 5 to the
   word there. */
static uint32_t addToMemory(void) { __asm__ volatile("addl $5, (%0,%1)" : : "r"(slotBase), "r"(slotIndex) : "memory", "cc"); return 0; }
static uint32_t loadDouble(void)
{
    double d;
    __asm__ volatile("fldl (%1,%2)\n\tfstpl %0" : "=m"(d) : "r"(slotBase), "r"(slotIndex) : "memory");
    /* Thousandths as an integer let the result print like the others: the stored 2.5 comes back as
       2500, or 0x9c4. */
    return (uint32_t)(int32_t)(d * 1000.0);
}
static uint32_t storeDouble(void)
{
    static const double value = 2.5;
    __asm__ volatile("fldl %2\n\tfstpl (%0,%1)" : : "r"(slotBase), "r"(slotIndex), "m"(value) : "memory");
    return 0;
}
static uint32_t loadFloat(void)
{
    float f;
    __asm__ volatile("flds (%1,%2)\n\tfstps %0" : "=m"(f) : "r"(slotBase), "r"(slotIndex) : "memory");
    /* A negative value goes through int32_t first: -1.25 becomes -1250 and prints as 0xfffffb1e. */
    return (uint32_t)(int32_t)(f * 1000.0f);
}
static uint32_t storeFloat(void)
{
    static const float value = -1.25f;
    __asm__ volatile("flds %2\n\tfstps (%0,%1)" : : "r"(slotBase), "r"(slotIndex), "m"(value) : "memory");
    return 0;
}

struct Case {
    const char* name;
    uint32_t (*access)(void);
    uint32_t base, index;
};

/* The order matters: the load at 0x10140 follows the add to that word, which starts as 0x505050a0
   and so prints 0x505050a5, 0x505050aa and 0x505050af in the three rounds. The byte load at
   0x10043 comes before the store to 0x10040, so it gives 0x10 in the first round and 0x11
   afterwards. */
static const struct Case cases[] = {
    {"load [0xffff0000 + 0x20010]", load32, 0xffff0000u, 0x20010u},
    {"byte load [0xfffffff0 + 0x10053]", load8, 0xfffffff0u, 0x10053u},
    {"signed word load [0x80000000 + 0x80010020]", load16s, 0x80000000u, 0x80010020u},
    {"load [0xfffffff0 + 0x4004 * 4 + 8]", load32Scaled, 0xfffffff0u, 0x4004u},
    {"store [0xffffff00 + 0x10140]", store32, 0xffffff00u, 0x10140u},
    {"word store [0xfff00000 + 0x110144]", store16, 0xfff00000u, 0x110144u},
    {"byte store [0xf0000000 + 0x10010147]", store8, 0xf0000000u, 0x10010147u},
    {"add to [0xffff8000 + 0x18140]", addToMemory, 0xffff8000u, 0x18140u},
    {"load [0xffff0000 + 0x20140]", load32, 0xffff0000u, 0x20140u},
    {"double store [0xfffff000 + 0x11200]", storeDouble, 0xfffff000u, 0x11200u},
    {"double load [0xfffff000 + 0x11200]", loadDouble, 0xfffff000u, 0x11200u},
    {"float store [0xfffff000 + 0x11300]", storeFloat, 0xfffff000u, 0x11300u},
    {"float load [0xfffff000 + 0x11300]", loadFloat, 0xfffff000u, 0x11300u},
    {"load [0xffff0000 + 0x10100] (page 0)", load32, 0xffff0000u, 0x10100u},
    {"store [0xffff0000 + 0x10100] (page 0)", store32, 0xffff0000u, 0x10100u},
    {"load [0x80000000 + 0x80300008] (unmapped)", load32, 0x80000000u, 0x80300008u},
    {"byte store [0xfff00000 + 0x400010] (unmapped)", store8, 0xfff00000u, 0x400010u},
    {"load [0xffff0000 + 0x30020] (read-only)", load32, 0xffff0000u, 0x30020u},
    {"store [0xffff0000 + 0x30020] (read-only)", store32, 0xffff0000u, 0x30020u},
    {"load [0xfffffff0 + 0x10024] after the faults", load32, 0xfffffff0u, 0x10024u},
};

static sigjmp_buf back;
/* The pointer itself is volatile, since the handler writes it and main reads it after the jump. */
static void* volatile faultAt;
static volatile int faultCode;

/* Leaves by siglongjmp, because returning would run the faulting instruction again. back must have
   been set by main's sigsetjmp before the access. */
static void onSegv(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    faultAt = info->si_addr;
    faultCode = info->si_code;
    siglongjmp(back, 1);
}

int main(void)
{
    for (int i = 0; i < 1000; i++) {
        table[i] = i * 7 - 300;
        bytes[i] = (unsigned char)(i * 13);
    }
    /* Before any handler: with no SIGSEGV handler the translator need not be precise. */
    for (int round = 0; round < 3; round++) {
        copyFromBelowZero(copy + 1000, table + 1000, 1000);
        printf("round %d: sum %d, byte sum %u, copy sum %d\n", round,
               sumFromBelowZero(table + 1000, 1000), byteSumFromBelowZero(bytes + 1000, 1000),
               sumFromBelowZero(copy + 1000, 1000));
    }

    unsigned* low = mmap((void*)LOW_PAGE, 0x4000, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    /* Mapped writable at first so that one word can be filled in; mprotect takes the write
       permission away afterwards. */
    unsigned* readOnly = mmap((void*)READ_ONLY, 0x1000, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    /* The system may refuse fixed mappings at such low addresses; MAP_FAILED differs from both
       constants and ends up here. */
    if (low != (void*)LOW_PAGE || readOnly != (void*)READ_ONLY) {
        printf("no low pages\n");
        return 1;
    }
    /* 0x1000 words fill the whole 0x4000 bytes. Adding i keeps words apart whose low index byte is
       equal: word 4 is 0x04040408, word 0x104 is 0x04040508. */
    for (unsigned i = 0; i < 0x1000; i++)
        low[i] = 0x01010101u * (i & 0xff) + i;
    /* Word 8 lies at 0x20020, the address the two read-only cases wrap to. */
    readOnly[8] = 0xabcdef01u;
    mprotect(readOnly, 0x1000, PROT_READ);

    static char handlerStack[65536];
    stack_t alternate = {.ss_sp = handlerStack, .ss_size = sizeof handlerStack};
    sigaltstack(&alternate, NULL);
    struct sigaction sa = {0};
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, NULL);
    for (unsigned round = 0; round < 3; round++) {
        for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            slotBase = cases[i].base;
            slotIndex = cases[i].index;
            /* Cleared before each access, so an address from an earlier case cannot pass for this
               one's. */
            faultAt = NULL;
            /* The second argument saves the signal mask, which siglongjmp restores. i and round do
               not change between here and a jump, so they keep their values in the fault branch. */
            if (sigsetjmp(back, 1) == 0) {
                uint32_t value = cases[i].access();
                printf("%s: 0x%x\n", cases[i].name, value);
            } else {
                printf("%s: fault at %p, %s\n", cases[i].name, faultAt,
                       faultCode == SEGV_MAPERR ? "not mapped"
                       : faultCode == SEGV_ACCERR ? "not permitted" : "other");
            }
        }
        /* Multiplying by 31 at each step makes the sum depend on position as well as content, so a
           store that landed on the wrong word would normally show. */
        unsigned check = 0;
        for (unsigned i = 0; i < 0x1000; i++)
            check = check * 31 + low[i];
        printf("low pages: 0x%x\n", check);
        /* Repeats the loops with the SIGSEGV handler in place; the table sum stays 3196500, as in
           the rounds before it. */
        printf("loops: sum %d, copy sum %d\n", sumFromBelowZero(table + 1000, 1000),
               sumFromBelowZero(copy + 1000, 1000));
    }
    return 0;
}
