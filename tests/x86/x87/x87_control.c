/* The x87 control word: FLDCW in each rounding mode with FRNDINT and FISTP, FNSTCW keeping
 * the precision and mask bits, FNINIT back to nearest, and the stack-top operations. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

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

/* FNINIT after setting rounding down: the control word is 0x37F again and 1/3 rounds to
 * nearest. */
static double afterInit(unsigned short *cwOut)
{
    double r, one = 1.0, three = 3.0;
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
    double third = afterInit(&cw);
    double sum = stackTop();
    if (printing)
        printf("fninit: cw %04x third %016llx; stack %g\n", cw, (unsigned long long)bits(third), sum);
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
