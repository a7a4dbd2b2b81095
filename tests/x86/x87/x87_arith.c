/* x87 arithmetic forms run as inline assembly on values exact in double precision; each case
 * prints its operands and result as hex. The cases run in round 0 and again in a later round,
 * when their blocks are hot enough to be translated. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs single x87 instructions on fixed inputs and prints raw bit patterns, so two runs can be
   compared text against text. Small wrappers, many stamped out by macros, load their operands,
   execute one form and store the result; each asm statement pops everything it pushed, so the next
   one starts from the same stack depth. main calls runCases once per round, runCases walks the
   tables and hands each result to a show function, and the shared printing flag decides whether
   that function writes a line. */
#define ROUNDS 60

/* Set by main before each runCases call. It silences only the output: the instructions still
   execute in the quiet rounds, which is what makes their blocks hot. */
static int printing;

/* Prints bit patterns rather than decimal values, so results that compare equal or print alike
   stay distinct: 0.0 gives 0000000000000000 and -0.0 gives 8000000000000000. */
static void show(const char *name, double a, double b, double r)
{
    uint64_t x, y, z;
    if (!printing)
        return;
    /* Copying the bytes avoids both a value conversion and an aliasing violation; a cast to
       uint64_t would turn 0.25 into 0. */
    memcpy(&x, &a, 8);
    memcpy(&y, &b, 8);
    memcpy(&z, &r, 8);
    printf("%-10s %016llx %016llx -> %016llx\n", name, (unsigned long long)x, (unsigned long long)y,
           (unsigned long long)z);
}

/* Negative values print in two's complement, so -3 appears as fffffffffffffffd. */
static void showInt64(const char *name, int64_t a, int64_t r)
{
    if (printing)
        printf("%-13s %016llx -> %016llx\n", name, (unsigned long long)a, (unsigned long long)r);
}

/* A 32-bit result reaches r sign-extended, so INT32_MIN prints as ffffffff80000000. */
static void showInt(const char *name, double a, long long r)
{
    uint64_t x;
    if (!printing)
        return;
    memcpy(&x, &a, 8);
    printf("%-10s %016llx -> %016llx\n", name, (unsigned long long)x, (unsigned long long)r);
}

/* ST(0) = a, ST(1) = b before each register form. */
#define REG_FORM(name, insn)                                                                      \
    static double name(double a, double b)                                                        \
    {                                                                                             \
        double r;                                                                                 \
        __asm__ volatile("fldl %2\n\tfldl %1\n\t" insn "\n\tfstpl %0\n\tfstp %%st(0)"             \
                         : "=m"(r) : "m"(a), "m"(b));                                             \
        return r;                                                                                 \
    }
/* The popping forms leave one value. */
#define POP_FORM(name, insn)                                                                      \
    static double name(double a, double b)                                                        \
    {                                                                                             \
        double r;                                                                                 \
        __asm__ volatile("fldl %2\n\tfldl %1\n\t" insn "\n\tfstpl %0" : "=m"(r) : "m"(a), "m"(b)); \
        return r;                                                                                 \
    }
/* ST(0) = a op memory b. */
#define MEM_FORM(name, insn, type)                                                                \
    static double name(double a, type b)                                                          \
    {                                                                                             \
        double r;                                                                                 \
        __asm__ volatile("fldl %1\n\t" insn " %2\n\tfstpl %0" : "=m"(r) : "m"(a), "m"(b));         \
        return r;                                                                                 \
    }

/* With a = 7 and b = 2, fsub gives 7 - 2 = 5, fsubr gives 2 - 7 = -5 and fdiv gives 3.5. When the
   destination is not ST(0), AT&T syntax swaps the meaning of fsub and fsubr, and of fdiv and
   fdivr, so fsub_st1_st0 also gives 5. Opcode bytes in the popping forms below avoid depending on
   that swap. */
REG_FORM(fadd_st0_st1, "fadd %%st(1), %%st")
REG_FORM(fsub_st0_st1, "fsub %%st(1), %%st")
REG_FORM(fsubr_st0_st1, "fsubr %%st(1), %%st")
REG_FORM(fmul_st0_st1, "fmul %%st(1), %%st")
REG_FORM(fdiv_st0_st1, "fdiv %%st(1), %%st")
REG_FORM(fdivr_st0_st1, "fdivr %%st(1), %%st")
/* Results into ST(1), read back after exchanging. */
REG_FORM(fsub_st1_st0, "fsub %%st, %%st(1)\n\tfxch %%st(1)")
REG_FORM(fdiv_st1_st0, "fdiv %%st, %%st(1)\n\tfxch %%st(1)")
REG_FORM(fsubr_st1_st0, "fsubr %%st, %%st(1)\n\tfxch %%st(1)")
POP_FORM(faddp, "faddp")
POP_FORM(fsubp, ".byte 0xde, 0xe9")  /* DE E8+1: ST(1) := ST(1) - ST(0), pop */
POP_FORM(fsubrp, ".byte 0xde, 0xe1") /* DE E0+1: ST(1) := ST(0) - ST(1), pop */
POP_FORM(fmulp, "fmulp")
POP_FORM(fdivp, ".byte 0xde, 0xf9")
POP_FORM(fdivrp, ".byte 0xde, 0xf1")
POP_FORM(fstp_st1, "fstp %%st(1)")
MEM_FORM(fadd_m64, "faddl", double)
MEM_FORM(fsubr_m64, "fsubrl", double)
MEM_FORM(fmul_m32, "fmuls", float)
MEM_FORM(fdiv_m32, "fdivs", float)
MEM_FORM(fiadd_m32, "fiaddl", int32_t)
MEM_FORM(fisub_m16, "fisubs", int16_t)
MEM_FORM(fidivr_m32, "fidivrl", int32_t)

#define ONE_OP(name, insn)                                                                        \
    static double name(double a)                                                                  \
    {                                                                                             \
        double r;                                                                                 \
        __asm__ volatile("fldl %1\n\t" insn "\n\tfstpl %0" : "=m"(r) : "m"(a));                   \
        return r;                                                                                 \
    }
ONE_OP(fchs_, "fchs")
ONE_OP(fabs_, "fabs")
ONE_OP(fsqrt_, "fsqrt")

#define CONSTANT(name, insn)                                                                      \
    static double name(void)                                                                      \
    {                                                                                             \
        double r;                                                                                 \
        __asm__ volatile(insn "\n\tfstpl %0" : "=m"(r));                                          \
        return r;                                                                                 \
    }
CONSTANT(fld1_, "fld1")
CONSTANT(fldz_, "fldz")
CONSTANT(fldpi_, "fldpi")
CONSTANT(fldl2e_, "fldl2e")
CONSTANT(fldl2t_, "fldl2t")
CONSTANT(fldln2_, "fldln2")
CONSTANT(fldlg2_, "fldlg2")

static double fild16(int16_t v) { double r; __asm__ volatile("filds %1\n\tfstpl %0" : "=m"(r) : "m"(v)); return r; }
static double fild32(int32_t v) { double r; __asm__ volatile("fildl %1\n\tfstpl %0" : "=m"(r) : "m"(v)); return r; }
/* FILD holds any 64-bit integer exactly in the 80-bit register; the rounding happens in FSTP m64.
   INT64_MAX therefore comes back as 2^63. */
static double fild64(int64_t v) { double r; __asm__ volatile("fildll %1\n\tfstpl %0" : "=m"(r) : "m"(v)); return r; }
/* Rounds by the current control word. Under the default, nearest with ties to even, 2.5 becomes 2
   and 3.5 becomes 4. */
static int32_t fistp32(double a) { int32_t r; __asm__ volatile("fldl %1\n\tfistpl %0" : "=m"(r) : "m"(a)); return r; }
/* FIST stores without popping, so the extra FSTP must drop the value. Without it each call would
   leak a register, and the eight-entry stack would overflow within one pass over toInt. */
static int32_t fist32(double a)
{
    int32_t r;
    __asm__ volatile("fldl %1\n\tfistl %0\n\tfstp %%st(0)" : "=m"(r) : "m"(a));
    return r;
}
/* FISTP m64 gives back the exact integer FILD m64 loaded, also above 2^53, but not once another
 * value has replaced it: a result of FSIN, a double loaded into the same register, FCMOV. */
static int64_t fistp64(int64_t v)
{
    int64_t r;
    __asm__ volatile("fildll %1\n\tfistpll %0" : "=m"(r) : "m"(v));
    return r;
}
/* FSIN overwrites the loaded integer in ST(0), so the store must round the sine: 3 gives 0.141,
   stored as 0, and 100 gives about -0.506, stored as -1. */
static int64_t fistp64AfterSine(int64_t v)
{
    int64_t r;
    __asm__ volatile("fildll %1\n\tfsin\n\tfistpll %0" : "=m"(r) : "m"(v));
    return r;
}
/* The first FISTP pops v, so the following FLD lands in the same physical register. The second
   store must then yield d, with nothing left over from v. */
static int64_t fistp64OfDoubleAfterInteger(int64_t v, double d)
{
    int64_t r[2];
    /* The output operand is cast to the whole array so the compiler knows both elements are
       written; 8+%0 addresses r[1]. */
    __asm__ volatile("fildll %1\n\tfistpll %0\n\tfldl %2\n\tfistpll 8+%0"
                     : "=m"(*(int64_t(*)[2])r) : "m"(v), "m"(d));
    return r[1];
}
/* d is pushed first, leaving v in ST(0) and d in ST(1). STC sets the carry, so FCMOVB always moves
   d over v, and the store gives d. The last FSTP drops the remaining copy of d. */
static int64_t fistp64AfterFcmov(int64_t v, double d)
{
    int64_t r;
    __asm__ volatile("fldl %2\n\tfildll %1\n\tstc\n\tfcmovb %%st(1), %%st\n\tfistpll %0\n\tfstp %%st(0)"
                     : "=m"(r) : "m"(v), "m"(d) : "cc");
    return r;
}
/* The store rounds to single precision, so 1e300 overflows to infinity. Widening the result for
   show is exact. */
static float fstp32(double a) { float r; __asm__ volatile("fldl %1\n\tfstps %0" : "=m"(r) : "m"(a)); return r; }

typedef double (*Binary)(double, double);
/* Holds only forms taking two doubles. Those with a float or integer memory operand have other
   signatures and are called by name in runCases. */
static const struct { const char *name; Binary f; } binaries[] = {
    {"fadd", fadd_st0_st1}, {"fsub", fsub_st0_st1}, {"fsubr", fsubr_st0_st1}, {"fmul", fmul_st0_st1},
    {"fdiv", fdiv_st0_st1}, {"fdivr", fdivr_st0_st1}, {"fsub1", fsub_st1_st0}, {"fdiv1", fdiv_st1_st0},
    {"fsubr1", fsubr_st1_st0}, {"faddp", faddp}, {"fsubp", fsubp}, {"fsubrp", fsubrp},
    {"fmulp", fmulp}, {"fdivp", fdivp}, {"fdivrp", fdivrp}, {"fstp1", fstp_st1}, {"fadd64", fadd_m64},
    {"fsubr64", fsubr_m64},
};
/* The pairs reach edge cases as well as plain values. 1e300 / 1e-300 fits the 80-bit register but
   becomes infinity when stored as a double, 0.0 / -0.0 is invalid and gives a NaN, and 3.0 / 0.0
   gives infinity. */
static const double pairs[][2] = {
    {7.0, 2.0}, {-1.5, 0.25}, {1e300, 1e-300}, {0.0, -0.0}, {3.0, 0.0}, {-0.0, 5.0}, {1.0 / 0.0, 2.0},
};

/* Uses the same inputs in the same order every round, so the lines of the two printed rounds can
   be compared directly. */
static void runCases(void)
{
    unsigned i, j;
    for (i = 0; i < sizeof binaries / sizeof binaries[0]; ++i)
        for (j = 0; j < sizeof pairs / sizeof pairs[0]; ++j)
            show(binaries[i].name, pairs[j][0], pairs[j][1], binaries[i].f(pairs[j][0], pairs[j][1]));
    for (j = 0; j < sizeof pairs / sizeof pairs[0]; ++j) {
        double a = pairs[j][0];
        /* The second operand is passed to show as a double equal to the narrower one used by the
           instruction, so the printed operands match. */
        show("fmul32", a, 0.5, fmul_m32(a, 0.5f));
        show("fdiv32", a, 4.0, fdiv_m32(a, 4.0f));
        show("fiadd32", a, -3.0, fiadd_m32(a, -3));
        show("fisub16", a, 300.0, fisub_m16(a, 300));
        /* The reversed form divides the integer by ST(0): 10 / a, giving infinities of opposite
           sign for a = 0.0 and a = -0.0. */
        show("fidivr32", a, 10.0, fidivr_m32(a, 10));
        /* One-operand forms pass 0 as the second operand, which only fills the column. */
        show("fchs", a, 0, fchs_(a));
        show("fabs", a, 0, fabs_(a));
        show("fstp32", a, 0, fstp32(a));
    }
    show("fsqrt", 2.0, 0, fsqrt_(2.0));
    show("fsqrt", 0.25, 0, fsqrt_(0.25));
    /* The square root of negative zero is negative zero, not a NaN. */
    show("fsqrt", -0.0, 0, fsqrt_(-0.0));
    show("fld1", 0, 0, fld1_());
    show("fldz", 0, 0, fldz_());
    show("fldpi", 0, 0, fldpi_());
    show("fldl2e", 0, 0, fldl2e_());
    show("fldl2t", 0, 0, fldl2t_());
    show("fldln2", 0, 0, fldln2_());
    show("fldlg2", 0, 0, fldlg2_());
    /* The integer loads print zeros for both operands; only the result column carries information. */
    show("fild16", 0, 0, fild16(-32768));
    show("fild32", 0, 0, fild32(-2147483647 - 1));
    /* This is -(2^53 + 1), halfway between two doubles, so the store rounds to even and gives
       -9007199254740992. */
    show("fild64", 0, 0, fild64(-9007199254740993LL));
    show("fild64", 0, 0, fild64(INT64_MAX));
    static const int64_t exact[] = {9007199254740993LL, -9007199254740993LL, INT64_MAX, 3};
    for (j = 0; j < sizeof exact / sizeof exact[0]; ++j) {
        showInt64("fistp64", exact[j], fistp64(exact[j]));
        /* Whatever integer came first, the result must be 2^53, printed as 0020000000000000. An
           input of 3 makes a stale integer obvious, while 2^53 + 1 differs only in the last bit. */
        showInt64("fistp64 fld", exact[j], fistp64OfDoubleAfterInteger(exact[j], 9007199254740992.0));
        showInt64("fistp64 fcmov", exact[j], fistp64AfterFcmov(exact[j], 9007199254740992.0));
    }
    /* Sines well inside the range and far from a rounding boundary. */
    static const int64_t angles[] = {3, -3, 100};
    for (j = 0; j < sizeof angles / sizeof angles[0]; ++j)
        showInt64("fistp64 fsin", angles[j], fistp64AfterSine(angles[j]));
    /* Covers ties, a negative fraction that rounds to zero, and both sides of the int32_t range.
       2147483647.0 converts exactly; the three values after it do not fit and store the indefinite
       integer 0x80000000. */
    static const double toInt[] = {2.5, 3.5, -2.5, -0.4, 2147483647.0, 2147483648.0, -2147483649.0, 1e10};
    for (j = 0; j < sizeof toInt / sizeof toInt[0]; ++j) {
        showInt("fistp32", toInt[j], fistp32(toInt[j]));
        showInt("fist32", toInt[j], fist32(toInt[j]));
    }
}

int main(void)
{
    int round;
    /* The bound is inclusive, so the cases run 61 times and rounds 0 and 60 print. */
    for (round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
