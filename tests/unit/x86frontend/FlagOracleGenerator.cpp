// Runs on the x86_64 build machine. For each flag-setting instruction (or short sequence) it
// writes an x86 case to assemble for the front end, and executes the same text on the host
// processor with edge and seeded random operands, writing the result and flags as C++ rows.
// Flags x86 leaves undefined are masked out. Build with -mno-red-zone (the asm uses the stack).
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t CF = 1u << 0, PF = 1u << 2, AF = 1u << 4, ZF = 1u << 6, SF = 1u << 7, OF = 1u << 11;
constexpr uint32_t ALL = CF | PF | AF | ZF | SF | OF;

#define HOST_CASE(name, text, mask)                                                            \
    uint32_t host_##name(uint32_t* a, uint32_t b, uint32_t flagsIn)                            \
    {                                                                                          \
        uint64_t out;                                                                          \
        uint64_t in = flagsIn | 2;                                                             \
        uint32_t eax = *a;                                                                     \
        asm volatile("pushq %[in]\n\tpopfq\n\t" text "\n\tpushfq\n\tpopq %[out]"               \
                     : [out] "=&r"(out), "+a"(eax)                                             \
                     : [in] "r"(in), "b"(b)                                                    \
                     : "cc");                                                                  \
        *a = eax;                                                                              \
        return uint32_t(out) & (mask);                                                         \
    }

#define FLAG_CASES(X)                                                                          \
    X(add8, "addb %%bl, %%al", ALL) X(add16, "addw %%bx, %%ax", ALL) X(add32, "addl %%ebx, %%eax", ALL) \
    X(sub8, "subb %%bl, %%al", ALL) X(sub16, "subw %%bx, %%ax", ALL) X(sub32, "subl %%ebx, %%eax", ALL) \
    X(adc8, "adcb %%bl, %%al", ALL) X(adc16, "adcw %%bx, %%ax", ALL) X(adc32, "adcl %%ebx, %%eax", ALL) \
    X(sbb8, "sbbb %%bl, %%al", ALL) X(sbb16, "sbbw %%bx, %%ax", ALL) X(sbb32, "sbbl %%ebx, %%eax", ALL) \
    X(cmp8, "cmpb %%bl, %%al", ALL) X(cmp16, "cmpw %%bx, %%ax", ALL) X(cmp32, "cmpl %%ebx, %%eax", ALL) \
    X(and8, "andb %%bl, %%al", ALL & ~AF) X(and16, "andw %%bx, %%ax", ALL & ~AF)                \
    X(and32, "andl %%ebx, %%eax", ALL & ~AF) X(or8, "orb %%bl, %%al", ALL & ~AF)                \
    X(or32, "orl %%ebx, %%eax", ALL & ~AF) X(xor16, "xorw %%bx, %%ax", ALL & ~AF)               \
    X(xor32, "xorl %%ebx, %%eax", ALL & ~AF) X(test8, "testb %%al, %%al", ALL & ~AF)            \
    X(test32, "testl %%eax, %%eax", ALL & ~AF) X(inc8, "incb %%al", ALL) X(inc16, "incw %%ax", ALL) \
    X(inc32, "incl %%eax", ALL) X(dec8, "decb %%al", ALL) X(dec32, "decl %%eax", ALL)          \
    X(neg8, "negb %%al", ALL) X(neg16, "negw %%ax", ALL) X(neg32, "negl %%eax", ALL)           \
    X(add32_inc32, "addl %%ebx, %%eax; incl %%eax", ALL)                                       \
    X(sub32_dec32, "subl %%ebx, %%eax; decl %%eax", ALL)                                       \
    X(inc8_adc32, "incb %%al; adcl %%ebx, %%eax", ALL)                                         \
    X(sub8_sbb16, "subb %%bl, %%al; sbbw %%bx, %%ax", ALL)                                     \
    X(dec32_inc8, "decl %%eax; incb %%al", ALL)

FLAG_CASES(HOST_CASE)

struct Case {
    const char* name;
    const char* text;
    uint32_t (*run)(uint32_t*, uint32_t, uint32_t);
    uint32_t mask;
};

#define CASE_ROW(name, text, mask) {#name, text, host_##name, mask},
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
            for (uint32_t cf = 0; cf < 2; ++cf) {
                uint32_t result = a;
                uint32_t flags = c.run(&result, b, cf ? CF : 0);
                fprintf(rows, "{\"%s\", 0x%08xu, 0x%08xu, %u, 0x%08xu, 0x%03xu, 0x%03xu},\n", c.name, a, b, cf,
                        result, flags, c.mask);
            }
        }
    }
    fclose(s);
    fclose(rows);
    return 0;
}
