/* Stack and frame accesses at many displacements, 8 among them, with %esp and %ebp moved near
 * the bottom and the top of the space: reads, writes and read-modify-writes through %esp, %ebp
 * and a base plus index, of every width, integer and x87; sums that stay inside a mapped page,
 * that leave it, and that wrap past 4 GB or below 0. A fault's handler (on its own stack) prints the address it
 * was given and the kind of fault. Each round runs the same code again, the later ones hot. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#define LOW_PAGES 0x10000u  /* two pages mapped read-write; the page below is mapped by no one */
/* Mapped read-write just below 3 GB, where the space of a 32-bit kernel ends; the pages above it
 * are mapped by no one. Sums past 4 GB wrap to page 0, also mapped by no one. */
#define HIGH_PAGE 0xbfff0000u

/* Reached through absolute addresses while %esp and %ebp point elsewhere. */
uint32_t savedEsp, savedEbp, stackAt, frameAt, indexAt, outA, outB, outC, outD;

/* Loads and stores at %esp + 8 among their neighbours, then the words written back. */
static void espAccesses(void)
{
    __asm__ volatile("movl %%esp, savedEsp\n movl stackAt, %%esp\n"
                     "movl 8(%%esp), %%eax\n movl 4(%%esp), %%ecx\n"
                     "addl 12(%%esp), %%eax\n movl %%eax, 8(%%esp)\n"
                     "movzwl 8(%%esp), %%edx\n movsbl 8(%%esp), %%ecx\n addl %%edx, %%ecx\n"
                     "movl -8(%%esp), %%edx\n movl %%edx, 16(%%esp)\n"
                     "addl $3, 8(%%esp)\n incl -4(%%esp)\n"
                     "movl %%eax, outA\n movl %%ecx, outB\n movl 8(%%esp), %%eax\n movl %%eax, outC\n"
                     "movl savedEsp, %%esp\n"
                     :
                     :
                     : "eax", "ecx", "edx", "memory", "cc");
}

/* The same through %ebp: arguments above it, locals below, bytes and halves at 8. */
static void ebpAccesses(void)
{
    __asm__ volatile("movl %%ebp, savedEbp\n movl frameAt, %%ebp\n"
                     "movl 8(%%ebp), %%eax\n subl -4(%%ebp), %%eax\n"
                     "movb %%al, 8(%%ebp)\n movw %%ax, -10(%%ebp)\n"
                     "movl -12(%%ebp), %%ecx\n xorl 8(%%ebp), %%ecx\n"
                     "movl %%ecx, -8(%%ebp)\n movl 12(%%ebp), %%edx\n movl %%edx, 8(%%ebp)\n"
                     "movl %%eax, outA\n movl %%ecx, outB\n movl %%edx, outC\n"
                     "movl 8(%%ebp), %%eax\n movl %%eax, outD\n"
                     "movl savedEbp, %%ebp\n"
                     :
                     :
                     : "eax", "ecx", "edx", "memory", "cc");
}

/* x87 loads and stores at %esp + 8 and around it: integers, singles and doubles. The register
 * stack starts empty (a fault may have left values on it). */
static void floatAccesses(void)
{
    __asm__ volatile("fninit\n movl %%esp, savedEsp\n movl stackAt, %%esp\n"
                     "fildl 8(%%esp)\n fldl 8(%%esp)\n faddp\n fstpl -16(%%esp)\n"
                     "flds 12(%%esp)\n fstps 8(%%esp)\n fildl 4(%%esp)\n fistpl 16(%%esp)\n"
                     "movl -16(%%esp), %%eax\n movl %%eax, outA\n movl -12(%%esp), %%eax\n movl %%eax, outB\n"
                     "movl 8(%%esp), %%eax\n movl %%eax, outC\n movl 16(%%esp), %%eax\n movl %%eax, outD\n"
                     "movl savedEsp, %%esp\n"
                     :
                     :
                     : "eax", "memory", "st", "st(1)");
}

/* A base plus an index plus 8: the sum of three terms. */
static void indexedAccesses(void)
{
    __asm__ volatile("movl frameAt, %%ecx\n movl indexAt, %%edx\n"
                     "movl 8(%%ecx,%%edx), %%eax\n addl $0x101, %%eax\n"
                     "movl %%eax, 8(%%ecx,%%edx)\n movl 8(%%ecx,%%edx,2), %%eax\n"
                     "movl %%eax, outA\n"
                     :
                     :
                     : "eax", "ecx", "edx", "memory", "cc");
}

/* Pushes and pops with calls between them: the frames of a real call chain. */
static __attribute__((noinline)) uint32_t leaf(uint32_t a, uint32_t b, uint32_t c)
{
    return a * 3 + b - c;
}
static __attribute__((noinline)) uint32_t middle(uint32_t a, uint32_t b)
{
    volatile uint32_t local[4] = {a, b, a ^ b, a + b};
    return leaf(local[0], local[1], local[2]) + leaf(local[3], a, 8);
}

struct Case {
    const char* name;
    void (*run)(void);
    uint32_t stack, frame, index;
};

static const struct Case cases[] = {
    {"esp inside the low pages", espAccesses, LOW_PAGES + 0x800, 0, 0},
    {"esp at the bottom of the low pages", espAccesses, LOW_PAGES + 4, 0, 0},
    {"esp 8 below the low pages", espAccesses, LOW_PAGES - 8, 0, 0},
    {"esp at the top of the low pages", espAccesses, LOW_PAGES + 0x2000 - 12, 0, 0},
    {"esp at the top of the high page", espAccesses, HIGH_PAGE + 0x1000 - 16, 0, 0},
    {"esp at the bottom of the high page", espAccesses, HIGH_PAGE + 8, 0, 0},
    {"esp 8 below 4 GB", espAccesses, 0xfffffff8u, 0, 0},
    {"esp 4 below 4 GB", espAccesses, 0xfffffffcu, 0, 0},
    {"esp at 4", espAccesses, 4, 0, 0},
    {"x87 at esp inside the low pages", floatAccesses, LOW_PAGES + 0x40, 0, 0},
    {"x87 at esp at the top of the low pages", floatAccesses, LOW_PAGES + 0x2000 - 16, 0, 0},
    {"x87 at esp 8 below 4 GB", floatAccesses, 0xfffffff8u, 0, 0},
    {"ebp inside the low pages", ebpAccesses, 0, LOW_PAGES + 0x1000, 0},
    {"ebp at the bottom of the low pages", ebpAccesses, 0, LOW_PAGES + 8, 0},
    {"ebp at the top of the high page", ebpAccesses, 0, HIGH_PAGE + 0x1000 - 16, 0},
    {"ebp 4 below 4 GB", ebpAccesses, 0, 0xfffffffcu, 0},
    {"ebp at 2", ebpAccesses, 0, 2, 0},
    {"base and index inside the low pages", indexedAccesses, 0, LOW_PAGES, 0x400},
    {"base and index wrapping into page 0", indexedAccesses, 0, 0xfffff000u, 0x1000},
    {"base and index wrapping onto the low pages", indexedAccesses, 0, 0xfffff000u, 0x11000},
    {"base and index 12 below 4 GB", indexedAccesses, 0, 0xfffffff0u, 4},
};

static sigjmp_buf back;
static void* volatile faultAt;
static volatile int faultCode;

static void onSegv(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    faultAt = info->si_addr;
    faultCode = info->si_code;
    siglongjmp(back, 1);
}

static uint32_t checksum(const uint32_t* words, unsigned count)
{
    uint32_t sum = 0;
    for (unsigned i = 0; i < count; i++)
        sum = sum * 31 + words[i];
    return sum;
}

int main(void)
{
    uint32_t* low = mmap((void*)LOW_PAGES, 0x2000, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    uint32_t* high = mmap((void*)HIGH_PAGE, 0x1000, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (low != (void*)LOW_PAGES || high != (void*)HIGH_PAGE) {
        printf("pages not mapped\n");
        return 1;
    }
    static char handlerStack[65536];
    stack_t alternate = {.ss_sp = handlerStack, .ss_size = sizeof handlerStack};
    sigaltstack(&alternate, NULL);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigaction(SIGSEGV, &sa, NULL);

    for (unsigned round = 0; round < 40; round++) {
        const int print = round < 2 || round == 39;
        for (unsigned i = 0; i < 0x2000 / 4; i++)
            low[i] = 0x01020304u * (i & 0xff) + i;
        for (unsigned i = 0; i < 0x1000 / 4; i++)
            high[i] = 0x10203040u ^ (i * 0x9e3779b9u);
        for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            stackAt = cases[i].stack;
            frameAt = cases[i].frame;
            indexAt = cases[i].index;
            outA = outB = outC = outD = 0;
            faultAt = NULL;
            if (sigsetjmp(back, 1) == 0) {
                cases[i].run();
                if (print)
                    printf("%s: %08x %08x %08x %08x\n", cases[i].name, outA, outB, outC, outD);
            } else if (print) {
                printf("%s: fault at %p, %s\n", cases[i].name, faultAt,
                       faultCode == SEGV_MAPERR ? "not mapped"
                       : faultCode == SEGV_ACCERR ? "not permitted" : "other");
            }
        }
        uint32_t calls = 0;
        for (uint32_t a = 0; a < 50; a++)
            calls += middle(a * 0x10001u, round);
        if (print)
            printf("round %u: low %08x, high %08x, calls %08x\n", round, checksum(low, 0x800),
                   checksum(high, 0x400), calls);
    }
    return 0;
}
