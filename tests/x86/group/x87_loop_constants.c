/* Tight x87 loops, each one block branching back into itself, whose bodies load x87 constants
   (fld1, fldz, fldpi, fldl2e): the constant is loaded once before the loop head and must be
   the same every round, on every way out of the loop, next to a call into the translator
   (fprem) and where the constant itself is what the loop leaves on the stack. Each loop prints
   its result's bits. */
#include <stdio.h>
#include <string.h>

static unsigned long long bitsOf(double v)
{
    unsigned long long b;
    memcpy(&b, &v, sizeof b);
    return b;
}

/* sum += 1 each round. */
static double countOnes(unsigned n)
{
    double sum;
    __asm__ volatile("fldz\n"
                     "1:\n\t"
                     "fld1\n\t"
                     "faddp %%st, %%st(1)\n\t"
                     "dec %%ecx\n\t"
                     "jnz 1b"
                     : "=t"(sum), "+c"(n)
                     :
                     : "cc");
    return sum;
}

/* Two constants in one round: x = x / 2 + 2 (exact until it reaches 4), counting the rounds in
   which pi is below x. */
static unsigned halveTowardsFour(unsigned n, double* x)
{
    unsigned above = 0;
    double value = *x;
    __asm__ volatile("1:\n\t"
                     "fld1\n\t"
                     "fchs\n\t"
                     "fxch %%st(1)\n\t"
                     "fscale\n\t"
                     "fstp %%st(1)\n\t"
                     "fld1\n\t"
                     "fadd %%st(0), %%st\n\t"
                     "faddp %%st, %%st(1)\n\t"
                     "fldpi\n\t"
                     "fucomip %%st(1), %%st\n\t"
                     "setb %%al\n\t"
                     "movzbl %%al, %%eax\n\t"
                     "addl %%eax, %%edx\n\t"
                     "dec %%ecx\n\t"
                     "jnz 1b"
                     : "+t"(value), "+c"(n), "+d"(above)
                     :
                     : "eax", "cc");
    *x = value;
    return above;
}

/* A call into the translator (fprem, exact in any precision) between a constant's load and its
   use: the sum of (k mod 3) for k = 1 to n. */
static double remainders(unsigned n)
{
    double total;
    __asm__ volatile("fldz\n\t"
                     "fldz\n"
                     "1:\n\t"
                     "fld1\n\t"
                     "faddp %%st, %%st(1)\n\t"
                     "fld %%st(0)\n\t"
                     "fld1\n\t"
                     "fadd %%st(0), %%st\n\t"
                     "fld1\n\t"
                     "faddp %%st, %%st(1)\n\t"
                     "fxch %%st(1)\n\t"
                     "fprem\n\t"
                     "fstp %%st(1)\n\t"
                     "faddp %%st, %%st(2)\n\t"
                     "dec %%ecx\n\t"
                     "jnz 1b\n\t"
                     "fstp %%st(0)"
                     : "=t"(total), "+c"(n)
                     :
                     : "cc");
    return total;
}

/* The constant is the stack's new top every round (its home is written each time), and the
   loop counts how often the top compares equal to one. */
static unsigned constantOnTop(unsigned n)
{
    unsigned equal = 0;
    __asm__ volatile("fldz\n"
                     "1:\n\t"
                     "fld1\n\t"
                     "fstp %%st(1)\n\t"
                     "fld1\n\t"
                     "fucomip %%st(1), %%st\n\t"
                     "sete %%al\n\t"
                     "movzbl %%al, %%eax\n\t"
                     "addl %%eax, %%edx\n\t"
                     "dec %%ecx\n\t"
                     "jnz 1b\n\t"
                     "fstp %%st(0)"
                     : "+c"(n), "+d"(equal)
                     :
                     : "eax", "cc");
    return equal;
}

int main(void)
{
    printf("ones %016llx\n", bitsOf(countOnes(100000)));
    double x = 0.75;
    const unsigned above = halveTowardsFour(50000, &x);
    printf("halve %u %016llx\n", above, bitsOf(x));
    printf("remainders %016llx\n", bitsOf(remainders(30000)));
    printf("top %u\n", constantOnTop(30000));
    return 0;
}
