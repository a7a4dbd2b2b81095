/* 80-bit x87 values: long double arithmetic in the four rounding modes (denormals, overflow,
 * halfway cases), FLD and FSTP m80 of any bit pattern, FBLD and FBSTP, FILD and FISTP m64 at
 * the ends of the range, FCMOVcc, and FNSAVE with FRSTOR. Every value is printed as its bits. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Feeds chosen bit patterns to x87 instructions through memory operands in inline assembly, and
   prints the ten bytes or the integer that comes back. The struct matches the start of an m80
   operand, significand at offset 0 and sign with exponent at offset 8, so results can be stored
   straight into it and shown without a floating conversion. Each group of cases builds its own
   operand table and leaves the register stack empty. Code that changes the control word puts the
   old one back, because later cases rely on the default rounding. */
typedef struct {
    uint64_t significand;
    uint16_t signExponent;
} Extended;

/* The index is the rounding-control field, bits 10 and 11: nearest, down, up, toward zero. The
   other bits keep 64-bit precision and mask the exceptions, so an invalid operation or overflow
   yields a value instead of a signal. */
static const unsigned short kModes[4] = {0x037F, 0x077F, 0x0B7F, 0x0F7F};

static void show(const char *what, const Extended *x)
{
    printf("%s %04x:%016llx\n", what, x->signExponent, (unsigned long long)x->significand);
}

static void load(long double *to, uint16_t se, uint64_t m)
{
    Extended e = {m, se};
    /* Just ten bytes carry the value; the rest of the long double is padding and stays unset. */
    memcpy(to, &e, 10);
}

/* op 0 add, 1 sub, 2 mul, 3 div of a and b in the given control word. */
static void arithmetic(unsigned short cw, int op, const long double *a, const long double *b, Extended *out)
{
    unsigned short saved;
    __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(cw));
    switch (op) {
    /* In each case a is pushed first, so b is ST(0) and a is ST(1). The arithmetic pops one and
       the store pops the result, without rounding it again. */
    case 0: __asm__ volatile("fldt %1\n\tfldt %2\n\tfaddp\n\tfstpt %0" : "=m"(*out) : "m"(*a), "m"(*b)); break;
    /* In AT&T syntax the GNU assembler swaps the reversed and plain names when the destination is
       ST(1), so fsubrp here gives a - b, and fdivrp below gives a / b. */
    case 1: __asm__ volatile("fldt %1\n\tfldt %2\n\tfsubrp\n\tfstpt %0" : "=m"(*out) : "m"(*a), "m"(*b)); break;
    case 2: __asm__ volatile("fldt %1\n\tfldt %2\n\tfmulp\n\tfstpt %0" : "=m"(*out) : "m"(*a), "m"(*b)); break;
    default: __asm__ volatile("fldt %1\n\tfldt %2\n\tfdivrp\n\tfstpt %0" : "=m"(*out) : "m"(*a), "m"(*b)); break;
    }
    /* Restored before returning, so that the caller's own floating code does not run under the
       tested rounding. */
    __asm__ volatile("fldcw %0" : : "m"(saved));
}

static void arithmeticCases(void)
{
    static const struct {
        uint16_t se;
        uint64_t m;
    } operands[] = {
        {0x3FFF, 0x8000000000000000ull}, /* 1 */
        {0xBFFF, 0x8000000000000000ull}, /* -1 */
        {0x3FFD, 0xAAAAAAAAAAAAAAABull}, /* 1/3 */
        {0x4000, 0xC90FDAA22168C235ull}, /* pi */
        {0x0000, 0x0000000000000001ull}, /* smallest denormal */
        {0x0001, 0x8000000000000000ull}, /* smallest normal */
        {0x7FFE, 0xFFFFFFFFFFFFFFFFull}, /* largest */
        {0x3FBF, 0x8000000000000000ull}, /* 2^-64: halfway against 1 */
        {0x7FFF, 0x8000000000000000ull}, /* +inf */
        {0x0000, 0x0000000000000000ull}, /* +0 */
    };
    const unsigned n = sizeof operands / sizeof operands[0];
    /* Ordered pairs of ten operands, four operations and four modes give 1600 lines. For example,
       1 + 2^-64 (operands 0 and 7) is a tie: to nearest it gives 3fff:8000000000000000, rounding
       up 3fff:8000000000000001. */
    for (unsigned mode = 0; mode < 4; ++mode)
        for (int op = 0; op < 4; ++op)
            for (unsigned i = 0; i < n; ++i)
                for (unsigned j = 0; j < n; ++j) {
                    long double a, b;
                    Extended r;
                    char label[48];
                    load(&a, operands[i].se, operands[i].m);
                    load(&b, operands[j].se, operands[j].m);
                    arithmetic(kModes[mode], op, &a, &b, &r);
                    snprintf(label, sizeof label, "arith m%u op%d %u %u", mode, op, i, j);
                    show(label, &r);
                }
}

/* FLD m80 then FSTP m80 keep any pattern: unnormals, pseudo-NaNs, pseudo-infinities. */
static void patternCases(void)
{
    static const struct {
        uint16_t se;
        uint64_t m;
    } patterns[] = {
        {0x4000, 0x4000000000000000ull}, {0x7FFF, 0x4000000000000001ull}, {0x7FFF, 0x0000000000000000ull},
        {0x0000, 0x8000000000000000ull}, {0xFFFF, 0xC000000000000000ull}, {0x7FFF, 0xA000000000000000ull},
        {0x1234, 0x0000000000000005ull},
    };
    for (unsigned i = 0; i < sizeof patterns / sizeof patterns[0]; ++i) {
        Extended in = {patterns[i].m, patterns[i].se}, out;
        /* An m80 load and store convert nothing, so the output must equal the input: the
           signalling NaN is not made quiet and the pseudo-denormal keeps exponent 0. */
        __asm__ volatile("fldt %1\n\tfstpt %0" : "=m"(out) : "m"(in));
        show("pattern", &out);
    }
}

static void decimalCases(void)
{
    /* The largest packed value has 18 digits. 999999999999999999.5 rounds to 10^18 under nearest,
       which does not fit and stores the indefinite pattern, but toward zero it becomes
       999999999999999999, which fits. */
    static const long double values[] = {123.5L, -0.0L, 1e18L, 999999999999999999.0L, 999999999999999999.5L,
                                         -12345.0L, 0.5L, 1.5L};
    /* The step of 3 selects modes 0 and 3, nearest and toward zero: 1.5 stores as 2 in the first
       and 1 in the second. */
    for (unsigned mode = 0; mode < 4; mode += 3)
        for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
            unsigned char bcd[10];
            unsigned short saved;
            __asm__ volatile("fnstcw %0\n\tfldcw %1" : "=m"(saved) : "m"(kModes[mode]));
            __asm__ volatile("fldt %1\n\tfbstp %0" : "=m"(bcd) : "m"(values[i]));
            __asm__ volatile("fldcw %0" : : "m"(saved));
            printf("fbstp m%u %u:", mode, i);
            for (int k = 0; k < 10; ++k)
                printf(" %02x", bcd[k]);
            printf("\n");
        }
    /* Two digits a byte, lowest pair first, with the sign in the top bit of byte 9. The second row
       is -12345, and the third is a negative zero, whose sign must survive the load. */
    static const unsigned char packed[][10] = {
        {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x00},
        {0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0x80},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80},
        {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x80},
    };
    for (unsigned i = 0; i < sizeof packed / sizeof packed[0]; ++i) {
        Extended out;
        __asm__ volatile("fbld %1\n\tfstpt %0" : "=m"(out) : "m"(packed[i]));
        show("fbld", &out);
    }
}

static void integerCases(void)
{
    static const struct {
        uint16_t se;
        uint64_t m;
    } values[] = {
        {0x403E, 0x8000000000000000ull}, /* 2^63 */
        {0xC03E, 0x8000000000000000ull}, /* -2^63 */
        {0x403D, 0xFFFFFFFFFFFFFFFEull}, /* 2^63 - 1 */
        {0x4000, 0xA000000000000000ull}, /* 2.5 */
        {0x7FFF, 0x8000000000000000ull}, /* +inf */
    };
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
        Extended in = {values[i].m, values[i].se};
        int64_t out;
        /* Runs under the default rounding to nearest even, so 2.5 stores 2. 2^63 and infinity are
           out of range and store 8000000000000000, the same bits as the valid -2^63. */
        __asm__ volatile("fldt %1\n\tfistpll %0" : "=m"(out) : "m"(in));
        printf("fistp64 %u %016llx\n", i, (unsigned long long)out);
    }
    /* The last value is 2^53 + 1, which a double cannot hold but a 64-bit significand can. */
    static const int64_t integers[] = {INT64_MIN, INT64_MAX, -1, 9007199254740993LL};
    for (unsigned i = 0; i < sizeof integers / sizeof integers[0]; ++i) {
        Extended out;
        /* With an 80-bit value below it, so that the hybrid setting loads it at 80 bits too. */
        static const long double one = 1.0L;
        /* The final pop removes the 1.0 that was pushed first, leaving the stack empty for the
           next integer. */
        __asm__ volatile("fldt %2\n\tfildll %1\n\tfstpt %0\n\tfstp %%st(0)" : "=m"(out) : "m"(integers[i]), "m"(one));
        show("fild64", &out);
    }
}

/* FCMOVB and FCMOVNE with the flags of a compare of integers. */
static void conditionalMoveCases(void)
{
    static const long double one = 1.0L, two = 2.0L;
    for (int x = 0; x < 3; ++x) {
        Extended below, notEqual;
        /* ST(0) is 2 and ST(1) is 1, so a taken move prints 1. The compare is of x with 1: x = 0
           takes both moves, x = 1 neither, and x = 2 FCMOVNE alone. */
        __asm__ volatile("fldt %2\n\tfldt %3\n\tcmpl $1, %4\n\tfcmovb %%st(1), %%st\n\tfstpt %0\n\tfstp %%st(0)\n\t"
                         "fldt %2\n\tfldt %3\n\tcmpl $1, %4\n\tfcmovne %%st(1), %%st\n\tfstpt %1\n\tfstp %%st(0)"
                         : "=m"(below), "=m"(notEqual)
                         : "m"(one), "m"(two), "r"(x)
                         : "cc");
        show("fcmovb", &below);
        show("fcmovne", &notEqual);
    }
}

/* FNSAVE then FRSTOR keep every register bit for bit, an unnormal and a pseudo-NaN too. */
static void saveRestoreCases(void)
{
    long double a, b;
    /* 28 bytes of environment followed by eight registers of ten bytes each. */
    unsigned char image[108];
    Extended x, y, saved;
    load(&a, 0x4000, 0x4000000000000000ull);
    load(&b, 0x7FFF, 0x4000000000000001ull);
    /* FNSAVE also resets the x87 and empties the stack, so the two stores depend on FRSTOR. b was
       pushed last, so x receives b and y receives a. */
    __asm__ volatile("fldt %3\n\tfldt %4\n\tfnsave %0\n\tfrstor %0\n\tfstpt %1\n\tfstpt %2"
                     : "=m"(*(unsigned char(*)[108])image), "=m"(x), "=m"(y)
                     : "m"(a), "m"(b));
    /* The image holds registers in stack order: ST(0) starts at byte 28 and ST(1) at 38, each with
       its exponent word 8 bytes in. */
    memcpy(&saved.significand, image + 28, 8);
    memcpy(&saved.signExponent, image + 36, 2);
    show("fnsave st0", &saved);
    memcpy(&saved.significand, image + 38, 8);
    memcpy(&saved.signExponent, image + 46, 2);
    show("fnsave st1", &saved);
    show("frstor st0", &x);
    show("frstor st1", &y);
}

/* With the argument "save", only the FNSAVE and FRSTOR cases. */
int main(int argc, char **argv)
{
    /* A run without this argument leaves the save cases out, so covering everything takes two
       runs. */
    if (argc > 1 && strcmp(argv[1], "save") == 0) {
        saveRestoreCases();
        return 0;
    }
    arithmeticCases();
    patternCases();
    decimalCases();
    integerCases();
    conditionalMoveCases();
    return 0;
}
