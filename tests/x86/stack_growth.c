/* Growth of the main stack below its lowest page. A page mapped 64 KiB below the stack stays
 * as it was: touching the stack between them is a SIGSEGV, as Linux keeps a guard gap above a
 * mapping (the page is neither mapped over nor lost). A stack limit past 4 GiB lets the stack
 * reach megabytes below its pointer; with the argument "handler" it does so while the program
 * has a SIGSEGV handler, which no growing access reaches, whatever its kind (plain, string,
 * locked, x87). Each case runs in a child. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

static volatile uint32_t* belowPage;

static uint32_t stackLow(void)
{
    FILE* maps = fopen("/proc/self/maps", "r");
    char line[512];
    uint32_t low = 0;
    while (maps != NULL && fgets(line, sizeof line, maps) != NULL)
        if (strstr(line, "[stack]") != NULL)
            low = (uint32_t)strtoul(line, NULL, 16);
    if (maps != NULL)
        fclose(maps);
    return low;
}

/* Stores a word at `address` through a push from a stack pointer just above it. */
static void pushAt(uint32_t address)
{
    __asm__ volatile("movl %%esp, %%ebx\n\t"
                     "movl %0, %%esp\n\t"
                     "pushl $0x12345678\n\t"
                     "movl %%ebx, %%esp"
                     :
                     : "r"(address + 4)
                     : "ebx", "memory");
}

static void onFault(int signo)
{
    char text[96];
    int n = snprintf(text, sizeof text, "signal %d; the page below holds %08x\n", signo,
                     belowPage != NULL ? *belowPage : 0);
    if (write(1, text, (size_t)n) < 0)
        _exit(3);
    _exit(0);
}

static void catchFaultsOnAnotherStack(void)
{
    static char alternate[65536];
    stack_t stack = {.ss_sp = alternate, .ss_size = sizeof alternate};
    sigaltstack(&stack, NULL);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK;
    sigaction(SIGSEGV, &action, NULL);
}

static void intoTheGuardGap(void)
{
    uint32_t low = stackLow();
    void* page = mmap((void*)(uintptr_t)(low - 0x10000), 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (page == MAP_FAILED) {
        printf("the page 64 KiB below the stack: not mapped\n");
        return;
    }
    belowPage = page;
    *belowPage = 0x5A5A5A5A;
    printf("the page 64 KiB below the stack: mapped\n");
    fflush(stdout);
    catchFaultsOnAnotherStack();
    pushAt(low - 0x8000);
    printf("no signal; the page below holds %08x\n", *belowPage);
}

static void growBelowThePointer(void)
{
    uint32_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    for (uint32_t depth = 0x1000; depth <= 0x300000; depth += 0x1000)
        pushAt(sp - depth);
    printf("the stack reached 3 MiB below its pointer\n");
}

static void pastFourGibibytes(void)
{
    struct {
        uint64_t current, maximum;
    } limit = {0x100001000ull, ~0ull};
    if (syscall(SYS_prlimit64, 0, RLIMIT_STACK, &limit, NULL) != 0) {
        perror("prlimit64");
        return;
    }
    growBelowThePointer();
}

/* Accesses of every kind that generated code makes itself or leaves to a run-time substitute. */
static void storeAt(uint32_t a) { __asm__ volatile("movl $0x12345678, (%0)" : : "r"(a) : "memory"); }
static void loadAt(uint32_t a)
{
    uint32_t v;
    __asm__ volatile("movl (%1), %0" : "=r"(v) : "r"(a) : "memory");
}
static void repeatedStoreAt(uint32_t a)
{
    uint32_t count = 16, to = a;
    __asm__ volatile("cld\n\trep stosb" : "+c"(count), "+D"(to) : "a"(0) : "memory");
}
static void repeatedMoveAt(uint32_t a)
{
    static char from[64];
    uint32_t count = sizeof from, to = a, source = (uint32_t)(uintptr_t)from;
    __asm__ volatile("cld\n\trep movsb" : "+c"(count), "+D"(to), "+S"(source) : : "memory");
}
static void lockedAddAt(uint32_t a) { __asm__ volatile("lock addl $1, (%0)" : : "r"(a) : "memory"); }
static void misalignedLockedAddAt(uint32_t a) { __asm__ volatile("lock addl $1, 2(%0)" : : "r"(a) : "memory"); }
static void x87StoreAt(uint32_t a) { __asm__ volatile("fld1\n\tfstpl (%0)" : : "r"(a) : "memory"); }
static void compareExchange8At(uint32_t a)
{
    uint32_t low = 0, high = 0;
    __asm__ volatile("lock cmpxchg8b (%2)" : "+a"(low), "+d"(high) : "r"(a), "b"(1), "c"(2) : "memory", "cc");
}
static void x87SaveAt(uint32_t a) { __asm__ volatile("fnsave (%0)\n\tfrstor (%0)" : : "r"(a) : "memory"); }

static void growByEveryAccessKind(void)
{
    static const struct {
        const char* name;
        void (*access)(uint32_t);
    } kinds[] = {
        {"store", storeAt},           {"load", loadAt},
        {"rep stosb", repeatedStoreAt}, {"rep movsb", repeatedMoveAt},
        {"lock add", lockedAddAt},    {"misaligned lock add", misalignedLockedAddAt},
        {"fstpl", x87StoreAt},        {"cmpxchg8b", compareExchange8At},
        {"fnsave", x87SaveAt},
    };
    uint32_t sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    uint32_t depth = 0x300000;
    for (unsigned k = 0; k < sizeof kinds / sizeof kinds[0]; ++k) {
        for (int i = 0; i < 32; ++i) {
            depth += 0x1000;
            kinds[k].access((sp - depth) & ~0xFu);
        }
        printf("%s grew the stack to %u KiB below its pointer\n", kinds[k].name, depth >> 10);
    }
}

static void underAHandler(void)
{
    catchFaultsOnAnotherStack();
    growBelowThePointer();
    growByEveryAccessKind();
}

int main(int argc, char** argv)
{
    void (*limits[])(void) = {intoTheGuardGap, pastFourGibibytes};
    void (*handler[])(void) = {underAHandler};
    const int withHandler = argc > 1 && strcmp(argv[1], "handler") == 0;
    void (**cases)(void) = withHandler ? handler : limits;
    const unsigned count = withHandler ? 1 : 2;
    for (unsigned i = 0; i < count; ++i) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            cases[i]();
            fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        printf("child %u: %s %d\n", i, WIFSIGNALED(status) ? "killed by signal" : "exit",
               WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
    return 0;
}
