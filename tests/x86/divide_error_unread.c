/* A divide error raised by an instruction whose results nothing reads: AAM with a base of 0
 * (AH and AL written over right after), and DIV and IDIV of every width by 0 and with a
 * quotient that does not fit, results written over right after. Each raises SIGFPE with
 * FPE_INTDIV at the instruction, cold and once translated. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>

static sigjmp_buf back;
static volatile int code;

static void handler(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    code = info->si_code;
    siglongjmp(back, 1);
}


static void run(int k)
{
    switch (k) {
    case 0:
        __asm__ volatile("mov $0x1234, %%eax\n\taam $0\n\tmov $1, %%eax" ::: "eax", "cc");
        break;
    case 1:
        __asm__ volatile("mov $0x1234, %%eax\n\taam $0\n\tmov $1, %%ah" ::: "eax", "cc");
        break;
    case 2:
        __asm__ volatile("mov $0x77, %%eax\n\txor %%ecx, %%ecx\n\tdivb %%cl\n\tmov $1, %%eax" ::: "eax", "ecx", "cc");
        break;
    case 3:
        __asm__ volatile("mov $0xff80, %%eax\n\tmov $-1, %%cl\n\tidivb %%cl\n\tmov $1, %%eax" ::: "eax", "ecx", "cc");
        break;
    case 4:
        __asm__ volatile("mov $0x8000, %%eax\n\tmov $0xffff, %%edx\n\tmov $-1, %%ecx\n\tidivw %%cx\n\txor %%eax, %%eax\n\txor %%edx, %%edx"
                         ::: "eax", "ecx", "edx", "cc");
        break;
    case 5:
        __asm__ volatile("mov $5, %%eax\n\tmov $7, %%edx\n\tmov $7, %%ecx\n\tdivl %%ecx\n\txor %%eax, %%eax\n\txor %%edx, %%edx"
                         ::: "eax", "ecx", "edx", "cc");
        break;
    case 6:
        __asm__ volatile("mov $5, %%eax\n\txor %%edx, %%edx\n\txor %%ecx, %%ecx\n\tdivl %%ecx\n\txor %%eax, %%eax\n\txor %%edx, %%edx"
                         ::: "eax", "ecx", "edx", "cc");
        break;
    default:
        __asm__ volatile("mov $0x80000000, %%eax\n\tcltd\n\tmov $-1, %%ecx\n\tidivl %%ecx\n\txor %%eax, %%eax\n\txor %%edx, %%edx"
                         ::: "eax", "ecx", "edx", "cc");
        break;
    }
}

int main(void)
{
    static const char* const names[] = {"aam 0, AX written over", "aam 0, AH written over",
                                        "div r8 by 0",            "idiv r8 -128 / -1",
                                        "idiv r16 -32768 / -1",   "div r32 quotient too large",
                                        "div r32 by 0, EDX 0",    "idiv r32 INT_MIN / -1 after cdq"};
    struct sigaction action = {0};
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, 0);
    for (int k = 0; k < 8; k++) {
        int faults = 0, firstCode = 0;
        for (int round = 0; round < 40; round++) {
            code = 0;
            if (sigsetjmp(back, 1) == 0) {
                run(k);
                continue;
            }
            if (!faults++)
                firstCode = code;
        }
        printf("%-32s faults %2d/40, code %d\n", names[k], faults, firstCode);
    }
    return 0;
}
