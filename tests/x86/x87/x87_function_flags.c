/* C1 and the exception flags after the transcendental functions and FSCALE at 80 bits: C1
 * says whether the result rounded up in magnitude (FSINCOS: the sine's), and nothing that
 * rounds (a zero, an infinity, a NaN, an operand out of range) clears it; a signalling NaN
 * operand is invalid; F2XM1 leaves C2 as it was. Each row runs under every rounding
 * control with C1 set beforehand, and prints the results' images and the status word with
 * TOP masked. The operands' exact results lie well away from a rounding boundary: there the
 * x87's own approximations may round either way. The rounds repeat until the blocks are hot. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 4

typedef struct {
    uint64_t m;
    uint16_t se;
} __attribute__((packed)) Extended;

enum Op { FSIN, FCOS, FPTAN, FSINCOS, F2XM1, FYL2X, FYL2XP1, FPATAN, FSCALE, FPREM, FPREM1 };
static const char *const names[] = {"fsin", "fcos", "fptan", "fsincos", "f2xm1", "fyl2x", "fyl2xp1", "fpatan",
                                    "fscale", "fprem", "fprem1"};

/* x is ST(0), y ST(1) for the two-operand functions. */
static const struct {
    enum Op op;
    uint16_t xse;
    uint64_t xm;
    uint16_t yse;
    uint64_t ym;
} rows[] = {
    {FSIN, 0x3fff, 0x8000000000000000ull},           /* sin 1 rounds up */
    {FSIN, 0x4000, 0x8000000000000000ull},           /* sin 2 rounds down */
    {FSIN, 0x0000, 0x0000000000000000ull},           /* exact */
    {FSIN, 0x3fc0, 0xc90fdaa22168c232ull},           /* tiny: x itself, rounded up */
    {FSIN, 0x403e, 0x8000000000000000ull},           /* out of range */
    {FSIN, 0x7fff, 0x8000000000000000ull},           /* infinity */
    {FCOS, 0x3fff, 0x8000000000000000ull},
    {FCOS, 0x4000, 0x8000000000000000ull},
    {FCOS, 0x0000, 0x0000000000000000ull},
    {FPTAN, 0x3ffe, 0x8000000000000000ull},          /* tan 1/2 rounds up */
    {FPTAN, 0x4000, 0x8000000000000000ull},          /* tan 2 rounds down */
    {FSINCOS, 0x3fff, 0x8000000000000000ull},        /* sine up, cosine up */
    {FSINCOS, 0x4000, 0x8000000000000000ull},        /* sine down, cosine up */
    {FSINCOS, 0x7fff, 0xc000000000000001ull},        /* a NaN */
    {F2XM1, 0x3fff, 0x8000000000000000ull},          /* 2^1 - 1 */
    {F2XM1, 0xbfff, 0x8000000000000000ull},          /* 2^-1 - 1 */
    {F2XM1, 0x3ffe, 0x8000000000000000ull},
    {F2XM1, 0xbffd, 0xc000000000000000ull},
    {F2XM1, 0x0001, 0x8000000000000000ull},          /* a denormal result */
    {F2XM1, 0xffff, 0x8000000000000000ull},          /* -infinity */
    {F2XM1, 0x7fff, 0x8000000000000000ull},          /* +infinity: all stays */
    {F2XM1, 0x7fff, 0xc000000000000001ull},          /* a NaN */
    {FYL2X, 0x4000, 0x8000000000000000ull, 0x4000, 0xc000000000000000ull}, /* 3 log2 2: exact */
    {FYL2X, 0x3ffe, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* log2 1/2 */
    {FYL2X, 0x4000, 0x8000000000000000ull, 0x0000, 0x4000000000000000ull}, /* a denormal y */
    {FYL2X, 0x3fff, 0x8000000000000000ull, 0x4000, 0xc000000000000000ull}, /* log2 1 = 0 */
    {FYL2X, 0x4000, 0xc000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* log2 3 */
    {FYL2X, 0x4001, 0xa000000000000000ull, 0xbfff, 0x8000000000000000ull}, /* -log2 5 */
    {FYL2X, 0x4000, 0x8000000000000000ull, 0x7fff, 0x8000000000000000ull}, /* infinite y */
    {FYL2X, 0x3ffe, 0xffffffffffffffffull, 0x7fff, 0x8000000000000000ull}, /* exact -infinity */
    {FYL2XP1, 0x3ffd, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* log2 1.25 */
    {FYL2XP1, 0xbffd, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull},
    {FYL2XP1, 0x3fff, 0x8000000000000000ull, 0x4000, 0xc000000000000000ull}, /* 3 log2 2 */
    {FYL2XP1, 0x4000, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* log2 3 */
    {FYL2XP1, 0xbffe, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* log2 1/2 */
    {FYL2XP1, 0xbffe, 0xf000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* log2 1/16 */
    {FYL2XP1, 0xbfff, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* x = -1 */
    {FYL2XP1, 0xc000, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* x = -2 */
    {FYL2XP1, 0xc000, 0x8000000000000000ull, 0x0000, 0x0000000000000000ull}, /* x = -2, y = 0 */
    {FYL2XP1, 0xc000, 0x8000000000000000ull, 0x7fff, 0x8000000000000000ull}, /* x = -2, y = inf */
    {FYL2XP1, 0x0000, 0x0000000000000001ull, 0x3ffe, 0x8000000000000000ull}, /* denormal */
    {FYL2XP1, 0x0000, 0x0000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* exact 0 */
    {FPATAN, 0x3fff, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* pi/4 */
    {FPATAN, 0xbfff, 0x8000000000000000ull, 0x0000, 0x0000000000000000ull}, /* pi */
    {FPATAN, 0xbfff, 0x8000000000000000ull, 0x8000, 0x0000000000000000ull}, /* -pi */
    {FPATAN, 0x0000, 0x0000000000000000ull, 0xbfff, 0x8000000000000000ull}, /* -pi/2 */
    {FPATAN, 0x7fff, 0x8000000000000000ull, 0x7fff, 0x8000000000000000ull}, /* pi/4 */
    {FPATAN, 0xffff, 0x8000000000000000ull, 0x7fff, 0x8000000000000000ull}, /* 3pi/4 */
    {FPATAN, 0xffff, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* pi */
    {FPATAN, 0x3fff, 0x8000000000000000ull, 0xffff, 0x8000000000000000ull}, /* -pi/2 */
    {FPATAN, 0x3fff, 0x8000000000000000ull, 0x0000, 0x0000000000000000ull}, /* exact 0 */
    {FPATAN, 0x403e, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull}, /* tiny angle */
    {FPATAN, 0x3fff, 0x8000000000000000ull, 0x7fff, 0xa000000000000000ull}, /* signalling y */
    {FSCALE, 0x7fff, 0xbfffffffffffffffull, 0x0000, 0x0000000000000000ull}, /* signalling x */
    {FSCALE, 0x3fff, 0x8000000000000000ull, 0x7fff, 0xa000000000000000ull}, /* signalling y */
    {FSCALE, 0x7fff, 0xc000000000000001ull, 0x3fff, 0x8000000000000000ull}, /* quiet x */
    {FPREM, 0x7fff, 0xc000000000000001ull, 0x3fff, 0x8000000000000000ull},  /* a NaN: C1 clear */
    {FPREM1, 0x3fff, 0x8000000000000000ull, 0x0000, 0x0000000000000000ull}, /* by zero */
    {FPREM, 0x7fff, 0x8000000000000000ull, 0x3fff, 0x8000000000000000ull},  /* of infinity */
    {FPREM, 0x4000, 0xe000000000000000ull, 0x3fff, 0x8000000000000000ull},  /* 7 by 2: C1 = 1 */
};
#define COUNT(a) (sizeof a / sizeof a[0])

static int printing;

static void run(unsigned rc, unsigned i)
{
    Extended x = {rows[i].xm, rows[i].xse}, y = {rows[i].ym, rows[i].yse}, r0 = {0, 0}, r1 = {0, 0};
    uint16_t cw = (uint16_t)(0x037f | rc << 10), env[14], sw;
    int two = rows[i].op == FPTAN || rows[i].op == FSINCOS;
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(cw));
    __asm__ volatile("fldt %0\n\tfldt %1" : : "m"(y), "m"(x));
    /* C1 and C2 set, to see the instruction clear or keep them. */
    __asm__ volatile("fnstenv %0" : "=m"(env));
    env[2] |= 0x600;
    __asm__ volatile("fldenv %0" : : "m"(env));
    switch (rows[i].op) {
    case FSIN: __asm__ volatile("fsin"); break;
    case FCOS: __asm__ volatile("fcos"); break;
    case FPTAN: __asm__ volatile("fptan"); break;
    case FSINCOS: __asm__ volatile("fsincos"); break;
    case F2XM1: __asm__ volatile("f2xm1"); break;
    case FYL2X: __asm__ volatile("fyl2x"); break;
    case FYL2XP1: __asm__ volatile("fyl2xp1"); break;
    case FPATAN: __asm__ volatile("fpatan"); break;
    case FSCALE: __asm__ volatile("fscale"); break;
    case FPREM: __asm__ volatile("fprem"); break;
    case FPREM1: __asm__ volatile("fprem1"); break;
    }
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    if (two)
        __asm__ volatile("fstpt %0\n\tfstpt %1" : "=m"(r1), "=m"(r0));
    else
        __asm__ volatile("fstpt %0" : "=m"(r0));
    __asm__ volatile("fninit");
    if (!printing)
        return;
    printf("rc%u %-8s %2u %04x:%016llx", rc, names[rows[i].op], i, r0.se, (unsigned long long)r0.m);
    if (two)
        printf(" %04x:%016llx", r1.se, (unsigned long long)r1.m);
    printf(" sw %04x\n", sw & ~0x3800);
}

int main(void)
{
    for (unsigned round = 0; round < ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS - 1;
        for (unsigned rc = 0; rc < 4; ++rc)
            for (unsigned i = 0; i < COUNT(rows); ++i)
                run(rc, i);
    }
    return 0;
}
