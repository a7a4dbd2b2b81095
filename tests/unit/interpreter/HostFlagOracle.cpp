// Runs on the x86_64 build machine. For each shift, rotate, double shift, register bit test,
// XADD, CMPXCHG and CMOVcc case it writes the instruction as an x86 case for the interpreter
// and executes the same text on the host processor over edge and seeded operands, writing
// EAX, EBX, ECX and the flags as C++ rows. What x86 leaves undefined is masked out.
// Build with -mno-red-zone (the asm uses the stack).
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t CF = 1u << 0, PF = 1u << 2, AF = 1u << 4, ZF = 1u << 6, SF = 1u << 7,
                   OF = 1u << 11;
constexpr uint32_t ALL = CF | PF | AF | ZF | SF | OF;

struct Registers {
    uint32_t eax, ebx, ecx;
};

#define HOST_CASE(name, text, kind, size)                                                      \
    uint32_t host_##name(Registers* r, uint32_t flagsIn)                                       \
    {                                                                                          \
        uint64_t out;                                                                          \
        uint64_t in = flagsIn | 2;                                                             \
        asm volatile("pushq %[in]\n\tpopfq\n\t" text "\n\tpushfq\n\tpopq %[out]"               \
                     : [out] "=&r"(out), "+a"(r->eax), "+b"(r->ebx), "+c"(r->ecx)              \
                     : [in] "r"(in)                                                            \
                     : "cc");                                                                  \
        return uint32_t(out) & ALL;                                                            \
    }

enum Kind { SHIFT, SAR, ROTATE, DOUBLE, BIT, PLAIN, CMOV };

#define CASES(X)                                                                               \
    X(shl8, "shlb %%cl, %%al", SHIFT, 8) X(shl16, "shlw %%cl, %%ax", SHIFT, 16)                \
    X(shl32, "shll %%cl, %%eax", SHIFT, 32) X(shr8, "shrb %%cl, %%al", SHIFT, 8)               \
    X(shr16, "shrw %%cl, %%ax", SHIFT, 16) X(shr32, "shrl %%cl, %%eax", SHIFT, 32)             \
    X(sar8, "sarb %%cl, %%al", SAR, 8) X(sar16, "sarw %%cl, %%ax", SAR, 16)                    \
    X(sar32, "sarl %%cl, %%eax", SAR, 32) X(rol8, "rolb %%cl, %%al", ROTATE, 8)                \
    X(rol16, "rolw %%cl, %%ax", ROTATE, 16) X(rol32, "roll %%cl, %%eax", ROTATE, 32)           \
    X(ror8, "rorb %%cl, %%al", ROTATE, 8) X(ror16, "rorw %%cl, %%ax", ROTATE, 16)              \
    X(ror32, "rorl %%cl, %%eax", ROTATE, 32) X(rcl8, "rclb %%cl, %%al", ROTATE, 8)             \
    X(rcl16, "rclw %%cl, %%ax", ROTATE, 16) X(rcl32, "rcll %%cl, %%eax", ROTATE, 32)           \
    X(rcr8, "rcrb %%cl, %%al", ROTATE, 8) X(rcr16, "rcrw %%cl, %%ax", ROTATE, 16)              \
    X(rcr32, "rcrl %%cl, %%eax", ROTATE, 32) X(shl1_8, "shlb $1, %%al", SHIFT, 8)              \
    X(sar1_32, "sarl $1, %%eax", SAR, 32) X(rcr1_16, "rcrw $1, %%ax", ROTATE, 16)              \
    X(shldcl16, "shldw %%cl, %%bx, %%ax", DOUBLE, 16)                                          \
    X(shldcl32, "shldl %%cl, %%ebx, %%eax", DOUBLE, 32)                                        \
    X(shrdcl16, "shrdw %%cl, %%bx, %%ax", DOUBLE, 16)                                          \
    X(shrdcl32, "shrdl %%cl, %%ebx, %%eax", DOUBLE, 32)                                        \
    X(shld4_16, "shldw $4, %%bx, %%ax", DOUBLE, 16) X(shrd7_32, "shrdl $7, %%ebx, %%eax", DOUBLE, 32) \
    X(bt32, "btl %%ecx, %%eax", BIT, 32) X(bts32, "btsl %%ecx, %%eax", BIT, 32)                \
    X(btr32, "btrl %%ecx, %%eax", BIT, 32) X(btc32, "btcl %%ecx, %%eax", BIT, 32)              \
    X(bt16, "btw %%cx, %%ax", BIT, 16) X(bts16, "btsw %%cx, %%ax", BIT, 16)                    \
    X(btc_imm, "btcl $35, %%eax", BIT, 32)                                                     \
    X(xadd8, "xaddb %%bl, %%al", PLAIN, 8) X(xadd16, "xaddw %%bx, %%ax", PLAIN, 16)            \
    X(xadd32, "xaddl %%ebx, %%eax", PLAIN, 32) X(xadd_same, "xaddl %%eax, %%eax", PLAIN, 32)   \
    X(cmpxchg8, "cmpxchgb %%bl, %%cl", PLAIN, 8) X(cmpxchg16, "cmpxchgw %%bx, %%cx", PLAIN, 16) \
    X(cmpxchg32, "cmpxchgl %%ebx, %%ecx", PLAIN, 32) X(xchg8, "xchgb %%bl, %%al", PLAIN, 8)    \
    X(xchg32, "xchgl %%ecx, %%ebx", PLAIN, 32)                                                 \
    X(cmovo, "cmovol %%ebx, %%eax", CMOV, 32) X(cmovno, "cmovnol %%ebx, %%eax", CMOV, 32)      \
    X(cmovb, "cmovbl %%ebx, %%eax", CMOV, 32) X(cmovae, "cmovael %%ebx, %%eax", CMOV, 32)      \
    X(cmove, "cmovel %%ebx, %%eax", CMOV, 32) X(cmovne, "cmovnel %%ebx, %%eax", CMOV, 32)      \
    X(cmovbe, "cmovbel %%ebx, %%eax", CMOV, 32) X(cmova, "cmoval %%ebx, %%eax", CMOV, 32)      \
    X(cmovs, "cmovsl %%ebx, %%eax", CMOV, 32) X(cmovns, "cmovnsl %%ebx, %%eax", CMOV, 32)      \
    X(cmovp, "cmovpl %%ebx, %%eax", CMOV, 32) X(cmovnp, "cmovnpl %%ebx, %%eax", CMOV, 32)      \
    X(cmovl, "cmovll %%ebx, %%eax", CMOV, 32) X(cmovge, "cmovgel %%ebx, %%eax", CMOV, 32)      \
    X(cmovle, "cmovlel %%ebx, %%eax", CMOV, 32) X(cmovg, "cmovgl %%ebx, %%eax", CMOV, 32)      \
    X(cmovw, "cmovlew %%bx, %%ax", CMOV, 16)

CASES(HOST_CASE)

struct Case {
    const char* name;
    const char* text;
    uint32_t (*run)(Registers*, uint32_t);
    Kind kind;
    unsigned size;
};

#define CASE_ROW(name, text, kind, size) {#name, text, host_##name, kind, size},
const Case kCases[] = {CASES(CASE_ROW)};

unsigned parseCount(const char* p)
{
    unsigned v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + unsigned(*p++ - '0');
    return v;
}

// The count of the shifts as the instruction takes it: CL, or the immediate in the text.
unsigned countOf(const Case& c, uint32_t ecx)
{
    const char* imm = strchr(c.text, '$');
    return (imm ? parseCount(imm + 1) : ecx) & 31;
}

struct Masks {
    uint32_t flags, eax;
};

// Flags (and result bits) that x86 defines for this case and count.
Masks masksFor(const Case& c, uint32_t ecx)
{
    const unsigned n = countOf(c, ecx);
    switch (c.kind) {
    case SHIFT:
    case SAR: {
        if (n == 0)
            return {ALL, ~0u};
        uint32_t m = ALL & ~AF;
        if (n != 1)
            m &= ~OF;
        if (c.kind == SHIFT && n >= c.size)
            m &= ~CF;
        return {m, ~0u};
    }
    case ROTATE:
        return {n == 1 || n == 0 ? ALL : ALL & ~OF, ~0u};
    case DOUBLE: {
        if (n == 0)
            return {ALL, ~0u};
        if (n > c.size)
            return {0, c.size == 16 ? 0xFFFF0000u : 0};
        uint32_t m = ALL & ~AF;
        if (n != 1)
            m &= ~OF;
        return {m, ~0u};
    }
    case BIT:
        return {CF | ZF, ~0u};
    default:
        return {ALL, ~0u};
    }
}

uint32_t seed = 0x9E3779B9u;
uint32_t nextRandom()
{
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

void printAssembly(FILE* out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == '%')
            ++p;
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
    fprintf(s, "# Generated by HostFlagOracle: do not edit.\n\t.text\n");
    for (const Case& c : kCases) {
        fprintf(s, "\t.globl case_%s\ncase_%s:\n\t", c.name, c.name);
        printAssembly(s, c.text);
        fprintf(s, "\n");
    }
    fprintf(s, "\t.globl case_end\ncase_end:\n\tarpl %%ax, %%ax\n");

    static const uint32_t kCounts[] = {0, 1, 7, 8, 9, 16, 31, 32, 33, 17, 35, 0xFFFFFFFFu, 2, 15};
    static const uint32_t kValues[] = {0, 1, 0x80, 0x81, 0x7F, 0x8000, 0x1234, 0x80000000u,
                                       0x40000000u, 0xFFFFFFFFu, 0x12345678u, 0xA000};
    static const uint32_t kFlagSets[] = {0, ALL, CF, ZF, SF, OF, SF | OF, ZF | CF, PF, AF | ZF};
    fprintf(rows, "// Generated by HostFlagOracle: do not edit.\n");
    for (const Case& c : kCases) {
        const unsigned rounds = c.kind == CMOV ? 10 : 28;
        for (unsigned i = 0; i < rounds; ++i) {
            Registers in;
            in.eax = i < 12 ? kValues[i] : nextRandom();
            in.ebx = i < 12 ? kValues[(i * 5 + 3) % 12] : nextRandom();
            in.ecx = c.kind == PLAIN ? (i & 1 ? in.eax : nextRandom())
                                     : (i < 14 ? kCounts[i] : nextRandom());
            for (unsigned f = 0; f < (c.kind == CMOV ? 10u : 2u); ++f) {
                const uint32_t flagsIn = c.kind == CMOV ? kFlagSets[f] : (f ? ALL : 0);
                Registers out = in;
                uint32_t flags = c.run(&out, flagsIn);
                Masks m = masksFor(c, in.ecx);
                fprintf(rows,
                        "{\"%s\", 0x%08xu, 0x%08xu, 0x%08xu, 0x%03xu, 0x%08xu, 0x%08xu, "
                        "0x%08xu, 0x%03xu, 0x%03xu, 0x%08xu},\n",
                        c.name, in.eax, in.ebx, in.ecx, flagsIn, out.eax, out.ebx, out.ecx,
                        flags, m.flags, m.eax);
            }
        }
    }
    fclose(s);
    fclose(rows);
    return 0;
}
