/* Jumps into memory without execute permission: x86 Linux with NX gives SIGSEGV (SEGV_ACCERR)
 * at the target. A handler reports si_code and whether si_addr is the target, then leaves
 * through siglongjmp. Covered: a data page, the stack, an anonymous PROT_READ|PROT_WRITE
 * mapping, a code page that ran hot and was then made PROT_READ (and executable again), and an
 * instruction that runs from an executable page into a non-executable one. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

typedef int (*Function)(int);

static sigjmp_buf back;
static volatile uintptr_t expected;

/* lea eax, [eax + 1 * ecx]; ... a loop that adds its argument 8 times, then ret:
 *   mov eax, [esp+4]; xor edx, edx; mov ecx, 8
 *   l: add edx, eax; dec ecx; jnz l
 *   mov eax, edx; ret */
static const unsigned char kTimesEight[] = {0x8b, 0x44, 0x24, 0x04, 0x31, 0xd2, 0xb9,
                                            0x08, 0x00, 0x00, 0x00, 0x01, 0xc2, 0x49,
                                            0x75, 0xfb, 0x89, 0xd0, 0xc3};

static unsigned char dataCode[64] = {0x8b, 0x44, 0x24, 0x04, 0xc3};

static void segv(int signo, siginfo_t* info, void* context)
{
    (void)context;
    printf("  signal %d code %d at target %d\n", signo, info->si_code,
           (uintptr_t)info->si_addr == expected);
    siglongjmp(back, 1);
}

static void attempt(const char* what, void* code, uintptr_t faultAddress, int argument)
{
    expected = faultAddress;
    printf("%s:\n", what);
    if (sigsetjmp(back, 1) == 0) {
        int result = ((Function)code)(argument);
        printf("  returned %d\n", result);
    }
}

/* Calls often enough for the code and the caller's loop to be translated and chained. */
static int runHot(Function f)
{
    int sum = 0;
    for (int i = 0; i < 20000; ++i)
        sum += f(i & 7);
    return sum;
}

int main(void)
{
    struct sigaction action;
    long page = sysconf(_SC_PAGESIZE);
    setvbuf(stdout, NULL, _IONBF, 0);
    memset(&action, 0, sizeof action);
    action.sa_sigaction = segv;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, NULL);

    attempt("data page", dataCode, (uintptr_t)dataCode, 5);

    unsigned char stackCode[32];
    memcpy(stackCode, dataCode, 8);
    attempt("stack", stackCode, (uintptr_t)stackCode, 6);

    unsigned char* anonymous = mmap(NULL, page, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(anonymous, kTimesEight, sizeof kTimesEight);
    attempt("read-write mapping", anonymous, (uintptr_t)anonymous, 7);

    unsigned char* hot = mmap(NULL, page, PROT_READ | PROT_WRITE | PROT_EXEC,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memcpy(hot, kTimesEight, sizeof kTimesEight);
    printf("hot code: %d\n", runHot((Function)hot));
    mprotect(hot, page, PROT_READ);
    expected = (uintptr_t)hot;
    printf("after PROT_READ:\n");
    if (sigsetjmp(back, 1) == 0)
        printf("  returned %d\n", runHot((Function)hot));
    mprotect(hot, page, PROT_READ | PROT_EXEC);
    printf("executable again: %d\n", runHot((Function)hot));

    /* mov eax, imm32 with its last two bytes on a page without execute permission. */
    unsigned char* pair = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE | PROT_EXEC,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    unsigned char* start = pair + page - 3;
    static const unsigned char kMoveAndReturn[] = {0xb8, 0x11, 0x22, 0x33, 0x44, 0xc3};
    memcpy(start, kMoveAndReturn, sizeof kMoveAndReturn);
    mprotect(pair + page, page, PROT_READ | PROT_WRITE);
    attempt("straddling instruction", start, (uintptr_t)(pair + page), 0);
    printf("done\n");
    return 0;
}
