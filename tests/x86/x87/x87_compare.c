/* x87 compares: FCOM and its relatives with FNSTSW AX read by SAHF or by TEST AH, FTST,
 * FCOMI and FUCOMI with their popping forms, on ordered values, +-0, infinities and NaN. */
#include <stdint.h>
#include <stdio.h>

#define ROUNDS 60

static int printing;

/* C0, C2, C3 of the status word after FCOM ST(1) with ST(0) = a, ST(1) = b. */
static unsigned fcomStatus(double a, double b)
{
    unsigned short sw;
    __asm__ volatile("fldl %2\n\tfldl %1\n\tfcom %%st(1)\n\tfnstsw %%ax\n\tmovw %%ax, %0\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)"
                     : "=m"(sw) : "m"(a), "m"(b) : "eax");
    return sw & 0x4500;
}

static unsigned fucomppStatus(double a, double b)
{
    unsigned short sw;
    __asm__ volatile("fldl %2\n\tfldl %1\n\tfucompp\n\tfnstsw %0" : "=m"(sw) : "m"(a), "m"(b));
    return sw & 0x4500;
}

static unsigned fcompMemory(double a, double b)
{
    unsigned short sw;
    __asm__ volatile("fldl %1\n\tfcompl %2\n\tfnstsw %%ax\n\tmovw %%ax, %0"
                     : "=m"(sw) : "m"(a), "m"(b) : "eax");
    return sw & 0x4500;
}

/* FNSTSW AX; SAHF; then the unsigned conditions gcc uses. */
static unsigned sahfBelow(double a, double b)
{
    unsigned char r;
    __asm__ volatile("fldl %2\n\tfldl %1\n\tfcompp\n\tfnstsw %%ax\n\tsahf\n\tsetb %0"
                     : "=q"(r) : "m"(a), "m"(b) : "eax", "cc");
    return r;
}

static unsigned testAhEqual(double a, double b)
{
    unsigned char r;
    __asm__ volatile("fldl %2\n\tfldl %1\n\tfucompp\n\tfnstsw %%ax\n\ttestb $0x44, %%ah\n\tsetnp %0"
                     : "=q"(r) : "m"(a), "m"(b) : "eax", "cc");
    return r;
}

static unsigned ftstStatus(double a)
{
    unsigned short sw;
    __asm__ volatile("fldl %1\n\tftst\n\tfnstsw %0\n\tfstp %%st(0)" : "=m"(sw) : "m"(a));
    return sw & 0x4500;
}

/* ZF, PF, CF after FCOMI (kind 0), FUCOMI (1), FCOMIP (2), FUCOMIP (3). */
static unsigned comiFlags(int kind, double a, double b)
{
    unsigned flags;
    switch (kind) {
    case 0:
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfcomi %%st(1), %%st\n\tpushf\n\tpop %0\n\t"
                         "fstp %%st(0)\n\tfstp %%st(0)" : "=r"(flags) : "m"(a), "m"(b) : "cc");
        break;
    case 1:
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfucomi %%st(1), %%st\n\tpushf\n\tpop %0\n\t"
                         "fstp %%st(0)\n\tfstp %%st(0)" : "=r"(flags) : "m"(a), "m"(b) : "cc");
        break;
    case 2:
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfcomip %%st(1), %%st\n\tpushf\n\tpop %0\n\t"
                         "fstp %%st(0)" : "=r"(flags) : "m"(a), "m"(b) : "cc");
        break;
    default:
        __asm__ volatile("fldl %2\n\tfldl %1\n\tfucomip %%st(1), %%st\n\tpushf\n\tpop %0\n\t"
                         "fstp %%st(0)" : "=r"(flags) : "m"(a), "m"(b) : "cc");
        break;
    }
    return flags & 0x45;
}

static const double values[] = {1.0, 2.0, -0.0, 0.0, 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0};
#define COUNT (sizeof values / sizeof values[0])

static void runCases(void)
{
    unsigned i, j, k;
    for (i = 0; i < COUNT; ++i) {
        if (printing)
            printf("ftst %g: %04x\n", values[i], ftstStatus(values[i]));
        for (j = 0; j < COUNT; ++j) {
            unsigned s1 = fcomStatus(values[i], values[j]);
            unsigned s2 = fucomppStatus(values[i], values[j]);
            unsigned s3 = fcompMemory(values[i], values[j]);
            unsigned s4 = sahfBelow(values[i], values[j]);
            unsigned s5 = testAhEqual(values[i], values[j]);
            if (printing)
                printf("%g ? %g: fcom %04x fucompp %04x fcomp %04x below %u equal %u", values[i], values[j],
                       s1, s2, s3, s4, s5);
            for (k = 0; k < 4; ++k) {
                unsigned f = comiFlags(k, values[i], values[j]);
                if (printing)
                    printf(" comi%u %02x", k, f);
            }
            if (printing)
                printf("\n");
        }
    }
}

int main(void)
{
    int round;
    for (round = 0; round <= ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
