/* F2XM1, FYL2X, FYL2XP1 and FPATAN at 80 bits on operands across their domains, denormals
 * included, under each rounding control, each result printed as its 80-bit image. The rounds
 * repeat until the blocks are hot. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Runs each instruction on tables of operands under the four rounding controls, passing register
   operands by the compiler's x87 constraints and printing through a function that stays silent in
   the middle rounds. The rounding control stays set while results are printed, which is harmless
   because the printed arguments are integers. */
#define ROUNDS 4

static int printing;

static void show(const char *what, unsigned rc, unsigned i, long double r)
{
    struct {
        uint64_t m;
        uint16_t se;
    } __attribute__((packed)) e;
    /* Copies the ten value bytes and leaves out the padding of the long double. */
    memcpy(&e, &r, 10);
    if (printing)
        printf("rc%u %-8s %2u %04x:%016llx\n", rc, what, i, e.se, (unsigned long long)e.m);
}

static void setRounding(unsigned rc)
{
    unsigned short cw = (unsigned short)(0x037F | (rc << 10));
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

/* Volatile forces a load at each use. All of these lie in -1 to 1, the range F2XM1 accepts. */
static volatile long double xs[] = {
    0x1.234p-16440L, -0x1.8p-16444L, 0x1.fedcba987654321p-16382L, 1e-4000L, -3e-30L, 1e-5L,
    0.25L, -0.2L, 0.29L, 0.5L, -0.75L, 1.0L, -1.0L, 0.123456789L};
static volatile long double ys[] = {1.5L, -0x1.3p-16400L, 3e4000L, 7.0L};
static volatile long double ps[] = {0x1.234p-16440L, 0.5L, 1.0L, 1.0000001L, 3.0L, 1e300L, 1e-300L, 7e4000L};
#define COUNT(a) (sizeof a / sizeof a[0])

int main(void)
{
    for (unsigned round = 0; round < ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS - 1;
        for (unsigned rc = 0; rc < 4; ++rc) {
            setRounding(rc);
            for (unsigned i = 0; i < COUNT(xs); ++i) {
                long double x = xs[i], r;
                __asm__ volatile("f2xm1" : "=t"(r) : "0"(x));
                show("f2xm1", rc, i, r);
                for (unsigned j = 0; j < COUNT(ys); ++j) {
                    long double y = ys[j];
                    /* FYL2XP1 is defined for |x| below 1 - sqrt(2)/2, about 0.29289, so 0.29 is
                       tested and 0.5 is skipped. */
                    if (x > -0.2929L && x < 0.2929L) {
                        /* The instruction pops y and leaves the result on top; the st(1) clobber
                           tells the compiler that y is gone. */
                        __asm__ volatile("fyl2xp1" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
                        /* With four ys the last digit is j: x 6 with y 2 prints 62. */
                        show("fyl2xp1", rc, i * 10 + j, r);
                    }
                    __asm__ volatile("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
                    show("fpatan", rc, i * 10 + j, r);
                }
            }
            for (unsigned i = 0; i < COUNT(ps); ++i)
                for (unsigned j = 0; j < COUNT(ys); ++j) {
                    long double r;
                    __asm__ volatile("fyl2x" : "=t"(r) : "0"(ps[i]), "u"(ys[j]) : "st(1)");
                    show("fyl2x", rc, i * 10 + j, r);
                }
        }
        setRounding(0);
    }
    return 0;
}
