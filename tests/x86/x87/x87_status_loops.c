/* Loops whose exit reads the x87 status word right after a compare, in each form a program
 * reads it: FNSTSW AX with SAHF or TEST AH, FSTSW AX (waiting), FNSTSW m16, the status word
 * of FNSTENV and FNSAVE images, and compares followed by FXAM or FPREM before the read.
 * The loops run hot, so their blocks are translated; a condition code read stale makes a
 * count wrong (or a loop run on), which the printed counts show. The exception flags of a word
 * read just before a division by zero must not show it. */
#include <stdint.h>
#include <stdio.h>

/* Counts x up by step until x is not below limit: FCOM; FNSTSW AX; SAHF; JB. */
static unsigned sahfLoop(double limit, double step)
{
    unsigned n = 0;
    __asm__ volatile("fldl %1\n\t"   /* limit */
                     "fldz\n"       /* x */
                     "1:\n\t"
                     "faddl %2\n\t"
                     "incl %0\n\t"
                     "fcom %%st(1)\n\t"
                     "fnstsw %%ax\n\t"
                     "sahf\n\t"
                     "jb 1b\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)"
                     : "+r"(n) : "m"(limit), "m"(step) : "eax", "cc");
    return n;
}

/* FUCOM; FSTSW AX (the waiting form); TEST AH, 0x45; JNE: on while x is not above limit. */
static unsigned testAhLoop(double limit, double step)
{
    unsigned n = 0;
    __asm__ volatile("fldl %1\n\t"
                     "fldz\n"
                     "1:\n\t"
                     "faddl %2\n\t"
                     "incl %0\n\t"
                     "fucom %%st(1)\n\t"
                     "fstsw %%ax\n\t"
                     "testb $0x45, %%ah\n\t"
                     "jne 1b\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)"
                     : "+r"(n) : "m"(limit), "m"(step) : "eax", "cc");
    return n;
}

/* FCOML m64; FNSTSW m16, read in C. */
static unsigned memoryWordLoop(double limit, double step)
{
    unsigned n = 0;
    double x = 0;
    for (;;) {
        unsigned short sw;
        x += step;
        ++n;
        __asm__ volatile("fldl %1\n\tfcompl %2\n\tfnstsw %0" : "=m"(sw) : "m"(x), "m"(limit));
        if (!(sw & 0x100) || n > 100000)
            return n;
    }
}

/* FTST; FNSTSW AX; SAHF; JA: counts x down to zero. */
static unsigned ftstLoop(double start, double step)
{
    unsigned n = 0;
    __asm__ volatile("fldl %1\n"
                     "1:\n\t"
                     "fsubl %2\n\t"
                     "incl %0\n\t"
                     "ftst\n\t"
                     "fnstsw %%ax\n\t"
                     "sahf\n\t"
                     "ja 1b\n\t"
                     "fstp %%st(0)"
                     : "+r"(n) : "m"(start), "m"(step) : "eax", "cc");
    return n;
}

/* The status word of an FNSTENV or FNSAVE image taken right after a compare. */
static unsigned imageLoop(double limit, double step, int save)
{
    unsigned n = 0;
    double x = 0;
    for (;;) {
        uint16_t image[54];
        x += step;
        ++n;
        if (save)
            __asm__ volatile("fldl %1\n\tfcompl %2\n\tfnsave %0\n\tfrstor %0" : "=m"(image) : "m"(x), "m"(limit));
        else
            __asm__ volatile("fldl %1\n\tfcompl %2\n\tfnstenv %0" : "=m"(image) : "m"(x), "m"(limit));
        if (!(image[2] & 0x100) || n > 100000)
            return n;
    }
}

/* A compare, then FXAM (which sets every condition code) before the status word is read: the
 * class of a positive number (C2 alone), not the compare's codes. */
static unsigned fxamAfterCompare(double a, double b)
{
    unsigned short sw;
    __asm__ volatile("fldl %2\n\tfldl %1\n\tfcom %%st(1)\n\tfxam\n\tfnstsw %%ax\n\tmovw %%ax, %0\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)"
                     : "=m"(sw) : "m"(a), "m"(b) : "eax");
    return sw & 0x4700;
}

/* A compare, then FPREM (whose C2 says whether it is done) read by SAHF; JP, as fmod loops. */
static unsigned fpremAfterCompare(double a, double b)
{
    unsigned n = 0;
    __asm__ volatile("fldl %2\n\tfldl %1\n\tfcom %%st(1)\n"
                     "1:\n\t"
                     "incl %0\n\t"
                     "fprem\n\t"
                     "fnstsw %%ax\n\t"
                     "sahf\n\t"
                     "jp 1b\n\t"
                     "fstp %%st(0)\n\tfstp %%st(0)"
                     : "+r"(n) : "m"(a), "m"(b) : "eax", "cc");
    return n;
}

/* The status word read into AX just before a division by zero, which must not show in it
 * although the quotient is stored before AX is, and read again after it, where it does. */
static unsigned flagsAroundRead(double a)
{
    static const double zero = 0;
    unsigned short before, after;
    double quotient;
    __asm__ volatile("fnclex\n\t"
                     "fldl %3\n\t"
                     "fnstsw %%ax\n\t"
                     "fdivl %4\n\t"
                     "fstl %2\n\t"
                     "movw %%ax, %0\n\t"
                     "fnstsw %%ax\n\t"
                     "movw %%ax, %1\n\t"
                     "fstp %%st(0)"
                     : "=m"(before), "=m"(after), "=m"(quotient) : "m"(a), "m"(zero) : "eax");
    return (before & 0x3F) | (after & 0x3F) << 8 | (quotient > 1e308) << 16;
}

int main(void)
{
    unsigned sums[9] = {0};
    for (int round = 0; round < 300; ++round) {
        double limit = 10 + round % 7;
        sums[0] += sahfLoop(limit, 0.5);
        sums[1] += testAhLoop(limit, 0.25);
        sums[2] += memoryWordLoop(limit, 1.5);
        sums[3] += ftstLoop(limit, 0.5);
        sums[4] += imageLoop(limit, 2, 0);
        sums[5] += imageLoop(limit, 2, 1);
        sums[6] += fxamAfterCompare(limit, round % 3 ? 1e9 : -1);
        sums[7] += fpremAfterCompare(1e30 + round * 1e15, 3 + round % 5);
        sums[8] += flagsAroundRead(1 + round);
    }
    static const char* const names[9] = {"fnstsw ax; sahf", "fstsw ax; test ah", "fnstsw m16", "ftst",
                                         "fnstenv", "fnsave", "fxam after fcom", "fprem after fcom",
                                         "flags around read"};
    for (int i = 0; i < 9; ++i)
        printf("%-18s %u\n", names[i], sums[i]);
    return 0;
}
