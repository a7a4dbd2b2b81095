// Runs on the x86_64 build machine: executes each recordable flag-setting instruction on the
// host processor with edge and seeded random operands and prints the flags it leaves, as C++
// rows for the rectifier test. Flags the architecture leaves undefined are masked out.
// Build with -mno-red-zone: the flag images go through the stack inside the asm.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t CF = 1u << 0, PF = 1u << 2, AF = 1u << 4, ZF = 1u << 6, SF = 1u << 7,
                   OF = 1u << 11;
constexpr uint32_t ALL = CF | PF | AF | ZF | SF | OF;

struct Regs {
    uint32_t a, b, c, d, v;
};

// One instruction (and optionally a following INC or DEC of ESI) between two flag images.
#define HOST_OP(name, insn)                                                                     \
    uint32_t name(Regs& r, uint32_t in, int tail)                                              \
    {                                                                                           \
        uint64_t out;                                                                           \
        uint64_t fin = in | 2;                                                                  \
        if (tail == 0)                                                                          \
            asm volatile("pushq %[fin]\n\tpopfq\n\t" insn "\n\tpushfq\n\tpopq %[out]"           \
                         : [out] "=&r"(out), "+a"(r.a), "+b"(r.b), "+c"(r.c), "+d"(r.d),        \
                           "+S"(r.v)                                                            \
                         : [fin] "r"(fin)                                                       \
                         : "cc");                                                               \
        else if (tail == 2)                                                                     \
            asm volatile("pushq %[fin]\n\tpopfq\n\t" insn "\n\tincl %%esi\n\tpushfq\n\tpopq %[out]" \
                         : [out] "=&r"(out), "+a"(r.a), "+b"(r.b), "+c"(r.c), "+d"(r.d),        \
                           "+S"(r.v)                                                            \
                         : [fin] "r"(fin)                                                       \
                         : "cc");                                                               \
        else                                                                                    \
            asm volatile("pushq %[fin]\n\tpopfq\n\t" insn "\n\tdecl %%esi\n\tpushfq\n\tpopq %[out]" \
                         : [out] "=&r"(out), "+a"(r.a), "+b"(r.b), "+c"(r.c), "+d"(r.d),        \
                           "+S"(r.v)                                                            \
                         : [fin] "r"(fin)                                                       \
                         : "cc");                                                               \
        return uint32_t(out) & ALL;                                                             \
    }

HOST_OP(sub8, "subb %%bl, %%al")
HOST_OP(sub16, "subw %%bx, %%ax")
HOST_OP(sub32, "subl %%ebx, %%eax")
HOST_OP(add16, "addw %%bx, %%ax")
HOST_OP(add32, "addl %%ebx, %%eax")
HOST_OP(and8, "andb %%bl, %%al")
HOST_OP(and16, "andw %%bx, %%ax")
HOST_OP(and32, "andl %%ebx, %%eax")
HOST_OP(or8, "orb %%bl, %%al")
HOST_OP(or16, "orw %%bx, %%ax")
HOST_OP(or32, "orl %%ebx, %%eax")
HOST_OP(xor8, "xorb %%bl, %%al")
HOST_OP(xor32, "xorl %%ebx, %%eax")
HOST_OP(adc32, "adcl %%ebx, %%eax")
HOST_OP(sbb32, "sbbl %%ebx, %%eax")
HOST_OP(inc8, "incb %%al")
HOST_OP(shl32, "shll %%cl, %%eax")
HOST_OP(shl1_8, "shlb $1, %%al")
HOST_OP(shl1_32, "shll $1, %%eax")
HOST_OP(shr8, "shrb %%cl, %%al")
HOST_OP(shr32, "shrl %%cl, %%eax")
HOST_OP(sar32, "sarl %%cl, %%eax")
HOST_OP(shld32, "shldl %%cl, %%edx, %%eax")
HOST_OP(shrd32, "shrdl %%cl, %%edx, %%eax")
HOST_OP(mul32, "mull %%ebx")
HOST_OP(imul32, "imull %%ebx, %%eax")
HOST_OP(bsf32, "bsfl %%ebx, %%eax")
HOST_OP(neg32, "negl %%eax")
HOST_OP(sahf, "movb %%al, %%ah\n\tsahf")

using HostOp = uint32_t (*)(Regs&, uint32_t, int);

// Which flags the instruction defines, given the masked shift count.
enum Rule { ARITH, LOGIC, INC8, SHIFT, SHIFT1, SHIFT8, MUL, SCAN, SAHF };

struct OpInfo {
    unsigned encoding;
    unsigned bits;
    HostOp op;
    Rule rule;
    bool shiftCount; // operand 2 is a count
};

const OpInfo kOps[] = {
    {1, 32, sub32, ARITH, false},  {2, 32, add32, ARITH, false},   {3, 32, and32, LOGIC, false},
    {4, 8, and8, LOGIC, false},    {5, 8, sub8, ARITH, false},     {6, 32, shl32, SHIFT, true},
    {7, 32, xor32, LOGIC, false},  {8, 16, sub16, ARITH, false},   {9, 32, sar32, SHIFT, true},
    {10, 32, or32, LOGIC, false},  {11, 32, imul32, MUL, false},   {12, 32, shr32, SHIFT, true},
    {13, 32, adc32, ARITH, false}, {14, 16, and16, LOGIC, false},  {15, 32, mul32, MUL, false},
    {16, 32, shl1_32, SHIFT1, true}, {17, 32, neg32, ARITH, false}, {19, 8, xor8, LOGIC, false},
    {20, 16, add16, ARITH, false}, {21, 32, shrd32, SHIFT, true},  {22, 32, sbb32, ARITH, false},
    {24, 32, bsf32, SCAN, false},  {25, 16, or16, LOGIC, false},   {26, 8, shl1_8, SHIFT1, true},
    {27, 8, shr8, SHIFT8, true},   {28, 32, shld32, SHIFT, true},  {29, 0, sahf, SAHF, false},
    {30, 8, inc8, INC8, false},    {31, 8, or8, LOGIC, false},
};

uint32_t definedFlags(const OpInfo& info, uint32_t count)
{
    switch (info.rule) {
    case ARITH:
    case INC8:
        return ALL;
    case LOGIC:
        return ALL & ~AF;
    case SHIFT:
    case SHIFT1:
        // A zero count changes nothing; OF is defined for a count of 1 only; AF never.
        if (count == 0)
            return ALL;
        return (ALL & ~AF & ~OF) | (count == 1 ? OF : 0);
    case SHIFT8:
        if (count == 0)
            return ALL;
        return (count <= 8 ? CF : 0) | ZF | SF | PF | (count == 1 ? OF : 0);
    case MUL:
        return CF | OF;
    case SCAN:
        return ZF;
    case SAHF:
        return ALL;
    }
    return 0;
}

uint64_t rngState = 0x2545F4914F6CDD1Dull;

uint32_t nextRandom()
{
    rngState ^= rngState << 13;
    rngState ^= rngState >> 7;
    rngState ^= rngState << 17;
    return uint32_t(rngState >> 16);
}

const uint32_t kEdges[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                           0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                           0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x0F,       0x10,       0x40000000};

void printRow(const OpInfo& info, const Regs& in, uint32_t flagsIn, int tail, uint32_t flagsOut,
              uint32_t mask)
{
    std::printf("    {%u, %d, 0x%03X, 0x%03X, 0x%03X, 0x%08X, 0x%08X, 0x%08X, 0x%08X},\n",
                info.encoding, tail, flagsIn, flagsOut, mask, in.a, in.b, in.d, in.v);
}

void emit(const OpInfo& info, uint32_t a, uint32_t b, uint32_t d, uint32_t flagsIn, int tail,
          uint32_t v)
{
    if (info.rule == SHIFT1)
        b = 1;
    if (info.rule == SHIFT8)
        a &= 0xFF; // the recorded operand of an 8-bit SHR is zero-extended
    if (info.shiftCount && info.rule != SHIFT1 && (b & 31) == 0 && (nextRandom() & 1))
        b &= ~31u;
    Regs r{a, b, b, d, v};
    Regs in = r;
    uint32_t out = info.op(r, flagsIn, tail);
    uint32_t mask = definedFlags(info, b & 31);
    if (tail != 0)
        mask |= ALL & ~CF; // the INC or DEC defines all but CF
    printRow(info, in, flagsIn, tail, out, mask);
}

void generateIntegerRows()
{
    std::printf("const NativeFlagCase kNativeFlagCases[] = {\n");
    for (const OpInfo& info : kOps) {
        for (uint32_t a : kEdges)
            for (uint32_t b : kEdges)
                emit(info, a, b, nextRandom(), nextRandom() & ALL, 0, 0);
        for (int i = 0; i < 200; ++i) {
            uint32_t b = nextRandom();
            if (info.shiftCount && (i & 1))
                b &= 31;
            emit(info, nextRandom(), b, nextRandom(), nextRandom() & ALL, 0, 0);
        }
        // Pending INC and DEC over the record, at edge and random values.
        for (int tail = 2; tail <= 3; ++tail) {
            for (uint32_t v : kEdges)
                emit(info, nextRandom(), nextRandom() & 63, nextRandom(), nextRandom() & ALL,
                     tail, v);
        }
    }
    std::printf("};\n\n");
}

// FCOMI's flags for ST0 = x against y.
uint32_t hostFcomi(double x, double y, uint32_t in)
{
    uint64_t out;
    uint64_t fin = in | 2;
    asm volatile("fldl %[y]\n\tfldl %[x]\n\tpushq %[fin]\n\tpopfq\n\tfcomi %%st(1), %%st\n\t"
                 "pushfq\n\tpopq %[out]\n\tfstp %%st(0)\n\tfstp %%st(0)"
                 : [out] "=&r"(out)
                 : [x] "m"(x), [y] "m"(y), [fin] "r"(fin)
                 : "cc", "st", "st(1)");
    return uint32_t(out) & ALL;
}

// FUCOM, FNSTSW AX, SAHF: the status word it stores and the flags SAHF then sets.
void hostCompareStatus(double x, double y, uint32_t in, uint32_t* status, uint32_t* flags)
{
    uint64_t out;
    uint64_t fin = in | 2;
    uint32_t ax = 0;
    asm volatile("fldl %[y]\n\tfldl %[x]\n\tfucom %%st(1)\n\tfnstsw %%ax\n\tpushq %[fin]\n\t"
                 "popfq\n\tsahf\n\tpushfq\n\tpopq %[out]\n\tfstp %%st(0)\n\tfstp %%st(0)"
                 : [out] "=&r"(out), "+a"(ax)
                 : [x] "m"(x), [y] "m"(y), [fin] "r"(fin)
                 : "cc", "st", "st(1)");
    *status = ax & 0xFFFF;
    *flags = uint32_t(out) & ALL;
}

void generateFloatRows()
{
    const double edges[] = {0.0, -0.0, 1.0, -1.0, 2.5, 1e300, -1e300, INFINITY, -INFINITY, NAN};
    std::printf("const NativeCompareCase kNativeCompareCases[] = {\n");
    for (double x : edges) {
        for (double y : edges) {
            uint32_t in = nextRandom() & ALL;
            uint32_t status, flags;
            hostCompareStatus(x, y, in, &status, &flags);
            uint32_t fcomi = hostFcomi(x, y, in);
            uint64_t xb, yb;
            std::memcpy(&xb, &x, 8);
            std::memcpy(&yb, &y, 8);
            std::printf("    {0x%016llXull, 0x%016llXull, 0x%03X, 0x%04X, 0x%03X, 0x%03X},\n",
                        (unsigned long long)xb, (unsigned long long)yb, in, status, flags, fcomi);
        }
    }
    std::printf("};\n");
}

} // namespace

int main()
{
    std::printf("// Generated on the build machine by NativeFlagCaseGenerator; do not edit.\n");
    generateIntegerRows();
    generateFloatRows();
    return 0;
}
