// Runs on the x86_64 build machine. For each x87 case it writes the instruction as an x86 case
// for the interpreter and executes the same text on the host x87, with ST(0) = a, ST(1) = b and
// a memory operand holding c in the case's format, in the four rounding modes; it writes the
// state that FNSAVE then shows, EFLAGS and the memory operand as C++ rows.
// Double rows run the host at 53-bit precision over operands whose results stay in the double
// range, so that they round as double arithmetic does; extended rows run at 64 bits.
// Build with -mno-red-zone (the asm uses the stack).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

enum Memory { NONE, F32, F64, F80, I16, I32, I64, BCD };
enum Modes { BOTH = 3, EXTENDED_ONLY = 2, DOUBLE_ONLY = 1 };
constexpr unsigned C0 = 1 << 8, C1 = 1 << 9, C2 = 1 << 10, C3 = 1 << 14;
constexpr unsigned COMPARE = C0 | C1 | C2 | C3, ALL_CODES = C0 | C1 | C2 | C3, NO_CODES = 0;

struct Frame {
    uint16_t controlWord;
    uint8_t pad0[6];
    uint64_t flagsIn;
    uint8_t b[16];
    uint8_t a[16];
    uint8_t memory[32];
    uint8_t image[108];
};

// MEM stands for the memory operand: (%rdx) here, (%edx) in the interpreter's copy.
#define HOST_CASE(name, text, memory, modes, codes)                                            \
    uint64_t host_##name(Frame* f)                                                             \
    {                                                                                          \
        uint64_t flags;                                                                        \
        asm volatile("fninit\n\tfldcw (%[f])\n\tfldt 16(%[f])\n\tfldt 32(%[f])\n\t"            \
                     "lea 48(%[f]), %%rdx\n\tpushq 8(%[f])\n\tpopfq\n\t" text "\n\tpushfq\n\tpopq %[fl]\n\t"             \
                     "fnsave 80(%[f])\n\tfninit"                                               \
                     : [fl] "=&r"(flags)                                                       \
                     : [f] "r"(f)                                                              \
                     : "rdx", "memory", "cc");                                                 \
        return flags;                                                                          \
    }
#define M "(%%rdx)"

#define CASES(X)                                                                               \
    X(fadd_st1, "fadd %%st(1), %%st", NONE, BOTH, NO_CODES)                                    \
    X(fadd_to_st1, "fadd %%st, %%st(1)", NONE, BOTH, NO_CODES)                                 \
    X(faddp, "faddp %%st, %%st(1)", NONE, BOTH, NO_CODES)                                      \
    X(fsub_st1, "fsub %%st(1), %%st", NONE, BOTH, NO_CODES)                                    \
    X(fsubr_st1, "fsubr %%st(1), %%st", NONE, BOTH, NO_CODES)                                  \
    X(fsub_to_st1, ".byte 0xdc, 0xe9", NONE, BOTH, NO_CODES)                                   \
    X(fsubr_to_st1, ".byte 0xdc, 0xe1", NONE, BOTH, NO_CODES)                                  \
    X(fsubp, ".byte 0xde, 0xe9", NONE, BOTH, NO_CODES)                                         \
    X(fsubrp, ".byte 0xde, 0xe1", NONE, BOTH, NO_CODES)                                        \
    X(fmul_st1, "fmul %%st(1), %%st", NONE, BOTH, NO_CODES)                                    \
    X(fmulp, "fmulp %%st, %%st(1)", NONE, BOTH, NO_CODES)                                      \
    X(fdiv_st1, "fdiv %%st(1), %%st", NONE, BOTH, NO_CODES)                                    \
    X(fdivr_st1, "fdivr %%st(1), %%st", NONE, BOTH, NO_CODES)                                  \
    X(fdivp, ".byte 0xde, 0xf9", NONE, BOTH, NO_CODES)                                         \
    X(fdivrp, ".byte 0xde, 0xf1", NONE, BOTH, NO_CODES)                                        \
    X(fadds, "fadds " M, F32, BOTH, NO_CODES)                                                  \
    X(fsubl, "fsubl " M, F64, BOTH, NO_CODES)                                                  \
    X(fsubrl, "fsubrl " M, F64, BOTH, NO_CODES)                                                \
    X(fmull, "fmull " M, F64, BOTH, NO_CODES)                                                  \
    X(fdivrs, "fdivrs " M, F32, BOTH, NO_CODES)                                                \
    X(fiadds, "fiadds " M, I16, BOTH, NO_CODES)                                                \
    X(fidivl, "fidivl " M, I32, BOTH, NO_CODES)                                                \
    X(fld_st1, "fld %%st(1)", NONE, BOTH, C1)                                                  \
    X(flds, "flds " M, F32, BOTH, C1)                                                          \
    X(fldl, "fldl " M, F64, BOTH, C1)                                                          \
    X(fldt, "fldt " M, F80, BOTH, C1)                                                          \
    X(filds, "filds " M, I16, BOTH, C1)                                                        \
    X(fildl, "fildl " M, I32, BOTH, C1)                                                        \
    X(fildll, "fildll " M, I64, BOTH, C1)                                                      \
    X(fbld, "fbld " M, BCD, BOTH, C1)                                                          \
    X(fld1, "fld1", NONE, BOTH, C1)                                                            \
    X(fldz, "fldz", NONE, BOTH, C1)                                                            \
    X(fldpi, "fldpi", NONE, BOTH, C1)                                                          \
    X(fldl2t, "fldl2t", NONE, BOTH, C1)                                                        \
    X(fldl2e, "fldl2e", NONE, BOTH, C1)                                                        \
    X(fldlg2, "fldlg2", NONE, BOTH, C1)                                                        \
    X(fldln2, "fldln2", NONE, BOTH, C1)                                                        \
    X(fsts, "fsts " M, NONE, BOTH, NO_CODES)                                                   \
    X(fstpl, "fstpl " M, NONE, BOTH, NO_CODES)                                                 \
    X(fstpt, "fstpt " M, NONE, BOTH, NO_CODES)                                                 \
    X(fists, "fists " M, NONE, BOTH, NO_CODES)                                                 \
    X(fistpl, "fistpl " M, NONE, BOTH, NO_CODES)                                               \
    X(fistpll, "fistpll " M, NONE, BOTH, NO_CODES)                                             \
    X(fbstp, "fbstp " M, NONE, BOTH, NO_CODES)                                                 \
    X(fst_st1, "fst %%st(1)", NONE, BOTH, NO_CODES)                                            \
    X(fstp_st1, "fstp %%st(1)", NONE, BOTH, NO_CODES)                                          \
    X(fxch, "fxch %%st(1)", NONE, BOTH, NO_CODES)                                              \
    X(fchs, "fchs", NONE, BOTH, C1)                                                            \
    X(fabs, "fabs", NONE, BOTH, C1)                                                            \
    X(fcom, "fcom %%st(1)", NONE, BOTH, COMPARE)                                               \
    X(fcomp, "fcomp %%st(1)", NONE, BOTH, COMPARE)                                             \
    X(fcompp, "fcompp", NONE, BOTH, COMPARE)                                                   \
    X(fucom, "fucom %%st(1)", NONE, BOTH, COMPARE)                                             \
    X(fucompp, "fucompp", NONE, BOTH, COMPARE)                                                 \
    X(fcoml, "fcoml " M, F64, BOTH, COMPARE)                                                   \
    X(ficompl, "ficompl " M, I32, BOTH, COMPARE)                                               \
    X(fcomi, "fcomi %%st(1), %%st", NONE, BOTH, NO_CODES)                                      \
    X(fucomip, "fucomip %%st(1), %%st", NONE, BOTH, NO_CODES)                                  \
    X(fsqrt, "fsqrt", NONE, BOTH, NO_CODES)                                                    \
    X(frndint, "frndint", NONE, BOTH, NO_CODES)                                                \
    X(fscale, "fscale", NONE, BOTH, C1)                                                        \
    X(fxtract, "fxtract", NONE, BOTH, NO_CODES)                                                \
    X(fprem, "fprem", NONE, BOTH, ALL_CODES)                                                   \
    X(fprem1, "fprem1", NONE, BOTH, ALL_CODES)                                                 \
    X(fxam, "fxam", NONE, BOTH, ALL_CODES)                                                     \
    X(ftst, "ftst", NONE, BOTH, COMPARE)                                                       \
    X(fcmovb, "fcmovb %%st(1), %%st", NONE, BOTH, NO_CODES)                                    \
    X(fcmovnbe, "fcmovnbe %%st(1), %%st", NONE, BOTH, NO_CODES)                                \
    X(ffree_st1, "ffree %%st(1)", NONE, BOTH, NO_CODES)                                        \
    X(fincstp, "fincstp", NONE, BOTH, NO_CODES)                                                \
    X(fdecstp, "fdecstp", NONE, BOTH, NO_CODES)

CASES(HOST_CASE)

struct Case {
    const char* name;
    const char* text;
    uint64_t (*run)(Frame*);
    Memory memory;
    unsigned modes;
    unsigned codes;
};

#define CASE_ROW(name, text, memory, modes, codes) {#name, text, host_##name, memory, modes, codes},
const Case kCases[] = {CASES(CASE_ROW)};

// Operands whose double results stay normal doubles, then 80-bit only ones.
const long double kCommon[] = {0.0L,     -0.0L,  1.0L,   -1.0L,   1.5L,        -2.5L,
                               2.5L,     3.0L,   7.0L,   -7.0L,   0.1L,        1.0L / 3.0L,
                               123.5L,   -32768.4L, 32767.5L, 1e18L, 3e9L,     -1e10L - 0.5L,
                               0.75L,    1e-5L,  2.0L,   -0.5L,   NAN,         INFINITY,
                               -INFINITY, 64.0L, 1e15L + 0.5L, -123456789.25L};
const long double kExtended[] = {1.0L / 3.0L, LDBL_MAX, LDBL_MIN, LDBL_MIN / 4,  1e4000L,
                                 -0x1p-16400L, 0x1p63L, 999999999999999999.5L, 0x1p100L,
                                 -1e300L,      1e-300L, 1.0L + 0x1p-63L};

constexpr unsigned kCommonCount = sizeof kCommon / sizeof kCommon[0];
constexpr unsigned kExtendedCount = sizeof kExtended / sizeof kExtended[0];

uint32_t seed = 0x2545F491u;
uint32_t nextRandom()
{
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

long double pick(bool extended)
{
    uint32_t r = nextRandom();
    if (extended && (r & 3) == 0)
        return kExtended[(r >> 2) % kExtendedCount];
    return kCommon[(r >> 2) % kCommonCount];
}

void storeExtended(uint8_t* out, long double v)
{
    memset(out, 0, 16);
    memcpy(out, &v, 10);
}

long long clampInteger(long double v, long double low, long double high)
{
    if (v != v)
        return 0;
    return (long long)(v < low ? low : v > high ? high : v);
}

void encodeMemory(uint8_t* out, Memory kind, long double v)
{
    memset(out, 0, 32);
    switch (kind) {
    case F32: {
        float f = float(v);
        memcpy(out, &f, 4);
        break;
    }
    case F64: {
        double d = double(v);
        memcpy(out, &d, 8);
        break;
    }
    case F80:
        memcpy(out, &v, 10);
        break;
    case I16: {
        int16_t i = int16_t(clampInteger(v, -32768, 32767));
        memcpy(out, &i, 2);
        break;
    }
    case I32: {
        int32_t i = int32_t(clampInteger(v, -2147483648.0L, 2147483647.0L));
        memcpy(out, &i, 4);
        break;
    }
    case I64: {
        int64_t i = clampInteger(v, -9e18L, 9e18L);
        memcpy(out, &i, 8);
        break;
    }
    case BCD: {
        unsigned long long n = (unsigned long long)clampInteger(std::fabs(v), 0, 999999999999999999.0L);
        for (int k = 0; k < 9; ++k) {
            unsigned pair = unsigned(n % 100);
            n /= 100;
            out[k] = uint8_t((pair / 10) << 4 | pair % 10);
        }
        out[9] = std::signbit(v) ? 0x80 : 0;
        break;
    }
    default:
        break;
    }
}

uint64_t word64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

uint16_t word16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void writeRow(FILE* rows, const Case& c, unsigned extended, unsigned rc, unsigned flagSet,
              long double a, long double b, long double m)
{
    static const uint64_t kFlagSets[] = {0x2, 0x3, 0x42, 0x6, 0x43, 0x46};
    Frame f;
    memset(&f, 0, sizeof f);
    f.flagsIn = kFlagSets[flagSet % 6];
    f.controlWord = uint16_t((extended ? 0x37F : 0x27F) | rc << 10);
    storeExtended(f.a, extended ? a : (long double)double(a));
    storeExtended(f.b, extended ? b : (long double)double(b));
    encodeMemory(f.memory, c.memory, extended ? m : (long double)double(m));
    Frame in = f;
    uint64_t flags = c.run(&f);
    const uint8_t* image = f.image;
    // A double row whose result left the double range shows the host's wider exponent.
    for (unsigned k = 0; k < 3 && !extended; ++k) {
        unsigned exponent = word16(image + 36 + 10 * k) & 0x7FFF;
        if (exponent != 0 && exponent != 0x7FFF && (exponent < 0x3C01 || exponent > 0x43FE))
            return;
    }
    fprintf(rows,
            "{\"%s\", %u, %u, 0x%02x, {0x%016llxull, 0x%04x}, {0x%016llxull, 0x%04x}, "
            "{0x%016llxull, 0x%016llxull}, 0x%04x, 0x%04x, 0x%03x, ",
            c.name, extended, rc, unsigned(f.flagsIn & 0x45), (unsigned long long)word64(in.a),
            word16(in.a + 8), (unsigned long long)word64(in.b), word16(in.b + 8),
            (unsigned long long)word64(in.memory), (unsigned long long)word64(in.memory + 8),
            word16(image + 4), word16(image + 8), unsigned(flags & 0x45));
    fprintf(rows, "{");
    for (unsigned k = 0; k < 3; ++k)
        fprintf(rows, "{0x%016llxull, 0x%04x}, ", (unsigned long long)word64(image + 28 + 10 * k),
                word16(image + 36 + 10 * k));
    fprintf(rows, "}, {0x%016llxull, 0x%016llxull}, 0x%04x},\n",
            (unsigned long long)word64(f.memory), (unsigned long long)word64(f.memory + 8),
            c.codes);
}

struct Fixed {
    const char* name;
    unsigned extended;
    long double a, b;
};

// Scaling far out of range and into the denormals, remainders with their quotient bits and
// one partial step, packed decimals at their limits.
const Fixed kFixed[] = {
    {"fscale", 1, 1.0L, -16400.0L},  {"fscale", 1, 1.0L, -16383.0L},
    {"fscale", 1, 1.5L, 16384.0L},   {"fscale", 1, 1.0L, 16384.0L},
    {"fscale", 1, -1.0L, -16500.0L}, {"fscale", 1, LDBL_MIN / 4, 10.0L},
    {"fscale", 1, 1.5L, 70.0L},      {"fscale", 1, 1.5L, -20000.0L},
    {"fscale", 0, 1.5L, 70.0L},      {"fscale", 0, -3.0L, -2.5L},
    {"fprem", 1, 7.0L, 2.0L},        {"fprem", 1, -7.0L, 2.0L},
    {"fprem", 1, 0x1p100L, 3.0L},    {"fprem", 1, 5.0L, INFINITY},
    {"fprem", 1, 0.0L, 3.0L},        {"fprem", 1, 0x1p100L, 1.0L},
    {"fprem1", 1, 7.0L, 2.0L},       {"fprem1", 1, -7.0L, 2.0L},
    {"fprem1", 1, 5.0L, 2.0L},       {"fprem1", 1, 1e30L, 0.1L},
    {"fprem", 0, 7.0L, 2.0L},        {"fprem", 0, 1e18L, 0.1L},
    {"fbstp", 1, 123.5L, 0},         {"fbstp", 1, -0.0L, 0},
    {"fbstp", 1, 1e18L, 0},          {"fbstp", 1, -1e18L, 0},
    {"fbstp", 1, 999999999999999999.0L, 0}, {"fbstp", 1, 999999999999999999.5L, 0},
    {"fbstp", 1, NAN, 0},            {"fbstp", 1, -INFINITY, 0},
    {"fbstp", 0, 123.5L, 0},         {"fbstp", 0, -0.25L, 0},
    {"fxtract", 1, LDBL_MIN / 4, 0}, {"fxtract", 1, -0.0L, 0},
    {"fxam", 1, LDBL_MIN / 4, 0},    {"fxam", 0, 1e-310L, 0},
    {"fistpll", 0, 9007199254740993.0L, 0}, {"fists", 0, -32768.4L, 0},
    {"fists", 0, 32767.5L, 0},       {"fistpl", 0, 2147483647.0L, 0},
    {"fistpl", 0, NAN, 0},           {"frndint", 1, 2.5L, 0},
};

void printAssembly(FILE* out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == '%')
            ++p;
        if (p[0] == '%' && p[1] == 'r' && p[2] == 'd' && p[3] == 'x') {
            fputs("%edx", out);
            p += 3;
            continue;
        }
        fputc(*p, out);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    FILE* s = fopen(argv[1], "w");
    FILE* rows = fopen(argv[2], "w");
    if (!s || !rows)
        return 1;
    fprintf(s, "# Generated by X87HostOracle: do not edit.\n\t.text\n");
    for (const Case& c : kCases) {
        fprintf(s, "\t.globl case_%s\ncase_%s:\n\t", c.name, c.name);
        printAssembly(s, c.text);
        fprintf(s, "\n");
    }
    fprintf(s, "\t.globl case_end\ncase_end:\n\tarpl %%ax, %%ax\n");
    fprintf(rows, "// Generated by X87HostOracle: do not edit.\n");
    for (const Case& c : kCases) {
        for (unsigned extended = 0; extended < 2; ++extended) {
            if (!(c.modes & (1u << extended)))
                continue;
            for (unsigned i = 0; i < 28; ++i) {
                // Both paths load the constants rounded to nearest; an x87 rounds them by RC.
                if (strncmp(c.name, "fld", 3) == 0 && c.memory == NONE && (i & 3) != 0 &&
                    strcmp(c.name, "fld_st1") != 0)
                    continue;
                long double a = i < kCommonCount ? kCommon[i] : pick(extended);
                long double b = pick(extended), m = pick(extended);
                writeRow(rows, c, extended, i & 3, (i >> 2) % 6, a, b, m);
            }
        }
    }
    // Operands that the random choice may miss, in every rounding mode.
    for (const Fixed& fixed : kFixed)
        for (const Case& c : kCases)
            if (strcmp(c.name, fixed.name) == 0)
                for (unsigned rc = 0; rc < 4; ++rc)
                    writeRow(rows, c, fixed.extended, rc, rc, fixed.a, fixed.b, fixed.a);
    fclose(s);
    fclose(rows);
    return 0;
}
