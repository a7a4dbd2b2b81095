/* Every x87 instruction form, run on a table of register-stack states: ST(0) from a list of
 * ordinary and special values or empty, ST(1) 1.5 or another entry of the list, TOP 0, 7 or a full stack, the four rounding
 * controls. FRSTOR sets each state up and FNSAVE records what the instruction left: registers,
 * TOP, tags, stack fault, condition codes, control word, and the memory operand. The translator
 * runs it interpreted and translated and the two outputs must agree. Exception flags are not
 * kept and not compared, nor C1 after the transcendental instructions. Each line hashes one
 * form over the operand pairs of one stack shape and rounding control; with the argument "show"
 * every state is printed, of the forms named after it or of all. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct {
    uint64_t significand;
    uint16_t signExponent;
} Extended;

static const Extended kValues[] = {
    {0, 0},                                   /* +0 */
    {0, 0x8000},                              /* -0 */
    {0xC000000000000000ull, 0x3FFF},          /* 1.5 */
    {0xB000000000000000ull, 0xC000},          /* -2.75 */
    {0x9502F90000000000ull, 0x4020},          /* 1e10 */
    {0x8000000000000000ull, 0x403F},          /* 2^64 */
    {0x8000000000000000ull, 0x3BCD},          /* smallest double denormal */
    {0x8000000000000000ull, 0x7FFF},          /* +inf */
    {0xC000000000000000ull, 0xFFFF},          /* quiet NaN, negative */
    {0xA000000000000000ull, 0x7FFF},          /* signalling NaN */
    {0x9000000000000001ull, 0x403D},          /* 2^62 + 2^59 + 1: an exact 64-bit integer */
};
#define VALUE_COUNT (sizeof kValues / sizeof kValues[0])
#define EMPTY VALUE_COUNT /* the last index stands for an empty register */

static unsigned char image[108];
static unsigned char memory[32];
static int showing;

typedef void (*Form)(void);

/* The instruction between FRSTOR and FNSAVE, with its memory operand at `memory`. */
#define FORM(name, text)                                                                          \
    static void form_##name(void)                                                                 \
    {                                                                                             \
        __asm__ volatile("frstor %0\n\t" text "\n\tfnsave %0"                                     \
                         : "+m"(image), "+m"(memory)                                              \
                         :                                                                        \
                         : "eax", "cc");                                                          \
    }

/* name, text, transcendental (C1 not compared) */
#define FORMS(X)                                                                                  \
    X(fld_st1, "fld %%st(1)", 0) X(fld_m32, "flds %1", 0) X(fld_m64, "fldl %1", 0)                \
    X(fld_m80, "fldt %1", 0) X(fst_st1, "fst %%st(1)", 0) X(fstp_st1, "fstp %%st(1)", 0)          \
    X(fst_m32, "fsts %1", 0) X(fstp_m64, "fstpl %1", 0) X(fstp_m80, "fstpt %1", 0)                \
    X(fild_m16, "filds %1", 0) X(fild_m32, "fildl %1", 0) X(fild_m64, "fildll %1", 0)             \
    X(fist_m16, "fists %1", 0) X(fistp_m32, "fistpl %1", 0) X(fistp_m64, "fistpll %1", 0)         \
    X(fbld, "fbld %1", 0) X(fbstp, "fbstp %1", 0) X(fxch, "fxch %%st(1)", 0) X(fchs, "fchs", 0)   \
    X(fabs, "fabs", 0) X(fsqrt, "fsqrt", 0) X(frndint, "frndint", 0) X(fscale, "fscale", 0)       \
    X(fxtract, "fxtract", 0) X(fxam, "fxam", 0) X(fprem, "fprem", 0) X(fprem1, "fprem1", 0)       \
    X(fadd, "fadd %%st(1), %%st", 0) X(fadd_to, "fadd %%st, %%st(1)", 0) X(faddp, "faddp", 0)     \
    X(fsub, "fsub %%st(1), %%st", 0) X(fsubr, "fsubr %%st(1), %%st", 0)                            \
    X(fsubp, ".byte 0xde, 0xe9", 0) X(fsubrp, ".byte 0xde, 0xe1", 0)                               \
    X(fmul, "fmul %%st(1), %%st", 0) X(fmulp, "fmulp", 0) X(fdiv, "fdiv %%st(1), %%st", 0)        \
    X(fdivr, "fdivr %%st(1), %%st", 0) X(fdivp, ".byte 0xde, 0xf9", 0)                              \
    X(fdivrp, ".byte 0xde, 0xf1", 0) X(fadd_m32, "fadds %1", 0) X(fsub_m64, "fsubl %1", 0)        \
    X(fmul_m64, "fmull %1", 0) X(fdivr_m32, "fdivrs %1", 0) X(fiadd_m16, "fiadds %1", 0)         \
    X(fidiv_m32, "fidivl %1", 0) X(fisubr_m32, "fisubrl %1", 0) X(fimul_m16, "fimuls %1", 0)      \
    X(fcom, "fcom %%st(1)", 0) X(fcomp, "fcomp %%st(1)", 0) X(fcompp, "fcompp", 0)                \
    X(fucom, "fucom %%st(1)", 0) X(fucomp, "fucomp %%st(1)", 0) X(fucompp, "fucompp", 0)          \
    X(fcom_m64, "fcoml %1", 0) X(fcomp_m32, "fcomps %1", 0) X(ficom_m32, "ficoml %1", 0)          \
    X(ficomp_m16, "ficomps %1", 0)                                                                \
    X(fcomi, "fcomi %%st(1), %%st\n\tsetc 16+%1\n\tsetz 17+%1\n\tsetp 18+%1", 0)                  \
    X(fucomip, "fucomip %%st(1), %%st\n\tsetc 16+%1\n\tsetz 17+%1\n\tsetp 18+%1", 0)              \
    X(fcmovb, "stc\n\tfcmovb %%st(1), %%st", 0) X(fcmovnb, "stc\n\tfcmovnb %%st(1), %%st", 0)     \
    X(fcmove, "cmp %%eax, %%eax\n\tfcmove %%st(1), %%st", 0)                                      \
    X(fcmovnu, "cmp %%eax, %%eax\n\tfcmovnu %%st(1), %%st", 0)                                    \
    X(fld1, "fld1", 0) X(fldz, "fldz", 0) X(fldpi, "fldpi", 0) X(fldl2e, "fldl2e", 0)             \
    X(fldl2t, "fldl2t", 0) X(fldln2, "fldln2", 0) X(fldlg2, "fldlg2", 0)                          \
    X(f2xm1, "f2xm1", 1) X(fyl2x, "fyl2x", 1) X(fyl2xp1, "fyl2xp1", 1) X(fpatan, "fpatan", 1)     \
    X(fptan, "fptan", 1) X(fsin, "fsin", 1) X(fcos, "fcos", 1) X(fsincos, "fsincos", 1)           \
    X(fincstp, "fincstp", 0) X(fdecstp, "fdecstp", 0) X(ffree, "ffree %%st(1)", 0)                \
    X(ffreep, ".byte 0xdf, 0xc0", 0) X(fninit, "fninit", 0) X(fldcw, "fldcw %1", 0)              \
    X(fnstcw, "fnstcw %1", 0) X(fnstsw_m16, "fnstsw %1", 0)                                       \
    X(fnstsw_ax, "fnstsw %%ax\n\tmovw %%ax, 16+%1", 0) X(fnstenv, "fnstenv %1", 0)

#define DEFINE_FORM(name, text, transcendental) FORM(name, text)
FORMS(DEFINE_FORM)

static const struct {
    const char *name;
    Form run;
    int transcendental;
} kForms[] = {
#define FORM_ROW(name, text, transcendental) {#name, form_##name, transcendental},
    FORMS(FORM_ROW)
};

/* Stack shapes: TOP 0 and 7 with ST(2) to ST(7) empty, and TOP 3 with the stack full (ST(2)
 * to ST(7) hold 1.0), where a push overflows. */
static const struct {
    unsigned top;
    int full;
} kShapes[] = {{0, 0}, {7, 0}, {3, 1}};

static void put16(unsigned at, unsigned v)
{
    image[at] = (unsigned char)v;
    image[at + 1] = (unsigned char)(v >> 8);
}

static void setRegister(unsigned k, const Extended *v)
{
    memcpy(image + 28 + 10 * k, &v->significand, 8);
    memcpy(image + 36 + 10 * k, &v->signExponent, 2);
}

/* The memory operand: an 80-bit value (read as it is by m80 forms, as its low bytes by the
 * others), then zeros. */
static void prepare(unsigned shape, unsigned rc, unsigned first, unsigned second)
{
    static const Extended one = {0x8000000000000000ull, 0x3FFF};
    unsigned k, tag = 0;
    memset(image, 0, sizeof image);
    memset(memory, 0, sizeof memory);
    put16(0, 0x037F | rc << 10);
    put16(4, kShapes[shape].top << 11);
    for (k = 0; k < 8; ++k) {
        unsigned index = k == 0 ? first : k == 1 ? second : kShapes[shape].full ? 0 : EMPTY;
        unsigned physical = (kShapes[shape].top + k) & 7;
        /* Tag 3 marks empty; the x87 recomputes the others from the values. */
        tag |= (index == EMPTY ? 3u : 0u) << (2 * physical);
        setRegister(k, index == EMPTY ? &kValues[0] : k >= 2 ? &one : &kValues[index]);
    }
    put16(8, tag);
    const Extended *m = &kValues[(second + 3) % VALUE_COUNT];
    memcpy(memory, &m->significand, 8);
    memcpy(memory + 8, &m->signExponent, 2);
}

/* What is compared: control word, status word but for the exception bits (and C1 after the
 * transcendental instructions), tag word, the eight registers, the memory operand. */
static void record(unsigned char out[128], int transcendental)
{
    unsigned sw = (image[4] | image[5] << 8) & (transcendental ? 0x7D40 : 0x7F40);
    memcpy(out, image, 2);
    out[2] = (unsigned char)sw;
    out[3] = (unsigned char)(sw >> 8);
    memcpy(out + 4, image + 8, 2);
    memcpy(out + 6, image + 28, 80);
    memcpy(out + 86, memory, 32);
    memset(out + 118, 0, 10);
}

static uint64_t hash(uint64_t h, const unsigned char *bytes, unsigned n)
{
    unsigned i;
    for (i = 0; i < n; ++i)
        h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}

int main(int argc, char **argv)
{
    unsigned f, shape, rc, first, second, partner, i;
    int a, named, excluding;
    showing = argc > 1 && strcmp(argv[1], "show") == 0;
    excluding = argc > 1 && strcmp(argv[1], "except") == 0;
    for (f = 0; f < sizeof kForms / sizeof kForms[0]; ++f) {
        named = 0;
        for (a = 2; a < argc; ++a)
            named |= strcmp(argv[a], kForms[f].name) == 0;
        if (argc > 2 && named == excluding)
            continue;
        for (shape = 0; shape < 3; ++shape)
            for (rc = 0; rc < 4; ++rc) {
                uint64_t h = 0xCBF29CE484222325ull;
                for (first = 0; first <= EMPTY; ++first)
                    for (partner = 0; partner < 2; ++partner) {
                        unsigned char out[128];
                        second = partner == 0 ? 2 : (first + 5) % (EMPTY + 1);
                        prepare(shape, rc, first, second);
                        kForms[f].run();
                        record(out, kForms[f].transcendental);
                        h = hash(h, out, sizeof out);
                        if (showing) {
                            printf("%s %u %u %u %u:", kForms[f].name, shape, rc, first, second);
                            for (i = 0; i < sizeof out - 10; ++i)
                                printf("%s%02x", i == 6 || i == 86 ? " " : "", out[i]);
                            printf("\n");
                        }
                    }
                if (!showing)
                    printf("%-11s shape %u rc %u: %016llx\n", kForms[f].name, shape, rc, (unsigned long long)h);
            }
    }
    return 0;
}
