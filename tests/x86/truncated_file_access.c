/* Data accesses to a file mapping past the end of its file: a shared and a private mapping of
 * two pages over a file cut to 100 bytes after the mapping was made. Every access to the second
 * page raises SIGBUS (BUS_ADRERR, si_addr the first byte past the end that the access reaches),
 * whatever its form: byte load and store, accesses that start on the first page and run on into
 * the second, string copies and stores, x87 and MMX loads. Each access first runs often on good
 * addresses, so that the translated code meets the fault, not only the interpreter. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define PAGE 4096
#define WARM_RUNS 60

static sigjmp_buf back;
static volatile int caughtSignal;
static volatile int caughtCode;
static volatile uintptr_t caughtAddress;

static void onFault(int signo, siginfo_t* info, void* context)
{
    (void)context;
    caughtSignal = signo;
    caughtCode = info->si_code;
    caughtAddress = (uintptr_t)info->si_addr;
    siglongjmp(back, 1);
}

typedef void (*Access)(unsigned char* at);

static __attribute__((noinline)) void loadByte(unsigned char* at)
{
    unsigned char value;
    __asm__ __volatile__("movb (%1), %0" : "=q"(value) : "r"(at) : "memory");
}

static __attribute__((noinline)) void storeByte(unsigned char* at)
{
    __asm__ __volatile__("movb $7, (%0)" : : "r"(at) : "memory");
}

static __attribute__((noinline)) void loadWord(unsigned char* at)
{
    unsigned value;
    __asm__ __volatile__("movl (%1), %0" : "=r"(value) : "r"(at) : "memory");
}

static __attribute__((noinline)) void storeWord(unsigned char* at)
{
    __asm__ __volatile__("movl %1, (%0)" : : "r"(at), "r"(0x01020304u) : "memory");
}

static __attribute__((noinline)) void addToWord(unsigned char* at)
{
    __asm__ __volatile__("addl $3, (%0)" : : "r"(at) : "memory", "cc");
}

static __attribute__((noinline)) void copyFrom(unsigned char* at)
{
    unsigned char buffer[32];
    void* source = at;
    void* destination = buffer;
    unsigned count = 32;
    __asm__ __volatile__("rep movsb"
                         : "+S"(source), "+D"(destination), "+c"(count)
                         :
                         : "memory");
}

static __attribute__((noinline)) void fillAt(unsigned char* at)
{
    void* destination = at;
    unsigned count = 32;
    __asm__ __volatile__("rep stosb" : "+D"(destination), "+c"(count) : "a"(0x55) : "memory");
}

static __attribute__((noinline)) void loadDouble(unsigned char* at)
{
    __asm__ __volatile__("fldl (%0)\n\tfstp %%st(0)" : : "r"(at) : "memory");
}

static __attribute__((noinline)) void loadExtended(unsigned char* at)
{
    __asm__ __volatile__("fldt (%0)\n\tfstp %%st(0)" : : "r"(at) : "memory");
}

static __attribute__((noinline)) void loadQuadMmx(unsigned char* at)
{
    __asm__ __volatile__("movq (%0), %%mm0\n\temms" : : "r"(at) : "memory");
}

struct Case {
    const char* what;
    Access access;
    int start; /* the faulting run's offset from the second page */
};

static const struct Case kCases[] = {
    {"byte load", loadByte, 0},
    {"byte load further in", loadByte, 1234},
    {"byte store", storeByte, 0},
    {"word load", loadWord, 8},
    {"word load across", loadWord, -2},
    {"word store across", storeWord, -1},
    {"add to word across", addToWord, -3},
    {"string copy across", copyFrom, -8},
    {"string fill across", fillAt, -8},
    {"x87 double load", loadDouble, 0},
    {"x87 double load across", loadDouble, -4},
    {"x87 extended load across", loadExtended, -6},
    {"mmx load across", loadQuadMmx, -2},
};

static void attempt(const struct Case* c, unsigned char* map)
{
    /* Good runs on the first page, where the file's first 100 bytes lie. */
    for (int run = 0; run < WARM_RUNS; run++)
        c->access(map + 16);
    caughtSignal = 0;
    unsigned char* at = map + PAGE + c->start;
    if (sigsetjmp(back, 1) == 0) {
        c->access(at);
        printf("  %s: no fault\n", c->what);
        return;
    }
    printf("  %s: signal %d code %d, si_addr at page offset %ld\n", c->what, caughtSignal,
           caughtCode, (long)(caughtAddress - (uintptr_t)(map + PAGE)));
}

int main(void)
{
    struct sigaction action;
    setvbuf(stdout, NULL, _IONBF, 0);
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, NULL);
    sigaction(SIGSEGV, &action, NULL);

    static const int kKinds[] = {MAP_SHARED, MAP_PRIVATE};
    for (unsigned k = 0; k < sizeof kKinds / sizeof kKinds[0]; k++) {
        char name[] = "/tmp/truncated_file_access.XXXXXX";
        int fd = mkstemp(name);
        unlink(name);
        if (fd < 0 || ftruncate(fd, 2 * PAGE) != 0)
            return 2;
        unsigned char* map = mmap(NULL, 2 * PAGE, PROT_READ | PROT_WRITE, kKinds[k], fd, 0);
        if (map == MAP_FAILED || ftruncate(fd, 100) != 0)
            return 3;
        printf("%s mapping:\n", kKinds[k] == MAP_SHARED ? "shared" : "private");
        for (unsigned i = 0; i < sizeof kCases / sizeof kCases[0]; i++)
            attempt(&kCases[i], map);
        printf("  first page after the runs: %d %d\n", map[PAGE - 8], map[PAGE - 1]);
        munmap(map, 2 * PAGE);
        close(fd);
    }
    return 0;
}
