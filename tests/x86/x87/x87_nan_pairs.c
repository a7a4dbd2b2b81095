/* Two NaNs meeting in one x87 arithmetic operation: the x87 returns the one with the larger
 * significand, the positive one of equal significands, each made quiet first. A NaN from a
 * single in memory that is signalling gives way to the register's. Every operation (FADD, FSUB,
 * FSUBR, FMUL, FDIV, FDIVR) in its register forms (the result in st(0), the popping form), with
 * a double and a single from memory, over a table of NaN pairs: both orders, both signs, quiet
 * and signalling, equal and different significands; and C expressions whose operations form
 * rows (NaNs made in them meeting NaNs from memory). Each result is printed as the letter of the
 * operand it came from (a, b made quiet; i the indefinite) or its bits. FSCALE, FPREM, FPREM1,
 * FPATAN and FYL2X follow the same rule. The tables run in a loop so that the code runs
 * translated (ROUNDS times, or as many as the argument says); the last round is printed, every
 * round must agree with it. The expected output is this machine's native i386. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ROUNDS 40

static const unsigned long long nanBits[] = {
    0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FF8000000000001ull, 0xFFF8000000000001ull,
    0x7FF0000000000001ull, 0xFFF0000000000001ull, 0x7FF4000000000000ull, 0xFFFC000000000000ull,
    0x7FFC000000000000ull, 0x7FF7FFFFFFFFFFFFull, 0x7FF8000000000002ull, 0x3FF0000000000000ull,
};
#define NANS (sizeof nanBits / sizeof nanBits[0])
static const unsigned singleBits[] = {0x7FC00000u, 0xFFC00000u, 0x7FA00000u, 0xFFE00000u,
                                      0x7FD00000u, 0xFFA00001u, 0x3F800000u};
#define SINGLES (sizeof singleBits / sizeof singleBits[0])
static volatile double nans[NANS];
static volatile float singles[SINGLES];

static unsigned long long bitsOf(double v)
{
    unsigned long long b;
    memcpy(&b, &v, 8);
    return b;
}

static unsigned long long quiet(unsigned long long b) { return b | 0x0008000000000000ull; }

static unsigned long long singleAsDouble(unsigned s)
{
    return (unsigned long long)(s >> 31) << 63 | 0x7FF0000000000000ull | (unsigned long long)(s & 0x7FFFFF) << 29;
}

#define REG(op) "fldl %1\n\t fldl %2\n\t " op " %%st(1),%%st\n\t fstpl %0\n\t fstp %%st(0)"
#define POP(op) "fldl %1\n\t fldl %2\n\t " op "p %%st,%%st(1)\n\t fstpl %0"
#define M64(op) "fldl %1\n\t " op "l %2\n\t fstpl %0"
#define M32(op) "fldl %1\n\t " op "s %2\n\t fstpl %0"
#define ALL(form, a, b)                                                                         \
    __asm__ volatile(form("fadd") : "=m"(r[0]) : "m"(a), "m"(b));                              \
    __asm__ volatile(form("fsub") : "=m"(r[1]) : "m"(a), "m"(b));                              \
    __asm__ volatile(form("fsubr") : "=m"(r[2]) : "m"(a), "m"(b));                             \
    __asm__ volatile(form("fmul") : "=m"(r[3]) : "m"(a), "m"(b));                              \
    __asm__ volatile(form("fdiv") : "=m"(r[4]) : "m"(a), "m"(b));                              \
    __asm__ volatile(form("fdivr") : "=m"(r[5]) : "m"(a), "m"(b))

static __attribute__((noinline)) void registers(double a, double b, double r[12])
{
    ALL(REG, a, b);
    r += 6;
    ALL(POP, a, b);
}

/* The operand from memory is read where it lies: a copy through the x87 would make it quiet. */
static __attribute__((noinline)) void doubles(double a, const volatile double* b, double r[6])
{
    ALL(M64, a, *(const double*)b);
}

static __attribute__((noinline)) void singlesFrom(double a, const volatile float* b, double r[6])
{
    ALL(M32, a, *(const float*)b);
}

/* The functions of two registers: FSCALE, FPREM, FPREM1 (ST(0) by ST(1)), FPATAN and FYL2X
 * (ST(1) and ST(0) into one) pick of two NaNs as the arithmetic does. */
#define TWO(insn) "fldl %2\n\t fldl %1\n\t " insn "\n\t fstpl %0\n\t fstp %%st(0)"
#define INTO_ONE(insn) "fldl %2\n\t fldl %1\n\t " insn "\n\t fstpl %0"
static __attribute__((noinline)) void functions(const volatile double* a, const volatile double* b, double r[5])
{
    const double* x = (const double*)a;
    const double* y = (const double*)b;
    __asm__ volatile(TWO("fscale") : "=m"(r[0]) : "m"(*x), "m"(*y));
    __asm__ volatile(TWO("fprem") : "=m"(r[1]) : "m"(*x), "m"(*y));
    __asm__ volatile(TWO("fprem1") : "=m"(r[2]) : "m"(*x), "m"(*y));
    __asm__ volatile(INTO_ONE("fpatan") : "=m"(r[3]) : "m"(*x), "m"(*y));
    __asm__ volatile(INTO_ONE("fyl2x") : "=m"(r[4]) : "m"(*x), "m"(*y));
}

/* Rows of double operations: a fresh NaN meeting a carried one, carried ones meeting in a
 * chain, and roots (which make no NaN of two NaN-free operands) added. */
static __attribute__((noinline)) void rows(double a, double b, double zero, double inf, double r[6])
{
    double fresh = zero * inf;
    r[0] = fresh + a;
    r[1] = b - (inf - inf);
    r[2] = (a * 2.0 + 1.0) * (b - 3.0);
    r[3] = sqrt(a) + sqrt(b);
    r[4] = (a + zero) / (b * inf) - fresh;
    r[5] = (a - b) * (b + a);
}

static void letters(char* out, const double* r, unsigned n, unsigned long long a, unsigned long long b)
{
    for (unsigned k = 0; k < n; ++k) {
        unsigned long long v = bitsOf(r[k]);
        if (v == quiet(a) && (a & 0x7FF0000000000000ull) == 0x7FF0000000000000ull)
            *out++ = 'a';
        else if (v == quiet(b) && (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull)
            *out++ = 'b';
        else if (v == 0xFFF8000000000000ull)
            *out++ = 'i';
        else
            out += sprintf(out, "(%016llx)", v);
    }
    *out = 0;
}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : ROUNDS;
    static char table[NANS * NANS + SINGLES * NANS][700], line[700];
    volatile double zero = 0.0, inf = INFINITY;
    unsigned differing = 0;
    for (unsigned k = 0; k < NANS; ++k)
        memcpy((void*)&nans[k], &nanBits[k], 8);
    for (unsigned k = 0; k < SINGLES; ++k)
        memcpy((void*)&singles[k], &singleBits[k], 4);
    for (int round = rounds; round >= 0; --round) {
        unsigned row = 0;
        for (unsigned i = 0; i < NANS; ++i)
            for (unsigned j = 0; j < NANS; ++j, ++row) {
                double r[29];
                registers(nans[i], nans[j], r);
                doubles(nans[i], &nans[j], r + 12);
                rows(nans[i], nans[j], zero, inf, r + 18);
                functions(&nans[i], &nans[j], r + 24);
                char* p = line + sprintf(line, "%016llx %016llx ", nanBits[i], nanBits[j]);
                for (unsigned part = 0; part < 5; ++part) {
                    letters(p, r + 6 * part, part < 4 ? 6 : 5, nanBits[i], nanBits[j]);
                    p += strlen(p);
                    *p++ = ' ';
                }
                p[-1] = 0;
                if (round == rounds)
                    strcpy(table[row], line);
                else if (strcmp(table[row], line) != 0 && differing++ < 5)
                    printf("round %d differs: %s\n", round, line);
            }
        for (unsigned i = 0; i < NANS; ++i)
            for (unsigned j = 0; j < SINGLES; ++j, ++row) {
                double r[6];
                singlesFrom(nans[i], &singles[j], r);
                char* p = line + sprintf(line, "%016llx %08x ", nanBits[i], singleBits[j]);
                letters(p, r, 6, nanBits[i], singleAsDouble(singleBits[j]));
                if (round == rounds)
                    strcpy(table[row], line);
                else if (strcmp(table[row], line) != 0 && differing++ < 5)
                    printf("round %d differs: %s\n", round, line);
            }
    }
    for (unsigned row = 0; row < NANS * NANS + SINGLES * NANS; ++row)
        printf("%s\n", table[row]);
    printf("rounds differing: %u\n", differing);
    return 0;
}
