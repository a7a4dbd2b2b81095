/* x87 compares: FCOM and its relatives with FNSTSW AX read by SAHF or by TEST AH, FTST,
 * FCOMI and FUCOMI with their popping forms, on ordered values, +-0, infinities and NaN; the
 * FCOMI flags also as SETcc and Jcc read them, in the compare's block and after a branch. */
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

/* The FCOMI forms with the stack left empty: ST(0) = a, ST(1) = b. */
#define COMI_FORM_0 "fcomi %%st(1), %%st\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
#define COMI_FORM_1 "fucomi %%st(1), %%st\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
#define COMI_FORM_2 "fcomip %%st(1), %%st\n\tfstp %%st(0)\n\t"
#define COMI_FORM_3 "fucomip %%st(1), %%st\n\tfstp %%st(0)\n\t"

/* SETA, SETAE, SETNE, SETBE, SETB, SETE, SETP, SETNP after one compare, as bits 0-7. */
#define COMI_SETS(kind)                                                                            \
    __asm__ volatile("fldl %2\n\tfldl %1\n\t" COMI_FORM_##kind "seta %0\n\tsetae 1+%0\n\tsetne 2+%0\n\t" \
                     "setbe 3+%0\n\tsetb 4+%0\n\tsete 5+%0\n\tsetp 6+%0\n\tsetnp 7+%0"              \
                     : "=m"(*(unsigned char(*)[8])r) : "m"(a), "m"(b) : "cc")

static unsigned comiSets(int kind, double a, double b)
{
    unsigned char r[8];
    unsigned i, bits = 0;
    switch (kind) {
    case 0: COMI_SETS(0); break;
    case 1: COMI_SETS(1); break;
    case 2: COMI_SETS(2); break;
    default: COMI_SETS(3); break;
    }
    for (i = 0; i < 8; ++i)
        bits |= (unsigned)(r[i] & 1) << i;
    return bits;
}

/* JA, JAE, JNE, JBE, JB, JE, JP taken, as bits 0-6: the first reads the flags in the compare's
 * block, the later ones after a branch. LEA counts without touching the flags. */
#define COMI_JUMPS(kind)                                                                           \
    __asm__ volatile("xorl %0, %0\n\tfldl %2\n\tfldl %1\n\t" COMI_FORM_##kind                           \
                     "jna 1f\n\tleal 1(%0), %0\n1:\tjnae 2f\n\tleal 2(%0), %0\n2:\t"                    \
                     "jne 3f\n\tjmp 4f\n3:\tleal 4(%0), %0\n4:\tjnbe 5f\n\tleal 8(%0), %0\n5:\t"        \
                     "jnb 6f\n\tleal 16(%0), %0\n6:\tjne 7f\n\tleal 32(%0), %0\n7:\t"                   \
                     "jnp 8f\n\tleal 64(%0), %0\n8:"                                                \
                     : "=&r"(bits) : "m"(a), "m"(b) : "cc")

static unsigned comiJumps(int kind, double a, double b)
{
    unsigned bits;
    switch (kind) {
    case 0: COMI_JUMPS(0); break;
    case 1: COMI_JUMPS(1); break;
    case 2: COMI_JUMPS(2); break;
    default: COMI_JUMPS(3); break;
    }
    return bits;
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
                unsigned sets = comiSets(k, values[i], values[j]);
                unsigned jumps = comiJumps(k, values[i], values[j]);
                if (printing)
                    printf(" comi%u %02x set %02x jump %02x", k, f, sets, jumps);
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
