/* x87 exceptions the control word unmasks: the faulting instruction only flags its exception
 * (ES and B set in the status word), and the next waiting x87 instruction (any but FNINIT,
 * FNCLEX, FNSTCW, FNSTSW, FNSTENV and FNSAVE; FWAIT too) raises SIGFPE before it runs, with
 * the si_code of the first unmasked flag (invalid, zero divide, overflow, underflow or
 * denormal, precision) and si_addr at that waiting instruction. The handler sees the flags in
 * the frame's x87 image and clears them there, so the waiting instruction runs again after it
 * returns; or it leaves by siglongjmp. Each row unmasks one exception by FLDCW, FLDENV,
 * FRSTOR or feenableexcept. The rows of "extended" need the x87's own exponent range (overflow,
 * underflow) or its denormal loads. Without a handler, or with SIGFPE blocked or ignored, the
 * process dies by SIGFPE. With "hot" every row runs many times before the run it prints. */
#define _GNU_SOURCE
#include <fenv.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

enum { IM = 0x01, DM = 0x02, ZM = 0x04, OM = 0x08, UM = 0x10, PM = 0x20 };

static double three = 3.0, huge = 1e20, qnan = __builtin_nan(""), den = 4.9e-324;
static float snan = __builtin_nansf("");
static int scaleUp = 10000, scaleDown = -10000, integerSink;
static double doubleSink;
static unsigned short unmaskedCw, maskedCw = 0x37F, statusAfter, statusBetween;
static unsigned char image[108];
static uintptr_t faultAt, waitAt;

static volatile int hits, code, leaveByJump;
static volatile uintptr_t signalAddress;
static volatile unsigned handlerStatus;
static sigjmp_buf jump;

static void handler(int sig, siginfo_t *info, void *context)
{
    ucontext_t *uc = context;
    (void)sig;
    hits++;
    code = info->si_code;
    signalAddress = (uintptr_t)info->si_addr;
#ifdef __x86_64__
    handlerStatus = uc->uc_mcontext.fpregs->swd;
    uc->uc_mcontext.fpregs->swd &= ~0x80FFu;
#else
    handlerStatus = uc->uc_mcontext.fpregs->sw;
    uc->uc_mcontext.fpregs->sw &= ~0x80FFul;
#endif
    if (leaveByJump)
        siglongjmp(jump, 1);
}

/* Labels 1 (the faulting instruction) and 2 (the waiting one) are found from the address
 * that a call pushes, so that the program may be position-independent. */
#define ROW(fn, pre, ops, fault, between, wait)                                                   \
    static void fn(void)                                                                          \
    {                                                                                             \
        uintptr_t base, tmp;                                                                      \
        __asm__ volatile("call 9f\n9: pop %[base]\n"                                              \
                         "lea (1f-9b)(%[base]), %[tmp]\n mov %[tmp], %[f]\n"                      \
                         "lea (2f-9b)(%[base]), %[tmp]\n mov %[tmp], %[w]\n"                      \
                         "fninit\n" pre "\nfldcw %[cw]\n" ops "\n"                                \
                         "1: " fault "\n" between "\n"                                            \
                         "2: " wait "\n"                                                          \
                         "fnstsw %[after]\n fninit\n fldcw %[masked]\n"                           \
                         : [f] "=m"(faultAt), [w] "=m"(waitAt), [base] "=&r"(base),               \
                           [tmp] "=&r"(tmp), [after] "=m"(statusAfter), [mid] "=m"(statusBetween), \
                           [isink] "=m"(integerSink), [dsink] "=m"(doubleSink)                     \
                         : [cw] "m"(unmaskedCw), [masked] "m"(maskedCw), [three] "m"(three),      \
                           [huge] "m"(huge), [qnan] "m"(qnan), [snan] "m"(snan), [den] "m"(den),  \
                           [up] "m"(scaleUp), [down] "m"(scaleDown), [image] "m"(image)           \
                         : "ax", "memory");                                                       \
    }

ROW(divideByZero, "", "fldz; fld1", "fdiv %%st(1), %%st", "", "fwait")
ROW(zeroByZero, "", "fldz; fldz", "fdiv %%st(1), %%st", "", "fwait")
ROW(squareRootOfMinusOne, "", "fld1; fchs", "fsqrt", "", "fwait")
ROW(precision, "", "fld1", "fdivl %[three]", "", "fwait")
ROW(stackUnderflow, "", "", "fstp %%st(0)", "", "fwait")
ROW(stackOverflow, "", "fld1; fld1; fld1; fld1; fld1; fld1; fld1; fld1", "fld1", "", "fwait")
ROW(integerStoreTooBig, "", "fldl %[huge]", "fistpl %[isink]", "", "fwait")
ROW(signallingOperand, "", "fld1", "fadds %[snan]", "", "fwait")
ROW(orderedCompareOfNaN, "", "fld1", "fcoml %[qnan]", "", "fwait")
ROW(nextIsArithmetic, "", "fldz; fld1", "fdiv %%st(1), %%st", "", "fadd %%st(0), %%st")
ROW(nextIsExchange, "", "fldz; fld1", "fdiv %%st(1), %%st", "", "fxch")
ROW(nextIsStore, "", "fldz; fld1", "fdiv %%st(1), %%st", "", "fstl %[dsink]")
ROW(nextIsFree, "", "fldz; fld1", "fdiv %%st(1), %%st", "", "ffree %%st(5)")
ROW(integerInstructionsBetween, "", "fldz; fld1", "fdiv %%st(1), %%st",
    "mov %[tmp], %[base]; add $1, %[base]", "fwait")
ROW(noWaitFormsBetween, "", "fldz; fld1", "fdiv %%st(1), %%st",
    "fnstsw %[mid]; fnstcw %[mid]; fnstsw %%ax", "fwait")
ROW(flagRaisedMaskedThenUnmasked, "fld1; fdivl %[three]", "", "fld1", "", "fwait")
ROW(controlWordLoadChecksOldMasks, "", "fldz; fld1", "fdiv %%st(1), %%st",
    "fnstenv %[image]; fldcw %[cw]", "fwait")
ROW(clearedByFnclex, "", "fldz; fld1", "fdiv %%st(1), %%st", "fnclex", "fwait")
ROW(clearedByFninit, "", "fldz; fld1", "fdiv %%st(1), %%st", "fninit", "fwait")
ROW(unmaskedByFldenv, "", "", "fldenv %[image]", "", "fwait")
ROW(unmaskedByFrstor, "", "", "frstor %[image]", "", "fwait")
ROW(overflow, "", "fildl %[up]; fld1; fdivl %[three]; fscale; fstp %%st(1); fnclex; fld %%st(0)",
    "fmulp", "", "fwait")
ROW(underflow, "", "fildl %[down]; fld1; fdivl %[three]; fscale; fstp %%st(1); fnclex; fld %%st(0)",
    "fmulp", "", "fwait")
ROW(denormalLoad, "", "", "fldl %[den]", "", "fwait")
ROW(denormalOperand, "", "fld1", "fmull %[den]", "", "fwait")

/* An image whose control word unmasks precision and whose status word holds its flag. */
static void environmentImage(int save)
{
    __asm__ volatile("fninit; fld1; fdivl %[three]" : : [three] "m"(three));
    if (save)
        __asm__ volatile("fnsave %0" : "=m"(image));
    else
        __asm__ volatile("fnstenv %0; fninit" : "=m"(image));
    image[0] &= (unsigned char)~PM;
}

static void viaFldenv(void)
{
    environmentImage(0);
    unmaskedByFldenv();
}

static void viaFrstor(void)
{
    environmentImage(1);
    unmaskedByFrstor();
}

struct Row {
    const char *name;
    unsigned unmask;
    void (*run)(void);
    int extended;
};

static const struct Row rows[] = {
    {"divide by zero", ZM, divideByZero, 0},
    {"0/0", IM, zeroByZero, 0},
    {"sqrt(-1)", IM, squareRootOfMinusOne, 0},
    {"precision", PM, precision, 0},
    {"stack underflow", IM, stackUnderflow, 0},
    {"stack overflow", IM, stackOverflow, 0},
    {"fistp too big", IM, integerStoreTooBig, 0},
    {"signalling operand", IM, signallingOperand, 0},
    {"fcom of NaN", IM, orderedCompareOfNaN, 0},
    {"next is arithmetic", ZM, nextIsArithmetic, 0},
    {"next is fxch", ZM, nextIsExchange, 0},
    {"next is fst", ZM, nextIsStore, 0},
    {"next is ffree", ZM, nextIsFree, 0},
    {"integer code between", ZM, integerInstructionsBetween, 0},
    {"no-wait forms between", ZM, noWaitFormsBetween, 0},
    {"flag then fldcw", PM, flagRaisedMaskedThenUnmasked, 0},
    {"fnstenv then fldcw", ZM, controlWordLoadChecksOldMasks, 0},
    {"fnclex before", ZM, clearedByFnclex, 0},
    {"fninit before", ZM, clearedByFninit, 0},
    {"fldenv", 0, viaFldenv, 0},
    {"frstor", 0, viaFrstor, 0},
    {"overflow", OM, overflow, 1},
    {"underflow", UM, underflow, 1},
    {"denormal load", DM, denormalLoad, 1},
    {"denormal operand", DM, denormalOperand, 1},
};

static const char *codeName(int c)
{
    switch (c) {
    case FPE_FLTDIV: return "FPE_FLTDIV";
    case FPE_FLTOVF: return "FPE_FLTOVF";
    case FPE_FLTUND: return "FPE_FLTUND";
    case FPE_FLTRES: return "FPE_FLTRES";
    case FPE_FLTINV: return "FPE_FLTINV";
    default: return "other";
    }
}

static int printing = 1;

static void runRow(const struct Row *row, int byJump)
{
    hits = code = 0;
    signalAddress = 0;
    handlerStatus = 0;
    statusAfter = 0xFFFF;
    leaveByJump = byJump;
    unmaskedCw = (unsigned short)(0x37F & ~row->unmask);
    if (byJump && sigsetjmp(jump, 1)) {
        __asm__ volatile("fninit; fldcw %0" : : "m"(maskedCw));
    } else {
        row->run();
    }
    if (!printing)
        return;
    if (hits == 0) {
        printf("%-24s no signal after %04x\n", row->name, statusAfter & 0x80FF);
        return;
    }
    const char *at = signalAddress == waitAt ? "waiting" : signalAddress == faultAt ? "faulting" : "other";
    printf("%-24s %s %d %-10s at %-8s flags %04x", row->name, byJump ? "jump" : "return", hits,
           codeName(code), at, handlerStatus & 0x80FF);
    if (byJump)
        printf("\n");
    else
        printf(" after %04x\n", statusAfter & 0x80FF);
}

/* The divide of the first row in a child whose SIGFPE is at its default, blocked or ignored. */
static void dies(const char *how)
{
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        signal(SIGFPE, SIG_DFL);
        if (strcmp(how, "blocked") == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGFPE);
            sigprocmask(SIG_BLOCK, &set, NULL);
        } else if (strcmp(how, "ignored") == 0) {
            signal(SIGFPE, SIG_IGN);
        }
        unmaskedCw = 0x37F & ~ZM;
        divideByZero();
        printf("%s: the child went on\n", how);
        fflush(stdout);
        _exit(0);
    }
    int status;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        printf("SIGFPE %-8s child killed by signal %d\n", how, WTERMSIG(status));
    else
        printf("SIGFPE %-8s child exited %d\n", how, WEXITSTATUS(status));
}

int main(int argc, char **argv)
{
    const int extended = argc > 1 && strcmp(argv[1], "extended") == 0;
    /* "hot": each row runs silently first, until its blocks are translated and grouped. */
    const int warmRuns = argc > 1 && strcmp(argv[1], "hot") == 0 ? 300 : 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &action, NULL);
    for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        if (rows[i].extended != extended)
            continue;
        printing = 0;
        for (int k = 0; k < warmRuns; k++) {
            runRow(&rows[i], 0);
            runRow(&rows[i], 1);
        }
        printing = 1;
        runRow(&rows[i], 0);
        runRow(&rows[i], 1);
    }
    if (extended)
        return 0;
    /* glibc's own unmasking (FLDCW underneath). */
    feenableexcept(FE_DIVBYZERO);
    {
        unsigned short cw;
        __asm__ volatile("fnstcw %0" : "=m"(cw));
        unmaskedCw = cw;
    }
    hits = 0;
    leaveByJump = 1;
    if (sigsetjmp(jump, 1) == 0)
        divideByZero();
    printf("feenableexcept          %d %s\n", hits, codeName(code));
    fedisableexcept(FE_ALL_EXCEPT);
    dies("default");
    dies("blocked");
    dies("ignored");
    return 0;
}
