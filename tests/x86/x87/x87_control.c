/* The x87 control word: FLDCW in each rounding mode with FRNDINT and FISTP, FNSTCW keeping
 * the precision and mask bits, FNINIT back to nearest, and the stack-top operations. Arguments
 * pick single cases, with the build machine's x87 as the oracle (qemu-i386 keeps no stack fault
 * and leaves the masks): "faults" (a ninth push, a pop of an empty register), "fnclex" (the
 * stack fault cleared), "masks" (FNSTENV masking every exception); "fisttp" and "fxsave" give
 * SIGILL at the instruction, as CPUID announces neither SSE3 nor FXSR. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#define ROUNDS 60

static int printing;

static uint64_t bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, 8);
    return b;
}

static double frndint(unsigned short cw, double a)
{
    double r;
    unsigned short saved;
    __asm__ volatile("fnstcw %2\n\tfldcw %3\n\tfldl %1\n\tfrndint\n\tfstpl %0\n\tfldcw %2"
                     : "=m"(r) : "m"(a), "m"(saved), "m"(cw));
    return r;
}

static int32_t fistp(unsigned short cw, double a)
{
    int32_t r;
    unsigned short saved;
    __asm__ volatile("fnstcw %2\n\tfldcw %3\n\tfldl %1\n\tfistpl %0\n\tfldcw %2"
                     : "=m"(r) : "m"(a), "m"(saved), "m"(cw));
    return r;
}

static double divideThird(unsigned short cw)
{
    double r, one = 1.0, three = 3.0;
    unsigned short saved;
    __asm__ volatile("fnstcw %1\n\tfldcw %4\n\tfldl %2\n\tfdivl %3\n\tfstpl %0\n\tfldcw %1"
                     : "=m"(r), "=m"(saved) : "m"(one), "m"(three), "m"(cw));
    return r;
}

static unsigned short storedControlWord(unsigned short cw)
{
    unsigned short out, saved;
    __asm__ volatile("fnstcw %1\n\tfldcw %2\n\tfnstcw %0\n\tfldcw %1" : "=m"(out), "=m"(saved) : "m"(cw));
    return out;
}

/* FNINIT after setting rounding down: the control word is 0x37F again and -1/3 rounds to
 * nearest. */
static double afterInit(unsigned short *cwOut)
{
    double r, one = -1.0, three = 3.0;
    unsigned short down = 0x077F, cw;
    __asm__ volatile("fldcw %4\n\tfninit\n\tfnstcw %1\n\tfldl %2\n\tfdivl %3\n\tfstpl %0"
                     : "=m"(r), "=m"(cw) : "m"(one), "m"(three), "m"(down));
    *cwOut = cw;
    return r;
}

/* FDECSTP then FINCSTP leave the stack as it was; FFREE ST(1) then pushes into it. */
static double stackTop(void)
{
    double r, a = 5.0, b = 7.0;
    __asm__ volatile("fldl %1\n\tfldl %2\n\tfdecstp\n\tfincstp\n\tfaddp\n\tfstpl %0"
                     : "=m"(r) : "m"(a), "m"(b));
    return r;
}

/* FNSTENV under rounding up, FLDCW to nearest, FLDENV: the control word, the condition codes
 * and the stack come back, and 1/3 rounds up again. Each image word prints its low 16 bits
 * (qemu leaves the upper halves 0, an x87 sets them); the pointer words are not printed. */
static double environmentRoundTrip(uint32_t image[7], unsigned short *cw, unsigned short *sw)
{
    double r, one = 1.0, three = 3.0, a = 1.5;
    unsigned short up = 0x0B7F, nearest = 0x037F;
    __asm__ volatile("fldcw %5\n\tfldl %8\n\tfld1\n\tfcomp %%st(1)\n\tfnstenv %0\n\tfldcw %6\n\t"
                     "fldenv %0\n\tfnstcw %2\n\tfnstsw %3\n\tfstp %%st(0)\n\tfldl %7\n\tfdivl %4\n\t"
                     "fstpl %1\n\tfldcw %6"
                     : "=m"(*(char(*)[28])image), "=m"(r), "=m"(*cw), "=m"(*sw)
                     : "m"(three), "m"(up), "m"(nearest), "m"(one), "m"(a));
    return r;
}

/* FNSAVE of two registers after a compare that sets C0, under rounding down: the image holds
 * the environment and the registers as 80-bit values; after it the x87 is as FNINIT leaves it
 * (control word 0x37F, no condition code, empty stack). FRSTOR brings back both values and
 * the rounding mode: -1/3 rounds down. */
static void saveRestore(unsigned char image[108], unsigned short *cwAfterSave, unsigned short *swAfterSave,
                        double out[3])
{
    double a = 1.0 / 3.0, b = -0.0, minusOne = -1.0, three = 3.0;
    unsigned short down = 0x077F, nearest = 0x037F;
    __asm__ volatile("fldcw %6\n\tfldl %4\n\tfldl %5\n\tfldz\n\tfcomp %%st(2)\n\tfnsave %0\n\t"
                     "fnstcw %1\n\tfnstsw %2\n\tfrstor %0\n\tfstpl %3\n\tfstpl 8+%3\n\t"
                     "fldl %8\n\tfdivl %9\n\tfstpl 16+%3\n\tfldcw %7"
                     : "=m"(*(unsigned char(*)[108])image), "=m"(*cwAfterSave), "=m"(*swAfterSave),
                       "=m"(*(double(*)[3])out)
                     : "m"(a), "m"(b), "m"(down), "m"(nearest), "m"(minusOne), "m"(three));
}

static void showImages(void)
{
    uint32_t env[7];
    unsigned short cw, sw, savedCw, savedSw;
    unsigned char state[108];
    double values[3];
    unsigned i;
    double third = environmentRoundTrip(env, &cw, &sw);
    saveRestore(state, &savedCw, &savedSw, values);
    if (!printing)
        return;
    /* Status words: exception bits 0-5, 7 and 15 are not compared. */
    printf("fnstenv: cw %04x sw %04x tag %04x; after fldenv cw %04x sw %04x third %016llx\n",
           (unsigned)(env[0] & 0xFFFF), (unsigned)(env[1] & 0x7F40), (unsigned)(env[2] & 0xFFFF), cw,
           sw & 0x7F40, (unsigned long long)bits(third));
    printf("fnsave: cw %02x%02x sw %04x tag %02x%02x; after it cw %04x sw %04x; st",
           state[1], state[0], (unsigned)((state[5] << 8 | state[4]) & 0x7F40), state[9], state[8],
           savedCw, savedSw & 0x7F40);
    for (i = 0; i < 10; ++i)
        printf("%02x", state[37 - i]);
    printf(" ");
    for (i = 0; i < 10; ++i)
        printf("%02x", state[47 - i]);
    printf("; frstor %016llx %016llx third %016llx\n", (unsigned long long)bits(values[0]),
           (unsigned long long)bits(values[1]), (unsigned long long)bits(values[2]));
}

/* The status word after a ninth push (stack fault, C1 set: overflow, TOP 7) and the indefinite
 * it leaves in ST(0); then after a pop of an empty register (stack fault, C1 clear, TOP 1) and
 * the indefinite it stores. C0, C2, C3 and the exception bits are undefined or not kept. */
static void stackFaults(unsigned short sw[2], uint64_t stored[2])
{
    __asm__ volatile("fninit\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
                     "fldz\n\tfnstsw %0\n\tfstpl %2\n\tfninit\n\tfstpl %3\n\tfnstsw %1\n\tfninit"
                     : "=m"(sw[0]), "=m"(sw[1]), "=m"(stored[0]), "=m"(stored[1])
                     :
                     : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
}

static const unsigned short modes[] = {0x037F, 0x077F, 0x0B7F, 0x0F7F}; // RC 0-3, 64-bit precision
static const double values[] = {2.5, 3.5, -2.5, -0.3, 0.3, -0.0, 1e20, 4503599627370497.0, 1.0 / 0.0};

static void runCases(void)
{
    unsigned m, i;
    for (m = 0; m < 4; ++m) {
        if (printing)
            printf("cw %04x: stored %04x third %016llx\n", modes[m], storedControlWord(modes[m]),
                   (unsigned long long)bits(divideThird(modes[m])));
        for (i = 0; i < sizeof values / sizeof values[0]; ++i) {
            double r = frndint(modes[m], values[i]);
            int32_t n = fistp(modes[m], values[i]);
            if (printing)
                printf("  %016llx frndint %016llx fistp %08x\n", (unsigned long long)bits(values[i]),
                       (unsigned long long)bits(r), (unsigned)n);
        }
    }
    unsigned short cw;
    showImages();
    double third = afterInit(&cw);
    double sum = stackTop();
    if (printing)
        printf("fninit: cw %04x third %016llx; stack %g\n", cw, (unsigned long long)bits(third), sum);
}

/* FFREE and FFREEP clear C1, which the ninth push set, and leave TOP (FFREEP pops). */
static void freeAfterOverflow(unsigned short sw[2])
{
    __asm__ volatile("fninit\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
                     "fldz\n\tffree %%st(3)\n\tfnstsw %0\n\tfninit\n\t"
                     "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
                     "fldz\n\t.byte 0xdf, 0xc3\n\tfnstsw %1\n\tfninit" /* ffreep %st(3) */
                     : "=m"(sw[0]), "=m"(sw[1])
                     :
                     : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
}

static void showStackFaults(void)
{
    unsigned short sw[2], freed[2];
    uint64_t stored[2];
    stackFaults(sw, stored);
    printf("ninth push: sw %04x st0 %016llx; empty pop: sw %04x stored %016llx\n", sw[0] & 0x3A40,
           (unsigned long long)stored[0], sw[1] & 0x3A40, (unsigned long long)stored[1]);
    freeAfterOverflow(freed);
    printf("after it ffree: sw %04x; ffreep: sw %04x\n", freed[0] & 0x3A40, freed[1] & 0x3A40);
}

/* A ninth push sets the stack fault; FNCLEX clears it (and the exception flags) and leaves the
 * condition codes and TOP. */
static void clearExceptions(void)
{
    unsigned short before, after;
    __asm__ volatile("fninit\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
                     "fldz\n\tfnstsw %0\n\tfnclex\n\tfnstsw %1\n\tfninit"
                     : "=m"(before), "=m"(after)
                     :
                     : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)");
    printf("fnclex: sw before %04x after %04x\n", before & 0x3A40, after & 0x3A40);
}

/* FNSTENV masks every exception once the image is written (qemu-i386 leaves the control word);
 * FLDENV of the image brings the stored word back, and FNSAVE leaves 0x037F. */
static void environmentMasks(void)
{
    unsigned short unmasked = 0x0372, afterStore, afterLoad, afterSave;
    uint32_t env[7];
    unsigned char image[108];
    __asm__ volatile("fninit\n\tfldcw %4\n\tfnstenv %0\n\tfnstcw %2\n\tfldenv %0\n\tfnstcw %3\n\t"
                     "fnsave %1\n\tfninit"
                     : "=m"(*(char(*)[28])env), "=m"(*(char(*)[108])image), "=m"(afterStore), "=m"(afterLoad)
                     : "m"(unmasked));
    __asm__ volatile("fldcw %2\n\tfnsave %0\n\tfnstcw %1\n\tfninit"
                     : "=m"(*(char(*)[108])image), "=m"(afterSave)
                     : "m"(unmasked));
    printf("fnstenv: image cw %04x after it %04x after fldenv %04x; after fnsave %04x\n",
           (unsigned)(env[0] & 0xFFFF), afterStore, afterLoad, afterSave);
}

#ifdef __i386__
extern const char fisttp_at[], fxsave_at[];
static const char *current;

static void reportIllegal(int signo, siginfo_t *info, void *context)
{
    const ucontext_t *uc = context;
    unsigned long at = (unsigned long)current;
    char line[120];
    int n = snprintf(line, sizeof line, "signal %d code %d addr instruction%+ld eip instruction%+ld\n",
                     signo, info->si_code, (long)((unsigned long)info->si_addr - at),
                     (long)((unsigned long)uc->uc_mcontext.gregs[REG_EIP] - at));
    write(1, line, (size_t)n);
    _exit(0);
}

static int runIllegal(const char *which)
{
    static unsigned char area[512 + 16];
    int32_t n;
    double one = 1.0;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = reportIllegal;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGILL, &sa, 0);
    if (!strcmp(which, "fisttp")) {
        current = fisttp_at;
        __asm__ volatile("fldl %1\n\tfisttp_at: fisttpl %0" : "=m"(n) : "m"(one));
    } else {
        current = fxsave_at;
        __asm__ volatile("fxsave_at: fxsave %0" : "=m"(*(char(*)[512])((uintptr_t)(area + 15) & ~(uintptr_t)15)));
    }
    printf("%s came back\n", which);
    return 1;
}
#endif

int main(int argc, char **argv)
{
    int round;
    if (argc > 1 && !strcmp(argv[1], "fnclex")) {
        clearExceptions();
        return 0;
    }
    if (argc > 1 && !strcmp(argv[1], "faults")) {
        showStackFaults();
        return 0;
    }
    if (argc > 1 && !strcmp(argv[1], "masks")) {
        environmentMasks();
        return 0;
    }
#ifdef __i386__
    if (argc > 1)
        return runIllegal(argv[1]);
#endif
    for (round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
