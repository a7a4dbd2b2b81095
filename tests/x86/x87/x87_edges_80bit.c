/* x87 results at 80 bits where x86 itself is the oracle (qemu-i386 reduces trigonometric
 * arguments by the exact pi and tags every finite register valid):
 * - FSIN, FCOS, FSINCOS and FPTAN reduce their argument by the x87's own 66-bit pi, so near its
 *   multiples (pi itself, 2 pi, 355, 1e12) and for large arguments the results are the
 *   distance from that pi, not from the exact one; 2^63 and beyond set C2 and change nothing;
 * - the tag word marks denormals, pseudo-denormals, unnormals, pseudo-infinities and
 *   pseudo-NaNs special, and only true zeros zero; the transcendental instructions answer
 *   those unsupported encodings with the indefinite and invalid, even beside a NaN;
 * - FBSTP of values at and beyond 10^18 (the packed indefinite and invalid) and halfway
 *   values in each rounding control;
 * - FPREM and FPREM1 step by step on operands far apart, with C2 and the quotient bits, and
 *   no flag: every step is exact.
 * The expected output is this machine's x87 (an x86-64 build of the same cases agrees); the
 * chosen operands lie far from rounding boundaries, where x87 implementations agree. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    uint64_t m;
    uint16_t se;
} __attribute__((packed)) Extended;

#define PI_SIGNIFICAND 0xC90FDAA22168C235ull

static const struct {
    const char *name;
    Extended x;
} kTrigOperands[] = {
    {"pi", {PI_SIGNIFICAND, 0x4000}},
    {"-pi", {PI_SIGNIFICAND, 0xC000}},
    {"pi/2", {PI_SIGNIFICAND, 0x3FFF}},
    {"2pi", {PI_SIGNIFICAND, 0x4001}},
    {"pi (double)", {0xC90FDAA22168C000ull, 0x4000}},
    {"355", {0xB180000000000000ull, 0x4007}},
    {"1e12", {0xE8D4A51000000000ull, 0x4026}},
    {"1e18", {0xDE0B6B3A76400000ull, 0x403A}},
    {"2^62", {0x8000000000000000ull, 0x403D}},
    {"2^63-1", {0xFFFFFFFFFFFFFFFEull, 0x403D}},
    {"2^63", {0x8000000000000000ull, 0x403E}},
    {"-1e30", {0xC9F2C9CD04674EDFull, 0xC062}},
};

static void printExtended(const char *label, Extended e)
{
    printf(" %s=%04x:%016llx", label, e.se, (unsigned long long)e.m);
}

/* One instruction on x: the status word after it and the registers it left (one or two). */
static void trig(const char *op, Extended x)
{
    Extended r0, r1;
    unsigned short before, after;
    memset(&r1, 0, sizeof r1);
    __asm__ volatile("fninit\n\tfldt %0" : : "m"(x));
    __asm__ volatile("fnstsw %0" : "=m"(before));
    if (!strcmp(op, "fsin"))
        __asm__ volatile("fsin");
    else if (!strcmp(op, "fcos"))
        __asm__ volatile("fcos");
    else if (!strcmp(op, "fptan"))
        __asm__ volatile("fptan");
    else
        __asm__ volatile("fsincos");
    __asm__ volatile("fnstsw %0" : "=m"(after));
    int pushed = ((before >> 11) - (after >> 11)) & 7;
    __asm__ volatile("fstpt %0" : "=m"(r0));
    if (pushed)
        __asm__ volatile("fstpt %0" : "=m"(r1));
    printf("  %-8s C2=%d pushed=%d", op, (after >> 10) & 1, pushed);
    printExtended("st0", r0);
    if (pushed)
        printExtended("st1", r1);
    printf("\n");
}

static void trigonometry(void)
{
    static const char *const ops[] = {"fsin", "fcos", "fptan", "fsincos"};
    for (unsigned i = 0; i < sizeof kTrigOperands / sizeof kTrigOperands[0]; ++i) {
        printf("%s\n", kTrigOperands[i].name);
        for (unsigned k = 0; k < 4; ++k)
            trig(ops[k], kTrigOperands[i].x);
    }
}

static void tags(void)
{
    static const struct {
        const char *name;
        Extended x;
    } values[] = {
        {"zero", {0, 0}},
        {"one", {0x8000000000000000ull, 0x3FFF}},
        {"denormal", {1, 0}},
        {"pseudo-denormal", {0x8000000000000001ull, 0}},
        {"pseudo-denormal 2^-16382", {0x8000000000000000ull, 0x8000}},
        {"unnormal", {0x4000000000000000ull, 0x3FFF}},
        {"pseudo-zero", {0, 0x1234}},
        {"pseudo-infinity", {0, 0x7FFF}},
        {"pseudo-nan", {0x4000000000000001ull, 0xFFFF}},
        {"infinity", {0x8000000000000000ull, 0xFFFF}},
        {"quiet nan", {0xC000000000000000ull, 0x7FFF}},
        {"largest", {0xFFFFFFFFFFFFFFFFull, 0x7FFE}},
    };
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
        unsigned char env[28];
        unsigned short examined;
        /* One register in use (physical register 7) and the loaded value in ST(0). */
        __asm__ volatile("fninit\n\tfldt %1\n\tfnstenv %0\n\tfldenv %0\n\tfxam\n\tfnstsw %2\n\tfninit"
                         : "=m"(env) : "m"(values[i].x), "m"(examined));
        unsigned tagWord = env[8] | env[9] << 8;
        printf("tag %-26s tag=%u fxam C3C2C1C0=%d%d%d%d\n", values[i].name, tagWord >> 14,
               (examined >> 14) & 1, (examined >> 10) & 1, (examined >> 9) & 1, (examined >> 8) & 1);
    }
}

static void packedDecimal(void)
{
    static const struct {
        const char *name;
        Extended x;
    } values[] = {
        {"10^18-1", {0xDE0B6B3A763FFFF0ull, 0x403A}},
        {"10^18", {0xDE0B6B3A76400000ull, 0x403A}},
        {"-10^18+0.5", {0xDE0B6B3A763FFFF8ull, 0xC03A}},
        {"10^18-0.5", {0xDE0B6B3A763FFFF8ull, 0x403A}},
        {"1e19", {0x8AC7230489E80000ull, 0x403E}},
        {"2.5", {0xA000000000000000ull, 0x4000}},
        {"-3.5", {0xE000000000000000ull, 0xC000}},
        {"0.5", {0x8000000000000000ull, 0x3FFE}},
        {"-0", {0, 0x8000}},
        {"denormal", {1, 0}},
        {"infinity", {0x8000000000000000ull, 0x7FFF}},
        {"nan", {0xC000000000000000ull, 0xFFFF}},
    };
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
        printf("fbstp %-11s", values[i].name);
        for (unsigned rc = 0; rc < 4; ++rc) {
            unsigned char bcd[10];
            unsigned short cw = 0x037F | rc << 10, sw;
            __asm__ volatile("fninit\n\tfldcw %2\n\tfldt %3\n\tfbstp %0\n\tfnstsw %1"
                             : "=m"(bcd), "=m"(sw) : "m"(cw), "m"(values[i].x));
            printf(" ");
            for (int k = 9; k >= 0; --k)
                printf("%02x", bcd[k]);
            printf("/%02x", sw & 0x3D);
        }
        printf("\n");
    }
    __asm__ volatile("fninit");
}

static void remainders(const char *name, int ieee, Extended a, Extended b)
{
    Extended x = a, r;
    unsigned short sw;
    int step = 0;
    do {
        if (ieee)
            __asm__ volatile("fninit\n\tfldt %2\n\tfldt %3\n\tfprem1\n\tfnstsw %1\n\tfstpt %0\n\tfninit"
                             : "=m"(r), "=m"(sw) : "m"(b), "m"(x));
        else
            __asm__ volatile("fninit\n\tfldt %2\n\tfldt %3\n\tfprem\n\tfnstsw %1\n\tfstpt %0\n\tfninit"
                             : "=m"(r), "=m"(sw) : "m"(b), "m"(x));
        x = r;
        printf("%s step %d", name, step);
        printExtended("r", r);
        printf(" C0=%d C1=%d C2=%d C3=%d flags=%02x\n", (sw >> 8) & 1, (sw >> 9) & 1, (sw >> 10) & 1,
               (sw >> 14) & 1, sw & 0x3D);
    } while ((sw & 0x400) && ++step < 600);
}

/* The transcendental instructions on unsupported encodings, also beside a NaN: the
 * indefinite, invalid (twice where FPTAN and FSINCOS push). */
static void unsupportedOperands(void)
{
    static const struct {
        const char *name;
        Extended x;
    } values[] = {
        {"unnormal", {0x5074B13062780908ull, 0x2060}},
        {"pseudo-infinity", {0, 0x7FFF}},
        {"pseudo-nan", {0x4000000000000001ull, 0xFFFF}},
    };
    const Extended nan = {0xC000000000000123ull, 0x7FFF}, two = {0x8000000000000000ull, 0x4000};
    static const char *const ops[] = {"fsin", "fcos", "fptan", "fsincos", "f2xm1",
                                      "fpatan", "fyl2x", "fyl2xp1", "fpatan nan", "fyl2x nan"};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i)
        for (unsigned k = 0; k < sizeof ops / sizeof ops[0]; ++k) {
            Extended r0, r1;
            unsigned short sw;
            const Extended *second = k >= 8 ? &nan : &two;
            __asm__ volatile("fninit\n\tfldz\n\tfldt %0\n\tfldt %1" : : "m"(*second), "m"(values[i].x));
            switch (k) {
            case 0: __asm__ volatile("fsin"); break;
            case 1: __asm__ volatile("fcos"); break;
            case 2: __asm__ volatile("fptan"); break;
            case 3: __asm__ volatile("fsincos"); break;
            case 4: __asm__ volatile("f2xm1"); break;
            case 5: case 8: __asm__ volatile("fpatan"); break;
            case 6: case 9: __asm__ volatile("fyl2x"); break;
            default: __asm__ volatile("fyl2xp1"); break;
            }
            __asm__ volatile("fnstsw %0\n\tfstpt %1\n\tfstpt %2\n\tfninit" : "=m"(sw), "=m"(r0), "=m"(r1));
            printf("%-10s %-15s top=%u C2=%u flags=%02x", ops[k], values[i].name, (sw >> 11) & 7,
                   (sw >> 10) & 1, sw & 0x3F);
            printExtended("st0", r0);
            printExtended("st1", r1);
            printf("\n");
        }
}

/* The functions of the smallest normal magnitudes (and a pseudo-denormal of that value): the
 * results are normal, so precision alone is raised (DE, which the x87 also sets for the
 * pseudo-denormal, is not printed). */
static void tinyOperands(void)
{
    static const Extended values[] = {{0xFBB407E53544C000ull, 0x0001}, {0xFBB407E53544C000ull, 0x8000},
                                      {0xC000000000000000ull, 0x8001}};
    static const char *const ops[] = {"fsin", "fptan", "f2xm1", "fyl2xp1", "fpatan"};
    const Extended one = {0x8000000000000000ull, 0x3FFF};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i)
        for (unsigned k = 0; k < sizeof ops / sizeof ops[0]; ++k) {
            Extended r0;
            unsigned short sw;
            __asm__ volatile("fninit\n\tfldt %0\n\tfldt %1" : : "m"(one), "m"(values[i]));
            switch (k) {
            case 0: __asm__ volatile("fsin"); break;
            case 1: __asm__ volatile("fptan\n\tfstp %st(0)"); break;
            case 2: __asm__ volatile("f2xm1"); break;
            case 3: __asm__ volatile("fyl2xp1"); break;
            default: __asm__ volatile("fpatan"); break;
            }
            __asm__ volatile("fnstsw %0\n\tfstpt %1\n\tfninit" : "=m"(sw), "=m"(r0));
            printf("tiny %u %-8s flags=%02x", i, ops[k], sw & 0x3D);
            printExtended("st0", r0);
            printf("\n");
        }
}

/* Which operands the function instructions find invalid (signalling NaNs, infinities,
 * logarithms of negative numbers, 0 x infinity; a quiet NaN passes quietly), the division by
 * zero of log2(0) and of FXTRACT(0), precision at pi and for FPATAN's rounded multiples of
 * pi/4, and FPREM's unsupported encodings, invalid. */
static void functionFlags(void)
{
    const Extended quiet = {0xC000000000000123ull, 0x7FFF}, signalling = {0x8000000000000123ull, 0x7FFF};
    const Extended two = {0x8000000000000000ull, 0x4000}, minusTwo = {0x8000000000000000ull, 0xC000};
    const Extended zero = {0, 0}, infinity = {0x8000000000000000ull, 0x7FFF};
    const Extended minusInfinity = {0x8000000000000000ull, 0xFFFF}, pi = {PI_SIGNIFICAND, 0x4000};
    const Extended unnormal = {0x4000000000000000ull, 0x3FFF}, pseudoInfinity = {0, 0xFFFF};
    static const char *const names[] = {"fsin", "fcos", "fptan", "fsincos", "f2xm1", "fxtract",
                                        "fpatan", "fyl2x", "fyl2xp1", "fprem", "fprem1"};
    const struct {
        unsigned op;
        const Extended *y, *x;
    } cases[] = {
        {0, &two, &quiet}, {0, &two, &signalling}, {0, &two, &infinity}, {0, &two, &pi},
        {1, &two, &quiet}, {1, &two, &pi}, {2, &two, &quiet}, {2, &two, &pi},
        {3, &two, &quiet}, {4, &two, &quiet}, {4, &two, &signalling}, {5, &two, &zero},
        {6, &quiet, &two}, {6, &two, &quiet}, {6, &signalling, &two},
        {7, &two, &minusTwo}, {7, &two, &zero}, {7, &zero, &zero}, {7, &zero, &infinity},
        {7, &two, &minusInfinity}, {7, &quiet, &two}, {7, &two, &signalling},
        {8, &quiet, &zero}, {8, &two, &signalling},
        {6, &two, &infinity}, {6, &infinity, &two}, {6, &zero, &minusTwo}, {6, &infinity, &minusInfinity},
        {6, &minusTwo, &zero}, {6, &zero, &two},
        {9, &two, &unnormal}, {9, &unnormal, &two}, {10, &pseudoInfinity, &two}, {10, &quiet, &pseudoInfinity},
        {9, &zero, &two}, {10, &two, &infinity},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Extended r0, r1;
        unsigned short sw;
        __asm__ volatile("fninit\n\tfldz\n\tfldt %0\n\tfldt %1" : : "m"(*cases[i].y), "m"(*cases[i].x));
        switch (cases[i].op) {
        case 0: __asm__ volatile("fsin"); break;
        case 1: __asm__ volatile("fcos"); break;
        case 2: __asm__ volatile("fptan"); break;
        case 3: __asm__ volatile("fsincos"); break;
        case 4: __asm__ volatile("f2xm1"); break;
        case 5: __asm__ volatile("fxtract"); break;
        case 6: __asm__ volatile("fpatan"); break;
        case 7: __asm__ volatile("fyl2x"); break;
        case 8: __asm__ volatile("fyl2xp1"); break;
        case 9: __asm__ volatile("fprem"); break;
        default: __asm__ volatile("fprem1"); break;
        }
        __asm__ volatile("fnstsw %0\n\tfstpt %1\n\tfstpt %2\n\tfninit" : "=m"(sw), "=m"(r0), "=m"(r1));
        printf("flags %-8s %u top=%u flags=%02x", names[cases[i].op], i, (sw >> 11) & 7, sw & 0x3D);
        printExtended("st0", r0);
        printExtended("st1", r1);
        printf("\n");
    }
}

int main(void)
{
    trigonometry();
    tags();
    unsupportedOperands();
    tinyOperands();
    functionFlags();
    packedDecimal();
    const Extended three = {0xC000000000000000ull, 0x4000}, seven = {0xE000000000000000ull, 0x4001};
    const Extended pi = {PI_SIGNIFICAND, 0x4000};
    remainders("fprem 1e300/3", 0, (Extended){0xBF21E44003ACDD2Dull, 0x43E3}, three);
    remainders("fprem1 1e30/7", 1, (Extended){0xC9F2C9CD04674EDFull, 0x4062}, seven);
    remainders("fprem 2^100/pi", 0, (Extended){0x8000000000000000ull, 0x4063}, pi);
    remainders("fprem1 -2^200/pi", 1, (Extended){0x8000000000000000ull, 0xC0C7}, pi);
    remainders("fprem 2^70/3", 0, (Extended){0x8000000000000000ull, 0x4045}, three);
    remainders("fprem1 pi/2^-255", 1, pi, (Extended){0x8000000000000000ull, 0x3F00});
    remainders("fprem max/denormal", 0, (Extended){0xFFFFFFFFFFFFFFFFull, 0x7FFE}, (Extended){3, 0});
    return 0;
}
