/* A divide raises the divide error (SIGFPE, FPE_INTDIV) even when nothing reads its quotient or
 * remainder: every width of DIV and IDIV with a zero divisor, the dividend zero as well (a
 * quotient a translator could fold away), in a loop hot enough to be translated. */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static sigjmp_buf back;
static int lastCode;

static void handler(int signo, siginfo_t* info, void* context)
{
    (void)context;
    lastCode = signo == SIGFPE ? info->si_code : -signo;
    siglongjmp(back, 1);
}

#define DIVIDE(name, body)                                                                    \
    static void name(void) { __asm__ volatile(body ::: "eax", "ecx", "edx", "cc"); }

/* The results are overwritten at once: nothing reads them. */
DIVIDE(div8, "xor %%eax, %%eax; xor %%ecx, %%ecx; divb %%cl; xor %%eax, %%eax")
DIVIDE(idiv8, "xor %%eax, %%eax; xor %%ecx, %%ecx; idivb %%cl; xor %%eax, %%eax")
DIVIDE(div16, "xor %%edx, %%edx; xor %%eax, %%eax; xor %%ecx, %%ecx; divw %%cx; xor %%eax, %%eax; xor %%edx, %%edx")
DIVIDE(idiv16, "xor %%edx, %%edx; xor %%eax, %%eax; xor %%ecx, %%ecx; idivw %%cx; xor %%eax, %%eax; xor %%edx, %%edx")
DIVIDE(div32, "xor %%edx, %%edx; xor %%eax, %%eax; xor %%ecx, %%ecx; divl %%ecx; xor %%eax, %%eax; xor %%edx, %%edx")
DIVIDE(idiv32, "xor %%edx, %%edx; xor %%eax, %%eax; xor %%ecx, %%ecx; idivl %%ecx; xor %%eax, %%eax; xor %%edx, %%edx")
DIVIDE(div16Nonzero, "mov $7, %%edx; mov $9, %%eax; xor %%ecx, %%ecx; divw %%cx; xor %%eax, %%eax; xor %%edx, %%edx")

static const struct {
    const char* name;
    void (*run)(void);
} divides[] = {
    {"div8", div8},   {"idiv8", idiv8}, {"div16", div16},
    {"idiv16", idiv16}, {"div32", div32}, {"idiv32", idiv32},
    {"div16 nonzero dividend", div16Nonzero},
};

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, NULL);
    for (unsigned d = 0; d < sizeof divides / sizeof divides[0]; ++d) {
        int faults = 0, code = 0;
        const int rounds = 300;
        for (volatile int round = 0; round < rounds; ++round) {
            lastCode = 0;
            if (sigsetjmp(back, 1) == 0)
                divides[d].run();
            else
                ++faults;
            if (round == 0)
                code = lastCode;
        }
        printf("%s: %d of %d rounds faulted, first with code %d\n", divides[d].name, faults,
               rounds, code);
    }
    return 0;
}
