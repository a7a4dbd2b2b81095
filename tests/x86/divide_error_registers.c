/* The registers and flags a divide-error handler finds in its frame: those from just before
 * the faulting instruction, set by instructions right before it in the same block (constants,
 * loads and computed values), for each divide form that raises #DE (DIV and IDIV of 8, 16 and
 * 32 bits, by zero and with a quotient that does not fit, register and memory divisors), AAM 0,
 * and a divide followed by writes of the registers it reads. Each case runs many times, so
 * that it is translated; every round must find the same state as the first. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ucontext.h>

static sigjmp_buf back;
static volatile int code;
static greg_t frame[NGREG];
/* Read by the cases: the stack pointer just before the divide, and operands from memory. */
uint32_t savedEsp;
uint32_t zeroWord = 0, seven = 7, base = 0x1000;
uint8_t zeroByte = 0;

static void handler(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    code = info->si_code;
    memcpy(frame, ((ucontext_t*)context)->uc_mcontext.gregs, sizeof frame);
    siglongjmp(back, 1);
}

/* The callee-saved registers are saved around the case and take values of their own; the
 * stack pointer is kept where the divide runs. A divide that raises leaves through the
 * handler, whose siglongjmp restores the caller's registers. */
#define CASE(name, body)                                                                         \
    static void name(void)                                                                       \
    {                                                                                            \
        __asm__ volatile("push %%ebp\n\tpush %%ebx\n\tpush %%esi\n\tpush %%edi\n\t"              \
                         "mov %%esp, savedEsp\n\t"                                               \
                         "mov $0x11111111, %%ebx\n\tmov $0x22222222, %%esi\n\t"                  \
                         "mov $0x33333333, %%edi\n\tmov $0x44444444, %%ebp\n\t" body "\n\t"      \
                         "pop %%edi\n\tpop %%esi\n\tpop %%ebx\n\tpop %%ebp"                      \
                         ::: "eax", "ecx", "edx", "cc", "memory");                               \
    }

CASE(divbZero, "mov $0x77, %%eax\n\tmov $0x55, %%edx\n\txor %%ecx, %%ecx\n\t"
               "cmp $0x80000000, %%edx\n\tdivb %%cl")
CASE(divbLarge, "mov base, %%eax\n\tadd $0x234, %%eax\n\tmov $0x12, %%ecx\n\t"
                "add $1, %%esi\n\tdivb %%cl")
CASE(idivbLarge, "mov $0xffff80, %%eax\n\tmov $-1, %%ecx\n\tmov seven, %%edx\n\t"
                 "sub $8, %%edx\n\tidivb %%cl")
CASE(divbMemory, "mov $0x1234, %%eax\n\tmov $0x99, %%ecx\n\tmov $0xaa, %%edx\n\t"
                 "add $1, %%edi\n\tdivb zeroByte")
CASE(divwZero, "mov $0x77, %%eax\n\tmov $0x55, %%edx\n\txor %%ecx, %%ecx\n\t"
               "mov $0x80, %%bl\n\tadd %%bl, %%bl\n\tdivw %%cx")
CASE(divwLarge, "mov seven, %%edx\n\tmov base, %%eax\n\tmov $3, %%ecx\n\t"
                "cmp %%ecx, %%edx\n\tdivw %%cx")
CASE(idivwLarge, "mov $0x12348000, %%eax\n\tmov $0x5678ffff, %%edx\n\tmov $-1, %%ecx\n\t"
                 "sub %%esi, %%esi\n\tidivw %%cx")
CASE(divlShort, "mov $0x77, %%eax\n\txor %%edx, %%edx\n\tmov zeroWord, %%ecx\n\t"
                "cmp %%ebx, %%ebp\n\tdivl %%ecx")
CASE(idivlShort, "mov base, %%eax\n\tadd $0x55, %%eax\n\tcltd\n\tmov zeroWord, %%ecx\n\t"
                 "neg %%edi\n\tidivl %%ecx")
CASE(idivlLarge, "mov $0x80000000, %%eax\n\tcltd\n\tmov $-1, %%ecx\n\t"
                 "sub $0x70000000, %%ebx\n\tidivl %%ecx")
CASE(divlLarge, "mov seven, %%edx\n\tmov $5, %%eax\n\tmov $7, %%ecx\n\t"
                "sub $0x50, %%ebp\n\tdivl %%ecx")
CASE(aamZero, "mov base, %%eax\n\tadd $0x34, %%eax\n\tmov $0x66, %%edx\n\t"
              "add $0x7f, %%dl\n\taam $0")
CASE(divbThenWrites, "mov $0x77, %%eax\n\tmov $0x55, %%edx\n\txor %%ecx, %%ecx\n\t"
                     "sub $1, %%edx\n\tdivb %%cl\n\tmov $1, %%eax\n\tmov $2, %%ecx\n\t"
                     "mov $3, %%ebx\n\txor %%edx, %%edx")
CASE(divwThenWrites, "mov $0x8000, %%eax\n\tmov $0xffff, %%edx\n\tmov $-1, %%ecx\n\t"
                     "cmp $0x8000, %%eax\n\tidivw %%cx\n\txor %%eax, %%eax\n\txor %%edx, %%edx\n\tmov $4, %%edi")

/* The status flags; each case sets them all right before its divide. */
#define DEFINED_FLAGS 0x8d5u

static const int shown[] = {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESI, REG_EDI, REG_EBP};
static const char* const shownNames[] = {"eax", "ecx", "edx", "ebx", "esi", "edi", "ebp"};

static int snapshot(uint32_t* out)
{
    for (unsigned k = 0; k < sizeof shown / sizeof shown[0]; k++)
        out[k] = (uint32_t)frame[shown[k]];
    out[7] = (uint32_t)frame[REG_ESP] - savedEsp;
    out[8] = (uint32_t)frame[REG_EFL] & DEFINED_FLAGS;
    return code;
}

int main(void)
{
    static const struct {
        const char* name;
        void (*run)(void);
    } cases[] = {
        {"divb by 0", divbZero},          {"divb quotient too large", divbLarge},
        {"idivb -128 / -1", idivbLarge},  {"divb memory by 0", divbMemory},
        {"divw by 0", divwZero},          {"divw quotient too large", divwLarge},
        {"idivw -32768 / -1", idivwLarge}, {"divl by 0, edx 0", divlShort},
        {"idivl by 0 after cdq", idivlShort}, {"idivl INT_MIN / -1", idivlLarge},
        {"divl quotient too large", divlLarge}, {"aam 0", aamZero},
        {"divb by 0, written after", divbThenWrites}, {"idivw, written after", divwThenWrites},
    };
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, 0);
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        uint32_t first[9], now[9];
        int faults = 0, differing = 0, firstCode = 0;
        for (int round = 0; round < 40; round++) {
            code = 0;
            if (sigsetjmp(back, 1) == 0) {
                cases[c].run();
                continue;
            }
            if (!faults++) {
                firstCode = snapshot(first);
            } else {
                int nowCode = snapshot(now);
                differing += nowCode != firstCode || memcmp(now, first, sizeof now) != 0;
            }
        }
        printf("%-26s faults %2d/40 code %d", cases[c].name, faults, firstCode);
        for (unsigned k = 0; k < 7; k++)
            printf(" %s %08x", shownNames[k], first[k]);
        printf(" esp%+d flags %03x, rounds differing %d\n", (int32_t)first[7], first[8], differing);
    }
    return 0;
}
