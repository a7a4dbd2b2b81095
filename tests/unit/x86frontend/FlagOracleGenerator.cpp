// Runs on the x86_64 build machine. For each flag-setting instruction (or short sequence) it
// writes an x86 case to assemble for the front end, and executes the same text on the host
// processor with edge and seeded random operands, writing the result and flags as C++ rows.
// Flags x86 leaves undefined are masked out. Build with -mno-red-zone (the asm uses the stack).
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t CF = 1u << 0, PF = 1u << 2, AF = 1u << 4, ZF = 1u << 6, SF = 1u << 7, OF = 1u << 11;
constexpr uint32_t ALL = CF | PF | AF | ZF | SF | OF;

// a in EAX, b in EBX (cases may use ECX and EDX, and change EBX); the flags the text leaves.
#define HOST_CASE(name, text, mask, rule)                                                      \
    uint32_t host_##name(uint32_t* a, uint32_t b, uint32_t flagsIn)                            \
    {                                                                                          \
        uint64_t out;                                                                          \
        uint64_t in = flagsIn | 2;                                                             \
        uint32_t eax = *a;                                                                     \
        asm volatile("pushq %[in]\n\tpopfq\n\t" text "\n\tpushfq\n\tpopq %[out]"               \
                     : [out] "=&r"(out), "+a"(eax), "+b"(b)                                    \
                     : [in] "r"(in)                                                            \
                     : "cc", "rcx", "rdx");                                                    \
        *a = eax;                                                                              \
        return uint32_t(out) & (mask);                                                         \
    }

// What x86 defines of the flags beyond the case's mask depends on the count (ECX = b):
// shifts leave AF undefined, OF beyond a count of 1 and CF for counts at or past the operand
// size; rotates define OF only for a count of 1; a count of 0 changes nothing.
enum MaskRule { Fixed, Shift8, Shift16, Shift32, Rotate, DoubleShift, Count16 };

#define CL "movl %%ebx, %%ecx; "
#define SOURCE "movl $0x9abcdef1, %%ebx; "
#define SHIFT_AND_BIT_CASES(X)                                                                 \
    X(shl8, CL "shlb %%cl, %%al", ALL, Shift8) X(shl16, CL "shlw %%cl, %%ax", ALL, Shift16)     \
    X(shl32, CL "shll %%cl, %%eax", ALL, Shift32) X(shr8, CL "shrb %%cl, %%al", ALL, Shift8)    \
    X(shr16, CL "shrw %%cl, %%ax", ALL, Shift16) X(shr32, CL "shrl %%cl, %%eax", ALL, Shift32) \
    X(sar8, CL "sarb %%cl, %%al", ALL, Shift8) X(sar16, CL "sarw %%cl, %%ax", ALL, Shift16)    \
    X(sar32, CL "sarl %%cl, %%eax", ALL, Shift32)                                              \
    X(rol8, CL "rolb %%cl, %%al", ALL, Rotate) X(rol16, CL "rolw %%cl, %%ax", ALL, Rotate)     \
    X(rol32, CL "roll %%cl, %%eax", ALL, Rotate) X(ror8, CL "rorb %%cl, %%al", ALL, Rotate)    \
    X(ror16, CL "rorw %%cl, %%ax", ALL, Rotate) X(ror32, CL "rorl %%cl, %%eax", ALL, Rotate)   \
    X(rcl8, CL "rclb %%cl, %%al", ALL, Rotate) X(rcl16, CL "rclw %%cl, %%ax", ALL, Rotate)     \
    X(rcl32, CL "rcll %%cl, %%eax", ALL, Rotate) X(rcr8, CL "rcrb %%cl, %%al", ALL, Rotate)    \
    X(rcr16, CL "rcrw %%cl, %%ax", ALL, Rotate) X(rcr32, CL "rcrl %%cl, %%eax", ALL, Rotate)   \
    X(shl1_8, "shlb %%al", ALL & ~AF, Fixed) X(shl1_32, "shll %%eax", ALL & ~AF, Fixed)         \
    X(shr1_16, "shrw %%ax", ALL & ~AF, Fixed) X(sar1_32, "sarl %%eax", ALL & ~AF, Fixed)        \
    X(rcl1_8, "rclb %%al", ALL, Fixed) X(rcr1_32, "rcrl %%eax", ALL, Fixed)                    \
    X(rol1_16, "rolw %%ax", ALL, Fixed) X(ror1_8, "rorb %%al", ALL, Fixed)                     \
    X(shl32_by4, "shll $4, %%eax", ALL & ~(AF | OF), Fixed)                                    \
    X(sar8_by7, "sarb $7, %%al", ALL & ~(AF | OF), Fixed)                                      \
    X(rol16_by9, "rolw $9, %%ax", ALL & ~OF, Fixed) X(rcl8_by9, "rclb $9, %%al", ALL & ~OF, Fixed)   \
    X(shld32, CL SOURCE "shldl %%cl, %%ebx, %%eax", ALL, DoubleShift)                          \
    X(shrd32, CL SOURCE "shrdl %%cl, %%ebx, %%eax", ALL, DoubleShift)                          \
    X(shld16, CL SOURCE "shldw %%cl, %%bx, %%ax", ALL, Count16)                                \
    X(shrd16, CL SOURCE "shrdw %%cl, %%bx, %%ax", ALL, Count16)                                \
    X(bt32, "btl %%ebx, %%eax", CF, Fixed) X(bts32, "btsl %%ebx, %%eax", CF, Fixed)            \
    X(btr32, "btrl %%ebx, %%eax", CF, Fixed) X(btc32, "btcl %%ebx, %%eax", CF, Fixed)          \
    X(bts16, "btsw %%bx, %%ax", CF, Fixed) X(btc16_by17, "btcw $17, %%ax", CF, Fixed)          \
    X(btr32_by35, "btrl $35, %%eax", CF, Fixed)                                                \
    X(bsf32, "bsfl %%ebx, %%eax", ZF, Fixed) X(bsr32, "bsrl %%ebx, %%eax", ZF, Fixed)          \
    X(bsf16, "bsfw %%bx, %%ax", ZF, Fixed) X(bsr16, "bsrw %%bx, %%ax", ZF, Fixed)              \
    X(cmp32_shl32, "cmpl %%ebx, %%eax; " CL "shll %%cl, %%eax", ALL, Shift32)                  \
    X(sub32_shl32_by32, "subl %%ebx, %%eax; shll $32, %%eax", ALL, Fixed)                      \
    X(add32_shl32_by4, "addl %%ebx, %%eax; shll $4, %%eax", ALL & ~(AF | OF), Fixed)           \
    X(sub8_rcl8, "subb %%bl, %%al; " CL "rclb %%cl, %%al", ALL, Rotate)

// Only CF and OF are defined after a multiply; the high halves are checked through a move.
#define MULTIPLY_CASES(X)                                                                      \
    X(mul8, "mulb %%bl", CF | OF, Fixed) X(mul16, "mulw %%bx", CF | OF, Fixed)                 \
    X(mul16_high, "mulw %%bx; movw %%dx, %%ax", CF | OF, Fixed)                                \
    X(mul32, "mull %%ebx", CF | OF, Fixed) X(mul32_high, "mull %%ebx; movl %%edx, %%eax", CF | OF, Fixed) \
    X(imul8, "imulb %%bl", CF | OF, Fixed) X(imul16_high, "imulw %%bx; movw %%dx, %%ax", CF | OF, Fixed) \
    X(imul32_one, "imull %%ebx", CF | OF, Fixed)                                               \
    X(imul32_high, "imull %%ebx; movl %%edx, %%eax", CF | OF, Fixed)                           \
    X(imul16_two, "imulw %%bx, %%ax", CF | OF, Fixed) X(imul32_two, "imull %%ebx, %%eax", CF | OF, Fixed) \
    X(imul32_by_minus3, "imull $-3, %%ebx, %%eax", CF | OF, Fixed)                             \
    X(imul32_by_imm32, "imull $0x12345, %%ebx, %%eax", CF | OF, Fixed)                         \
    X(imul16_by_imm16, "imulw $-300, %%bx, %%ax", CF | OF, Fixed)

// SETcc and CMOVcc for every condition after CMP, SUB and TEST.
#define CONDITION_CASE(X, cc)                                                                  \
    X(cmp32_set##cc, "cmpl %%ebx, %%eax; set" #cc " %%al", ALL, Fixed)                         \
    X(sub16_set##cc, "subw %%bx, %%ax; set" #cc " %%al", ALL, Fixed)                           \
    X(test8_set##cc, "testb %%bl, %%al; set" #cc " %%al", ALL & ~AF, Fixed)                    \
    X(cmp32_cmov##cc, "cmpl %%ebx, %%eax; cmov" #cc "l %%ebx, %%eax", ALL, Fixed)              \
    X(cmp8_cmov##cc, "cmpb %%bl, %%al; cmov" #cc "w %%bx, %%ax", ALL, Fixed)
#define CONDITION_CASES(X)                                                                     \
    CONDITION_CASE(X, o) CONDITION_CASE(X, no) CONDITION_CASE(X, b) CONDITION_CASE(X, ae)      \
    CONDITION_CASE(X, e) CONDITION_CASE(X, ne) CONDITION_CASE(X, be) CONDITION_CASE(X, a)      \
    CONDITION_CASE(X, s) CONDITION_CASE(X, ns) CONDITION_CASE(X, p) CONDITION_CASE(X, np)      \
    CONDITION_CASE(X, l) CONDITION_CASE(X, ge) CONDITION_CASE(X, le) CONDITION_CASE(X, g)

#define FLAG_CASES(X)                                                                          \
    X(add8, "addb %%bl, %%al", ALL, Fixed) X(add16, "addw %%bx, %%ax", ALL, Fixed) X(add32, "addl %%ebx, %%eax", ALL, Fixed) \
    X(sub8, "subb %%bl, %%al", ALL, Fixed) X(sub16, "subw %%bx, %%ax", ALL, Fixed) X(sub32, "subl %%ebx, %%eax", ALL, Fixed) \
    X(adc8, "adcb %%bl, %%al", ALL, Fixed) X(adc16, "adcw %%bx, %%ax", ALL, Fixed) X(adc32, "adcl %%ebx, %%eax", ALL, Fixed) \
    X(sbb8, "sbbb %%bl, %%al", ALL, Fixed) X(sbb16, "sbbw %%bx, %%ax", ALL, Fixed) X(sbb32, "sbbl %%ebx, %%eax", ALL, Fixed) \
    X(cmp8, "cmpb %%bl, %%al", ALL, Fixed) X(cmp16, "cmpw %%bx, %%ax", ALL, Fixed) X(cmp32, "cmpl %%ebx, %%eax", ALL, Fixed) \
    X(and8, "andb %%bl, %%al", ALL & ~AF, Fixed) X(and16, "andw %%bx, %%ax", ALL & ~AF, Fixed)                \
    X(and32, "andl %%ebx, %%eax", ALL & ~AF, Fixed) X(or8, "orb %%bl, %%al", ALL & ~AF, Fixed)                \
    X(or32, "orl %%ebx, %%eax", ALL & ~AF, Fixed) X(xor16, "xorw %%bx, %%ax", ALL & ~AF, Fixed)               \
    X(xor32, "xorl %%ebx, %%eax", ALL & ~AF, Fixed) X(test8, "testb %%al, %%al", ALL & ~AF, Fixed)            \
    X(test32, "testl %%eax, %%eax", ALL & ~AF, Fixed) X(inc8, "incb %%al", ALL, Fixed) X(inc16, "incw %%ax", ALL, Fixed) \
    X(inc32, "incl %%eax", ALL, Fixed) X(dec8, "decb %%al", ALL, Fixed) X(dec32, "decl %%eax", ALL, Fixed)          \
    X(neg8, "negb %%al", ALL, Fixed) X(neg16, "negw %%ax", ALL, Fixed) X(neg32, "negl %%eax", ALL, Fixed)           \
    X(add32_inc32, "addl %%ebx, %%eax; incl %%eax", ALL, Fixed)                                       \
    X(sub32_dec32, "subl %%ebx, %%eax; decl %%eax", ALL, Fixed)                                       \
    X(inc8_adc32, "incb %%al; adcl %%ebx, %%eax", ALL, Fixed)                                         \
    X(sub8_sbb16, "subb %%bl, %%al; sbbw %%bx, %%ax", ALL, Fixed)                                     \
    X(dec32_inc8, "decl %%eax; incb %%al", ALL, Fixed) \
    SHIFT_AND_BIT_CASES(X) MULTIPLY_CASES(X) CONDITION_CASES(X)

FLAG_CASES(HOST_CASE)

struct Case {
    const char* name;
    const char* text;
    uint32_t (*run)(uint32_t*, uint32_t, uint32_t);
    uint32_t mask;
    MaskRule rule;
};

#define CASE_ROW(name, text, mask, rule) {#name, text, host_##name, mask, rule},
const Case kCases[] = {FLAG_CASES(CASE_ROW)};

// Conditional jumps follow these (the flags decide, so the same rows serve).
const char* const kBranchCases[] = {"cmp8", "cmp32", "sub16", "dec32", "test32", "and8", "add32",
                                    "inc32", "sbb32", "sub32_dec32"};
const char* const kConditions[16] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                                     "s", "ns", "p", "np", "l", "ge", "le", "g"};

uint32_t seed = 0x2545F491u;
uint32_t nextRandom()
{
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
}

// "%%" in the asm text is one "%" for the assembler.
void printAssembly(FILE* out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] == '%')
            ++p;
        fputc(*p, out);
    }
}

bool isBranchCase(const char* name)
{
    for (const char* b : kBranchCases) {
        const char* x = name;
        const char* y = b;
        while (*x && *x == *y) {
            ++x;
            ++y;
        }
        if (*x == 0 && *y == 0)
            return true;
    }
    return false;
}

// The flags x86 defines for a count-driven case with count register b.
uint32_t definedFlags(const Case& c, uint32_t b)
{
    uint32_t count = b & 31;
    if (c.rule == Fixed || count == 0)
        return c.mask;
    uint32_t mask = c.mask;
    if (count != 1)
        mask &= ~OF;
    switch (c.rule) {
    case Shift8:
    case Shift16:
    case Shift32:
        mask &= ~AF;
        if (count >= (c.rule == Shift8 ? 8u : c.rule == Shift16 ? 16u : 32u))
            mask &= ~CF;
        break;
    case DoubleShift:
    case Count16:
        mask &= ~AF;
        break;
    default:
        break;
    }
    return mask;
}

// Counts at the edges: 0, 1, below, at and past 8, 16 and 32.
const uint32_t kCounts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33};

bool countDriven(const Case& c) { return c.rule != Fixed; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    FILE* s = fopen(argv[1], "w");
    FILE* rows = fopen(argv[2], "w");
    if (!s || !rows)
        return 1;
    fprintf(s, "# Generated by FlagOracleGenerator: do not edit.\n\t.text\n");
    for (const Case& c : kCases) {
        // The flags image goes to the stack; the block ends through EDX.
        fprintf(s, "\t.globl case_%s\ncase_%s:\n\t", c.name, c.name);
        printAssembly(s, c.text);
        fprintf(s, "\n\tpushf\n\tjmp *%%edx\n");
        if (!isBranchCase(c.name))
            continue;
        for (int cc = 0; cc < 16; ++cc) {
            fprintf(s, "\t.globl case_%s_j%s\ncase_%s_j%s:\n\t", c.name, kConditions[cc], c.name,
                    kConditions[cc]);
            printAssembly(s, c.text);
            fprintf(s, "\n\tj%s 1f\n\tnop\n1:\tnop\n\tjmp *%%edx\n", kConditions[cc]);
        }
    }
    static const uint32_t kEdges[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                      0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x0F, 0x10};
    fprintf(rows, "// Generated by FlagOracleGenerator: do not edit.\n");
    for (const Case& c : kCases) {
        for (int i = 0; i < 40; ++i) {
            uint32_t a = i < 16 ? kEdges[i] : nextRandom();
            uint32_t b = i < 16 ? kEdges[(i * 7 + 3) % 16] : (i & 1 ? nextRandom() : nextRandom() & 0x1F);
            if (i >= 32)
                b = a - (i & 3); // near-equal operands
            if (countDriven(c))
                b = kCounts[i % 12] + (i >= 24 ? 0x100 * i : 0); // higher bits of ECX do not count
            if (c.rule == Count16 && (b & 31) > 16)
                b &= 15; // past the operand size a 16-bit double shift is undefined
            for (uint32_t cf = 0; cf < 2; ++cf) {
                uint32_t result = a;
                uint32_t flags = c.run(&result, b, cf ? CF : 0);
                fprintf(rows, "{\"%s\", 0x%08xu, 0x%08xu, %u, 0x%08xu, 0x%03xu, 0x%03xu},\n", c.name, a, b, cf,
                        result, flags & definedFlags(c, b), definedFlags(c, b));
            }
        }
    }
    fclose(s);
    fclose(rows);
    return 0;
}
