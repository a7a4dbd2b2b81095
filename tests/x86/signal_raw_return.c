/* Handlers installed by the raw calls, without the C library's restorer, that return: the
 * kernel then returns them through sigreturn code of its own (the frame's retcode, or the
 * vDSO's where there is one), for a plain frame and an SA_SIGINFO frame alike. Each case
 * installs a SIGUSR1 handler by sigaction (67), rt_sigaction (174) or signal (48), raises the
 * signal twice with kill and reports what the handler saw: the signal, the code at its return
 * address (the same bytes in the frame's retcode and in the vDSO) or whether that address is
 * the restorer given, and that the interrupted code's registers came back. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define SA_RESTORER_FLAG 0x04000000u

/* The x86 records of the two calls. */
struct OldAction {
    uint32_t handler;
    uint32_t mask;
    uint32_t flags;
    uint32_t restorer;
};
struct RtAction {
    uint32_t handler;
    uint32_t flags;
    uint32_t restorer;
    uint32_t mask[2];
};

/* A restorer of the program's own for each frame kind. */
void plainRestorer(void);
void rtRestorer(void);
__asm__(".text\n"
        "plainRestorer: popl %eax; movl $119, %eax; int $0x80\n"
        "rtRestorer: movl $173, %eax; int $0x80\n");

static long rawCall3(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("int $0x80" : "=a"(result) : "0"(number), "b"(a), "c"(b), "d"(c) : "memory");
    return result;
}

static volatile int calls;
static volatile int seenSignal;
static volatile int seenCode;
static unsigned char returnCode[8];
static volatile uint32_t returnAddress;

static void note(int signo, void* back, int code)
{
    ++calls;
    seenSignal = signo;
    seenCode = code;
    returnAddress = (uint32_t)(uintptr_t)back;
    memcpy(returnCode, back, sizeof returnCode);
}

static void __attribute__((noinline)) plainHandler(int signo)
{
    note(signo, __builtin_return_address(0), -1);
}

static void __attribute__((noinline)) infoHandler(int signo, siginfo_t* info, void* context)
{
    (void)context;
    note(signo, __builtin_return_address(0), info->si_signo == signo ? info->si_code : -2);
}

/* Raises SIGUSR1 by a raw kill with values in the registers the handler's return must give
 * back; 1 when they came back. */
static int raiseAndCheck(void)
{
    uint32_t pid = (uint32_t)rawCall3(20, 0, 0, 0);
    uint32_t ebx = pid, ecx = SIGUSR1, esi = 0x5eed1234u, edi = 0x0badf00du;
    uint32_t eax = 37;
    __asm__ volatile("int $0x80"
                     : "+a"(eax), "+b"(ebx), "+c"(ecx), "+S"(esi), "+D"(edi)
                     :
                     : "memory", "edx");
    return eax == 0 && ebx == pid && ecx == SIGUSR1 && esi == 0x5eed1234u && edi == 0x0badf00du;
}

struct Case {
    const char* name;
    int call;          /* 67, 174 or 48 */
    uint32_t flags;
    int ownRestorer;
};

static const struct Case kCases[] = {
    {"sigaction plain", 67, 0, 0},
    {"sigaction siginfo", 67, SA_SIGINFO, 0},
    {"sigaction plain restorer", 67, SA_RESTORER_FLAG, 1},
    {"rt_sigaction plain", 174, 0, 0},
    {"rt_sigaction siginfo", 174, SA_SIGINFO, 0},
    {"rt_sigaction siginfo restorer", 174, SA_SIGINFO | SA_RESTORER_FLAG, 1},
    {"rt_sigaction siginfo nodefer", 174, SA_SIGINFO | SA_NODEFER, 0},
    {"signal", 48, 0, 0},
};

static long install(const struct Case* c)
{
    const uint32_t handler = (uint32_t)(uintptr_t)((c->flags & SA_SIGINFO) != 0
                                                       ? (void*)infoHandler
                                                       : (void*)plainHandler);
    const uint32_t restorer = (uint32_t)(uintptr_t)((c->flags & SA_SIGINFO) != 0
                                                        ? (void*)rtRestorer
                                                        : (void*)plainRestorer);
    if (c->call == 48)
        return rawCall3(48, SIGUSR1, handler, 0);
    if (c->call == 67) {
        struct OldAction action = {handler, 0, c->flags, c->ownRestorer ? restorer : 0};
        return rawCall3(67, SIGUSR1, (long)(uintptr_t)&action, 0);
    }
    struct RtAction action = {handler, c->flags, c->ownRestorer ? restorer : 0, {0, 0}};
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "0"(174), "b"(SIGUSR1), "c"(&action), "d"(0), "S"(8)
                     : "memory");
    return result;
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    for (unsigned i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const struct Case* c = &kCases[i];
        long installed = install(c);
        calls = 0;
        printf("%s: installed %s", c->name, installed >= 0 ? "yes" : "no");
        if (installed < 0) {
            printf(" (%ld)\n", installed);
            continue;
        }
        for (int round = 0; round < 2; ++round) {
            /* signal() gives a one-shot handler: the second round would end the program. */
            if (round == 1 && c->call == 48)
                break;
            int registersBack = raiseAndCheck();
            printf("; round %d: calls %d signal %d code %d registers %s", round, calls, seenSignal,
                   seenCode, registersBack ? "kept" : "lost");
            if (c->ownRestorer) {
                const void* want = (c->flags & SA_SIGINFO) != 0 ? (void*)rtRestorer
                                                                : (void*)plainRestorer;
                printf(" returns to %s", returnAddress == (uint32_t)(uintptr_t)want
                                             ? "the restorer"
                                             : "elsewhere");
            } else {
                printf(" returns to");
                for (unsigned b = 0; b < 7; ++b)
                    printf(" %02x", returnCode[b]);
            }
        }
        if (c->call == 48) {
            /* The one-shot handler is gone: the default action is back. */
            struct OldAction old;
            rawCall3(67, SIGUSR1, 0, (long)(uintptr_t)&old);
            printf("; afterwards handler %s", old.handler == 0 ? "default" : "kept");
        }
        printf("\n");
    }
    printf("done\n");
    return 0;
}
