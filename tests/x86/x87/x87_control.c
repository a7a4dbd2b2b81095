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
