/* The precision control at work: every arithmetic form (register, m32, m64, m80 through a
 * register, m16 and m32 integers) and FSQRT under each precision (24, 53, 64 bits and the
 * reserved value) and each rounding control, on operands with full 64-bit significands, each
 * result printed as its 80-bit image; then the C library's double sin, cos and tan, which set
 * 53 bits themselves. The rounds repeat until the blocks are hot. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define ROUNDS 12

static int printing;
static uint64_t digest;

struct image {
    uint64_t m;
    uint16_t se;
} __attribute__((packed));

static void show(const char *what, unsigned pc, unsigned rc, long double r)
{
    struct image e;
    memcpy(&e, &r, 10);
    digest = (digest ^ e.m ^ ((uint64_t)e.se << 48)) * 0x100000001b3ull;
    if (printing)
        printf("pc%u rc%u %-8s %04x:%016llx\n", pc, rc, what, e.se, (unsigned long long)e.m);
}

static void setControl(unsigned pc, unsigned rc)
{
    unsigned short cw = (unsigned short)(0x007F | (pc << 8) | (rc << 10));
    __asm__ volatile("fldcw %0" : : "m"(cw));
}

static volatile long double third, big, tiny, small;
static volatile float f32 = 1.1f;
static volatile double f64 = -2.718281828459045;
static volatile long double f80;
static volatile short i16 = -7;
static volatile int i32 = 1000003;

static void arithmetic(unsigned pc, unsigned rc)
{
    long double a = third, r;
    setControl(pc, rc);
    __asm__ volatile("fadds %2" : "=t"(r) : "0"(a), "m"(f32));
    show("fadd32", pc, rc, r);
    __asm__ volatile("fsubl %2" : "=t"(r) : "0"(a), "m"(f64));
    show("fsub64", pc, rc, r);
    __asm__ volatile("fmuls %2" : "=t"(r) : "0"(a), "m"(f32));
    show("fmul32", pc, rc, r);
    __asm__ volatile("fdivl %2" : "=t"(r) : "0"(a), "m"(f64));
    show("fdiv64", pc, rc, r);
    __asm__ volatile("fdivrl %2" : "=t"(r) : "0"(a), "m"(f64));
    show("fdivr64", pc, rc, r);
    __asm__ volatile("fiadds %2" : "=t"(r) : "0"(a), "m"(i16));
    show("fiadd16", pc, rc, r);
    __asm__ volatile("fimull %2" : "=t"(r) : "0"(a), "m"(i32));
    show("fimul32", pc, rc, r);
    __asm__ volatile("fidivl %2" : "=t"(r) : "0"(big), "m"(i32));
    show("fidiv32", pc, rc, r);
    long double b = f80;
    __asm__ volatile("faddp" : "=t"(r) : "0"(a), "u"(b) : "st(1)");
    show("fadd80", pc, rc, r);
    __asm__ volatile("fmulp" : "=t"(r) : "0"(big), "u"(b) : "st(1)");
    show("fmul80", pc, rc, r);
    __asm__ volatile("fsubrp" : "=t"(r) : "0"(tiny), "u"(a) : "st(1)");
    show("fsubr80", pc, rc, r);
    __asm__ volatile("fmulp" : "=t"(r) : "0"(tiny), "u"(small) : "st(1)");
    show("fmultiny", pc, rc, r);
    __asm__ volatile("fsqrt" : "=t"(r) : "0"(big));
    show("fsqrt", pc, rc, r);
    __asm__ volatile("fld1; faddp" : "=t"(r) : "0"(a));
    show("fadd1", pc, rc, r);
    setControl(3, 0);
}

int main(void)
{
    third = 1.0L / 3.0L;
    big = 12345678901.0L / 7.0L;
    tiny = 0x1.23456789abcdef1p-16380L;
    f80 = 2.0L / 7.0L;
    small = 0x1.fedcba9876543211p-10L;
    static const double xs[] = {1.0, 0.5, 3.0, -7.25, 1e10, 1e-5, 100.0};
    for (unsigned round = 0; round < ROUNDS; ++round) {
        printing = round == 0 || round == ROUNDS - 1;
        for (unsigned pc = 0; pc < 4; ++pc)
            for (unsigned rc = 0; rc < 4; ++rc)
                arithmetic(pc, rc);
        for (unsigned i = 0; i < sizeof xs / sizeof xs[0]; ++i) {
            volatile double x = xs[i];
            double s = sin(x), c = cos(x), t = tan(x);
            if (printing)
                printf("libm %g: %a %a %a\n", xs[i], s, c, t);
        }
    }
    printf("digest %016llx\n", (unsigned long long)digest);
    return 0;
}
