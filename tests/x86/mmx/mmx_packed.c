/* Every MMX instruction on element-boundary operands, from registers and from memory, the
 * immediate shifts with counts around each element width, the moves in every direction, and
 * EMMS handing the registers back to x87 arithmetic. Each result prints as hex; the cases run
 * in round 0 and again in a later round, when their blocks are hot enough to be translated (an
 * argument sets the number of rounds after the first).
 * The same source built for x86-64 runs natively as a second oracle. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define ROUNDS 30

static int printing;

static void show(const char *name, uint64_t a, uint64_t b, uint64_t r)
{
    if (printing)
        printf("%-12s %016llx %016llx -> %016llx\n", name, (unsigned long long)a,
               (unsigned long long)b, (unsigned long long)r);
}

/* mm0 := a; op mm1 (= b) or the quadword b into mm0; the register form and the memory form. */
#define BINARY(insn)                                                                              \
    static uint64_t reg_##insn(uint64_t a, uint64_t b)                                            \
    {                                                                                             \
        uint64_t r;                                                                               \
        __asm__ volatile("movq %1, %%mm0\n\tmovq %2, %%mm1\n\t" #insn " %%mm1, %%mm0\n\t"         \
                         "movq %%mm0, %0\n\temms"                                                 \
                         : "=m"(r) : "m"(a), "m"(b) : "mm0", "mm1");                              \
        return r;                                                                                 \
    }                                                                                             \
    static uint64_t mem_##insn(uint64_t a, uint64_t b)                                            \
    {                                                                                             \
        uint64_t r;                                                                               \
        __asm__ volatile("movq %1, %%mm3\n\t" #insn " %2, %%mm3\n\tmovq %%mm3, %0\n\temms"        \
                         : "=m"(r) : "m"(a), "m"(b) : "mm3");                                     \
        return r;                                                                                 \
    }

#define MMX_BINARY(X)                                                                             \
    X(punpcklbw) X(punpcklwd) X(punpckldq) X(punpckhbw) X(punpckhwd) X(punpckhdq) X(packsswb)     \
    X(packssdw) X(packuswb) X(pcmpgtb) X(pcmpgtw) X(pcmpgtd) X(pcmpeqb) X(pcmpeqw) X(pcmpeqd)     \
    X(paddb) X(paddw) X(paddd) X(paddsb) X(paddsw) X(paddusb) X(paddusw) X(psubb) X(psubw)        \
    X(psubd) X(psubsb) X(psubsw) X(psubusb) X(psubusw) X(pmullw) X(pmulhw) X(pmaddwd) X(psrlw)    \
    X(psrld) X(psrlq) X(psraw) X(psrad) X(psllw) X(pslld) X(psllq) X(pand) X(pandn) X(por)        \
    X(pxor)

MMX_BINARY(BINARY)

typedef uint64_t (*Binary)(uint64_t, uint64_t);
static const struct {
    const char *name;
    Binary reg, mem;
} binaries[] = {
#define BINARY_ROW(insn) {#insn, reg_##insn, mem_##insn},
    MMX_BINARY(BINARY_ROW)
};

/* The shifts by an immediate (0F 71, 72, 73). */
#define IMMEDIATE(insn, count)                                                                    \
    static uint64_t insn##_##count(uint64_t a)                                                    \
    {                                                                                             \
        uint64_t r;                                                                               \
        __asm__ volatile("movq %1, %%mm5\n\t" #insn " $" #count ", %%mm5\n\tmovq %%mm5, %0\n\temms" \
                         : "=m"(r) : "m"(a) : "mm5");                                             \
        return r;                                                                                 \
    }
#define COUNTS(X, insn) X(insn, 0) X(insn, 1) X(insn, 7) X(insn, 15) X(insn, 16) X(insn, 31)      \
    X(insn, 32) X(insn, 63) X(insn, 64) X(insn, 255)
#define SHIFTS(X)                                                                                 \
    COUNTS(X, psrlw) COUNTS(X, psrld) COUNTS(X, psrlq) COUNTS(X, psraw) COUNTS(X, psrad)          \
    COUNTS(X, psllw) COUNTS(X, pslld) COUNTS(X, psllq)
SHIFTS(IMMEDIATE)

typedef uint64_t (*Unary)(uint64_t);
static const struct {
    const char *name;
    unsigned count;
    Unary run;
} immediates[] = {
#define IMMEDIATE_ROW(insn, count) {#insn "$", count, insn##_##count},
    SHIFTS(IMMEDIATE_ROW)
};

/* Lanes at the signed and unsigned limits of bytes, words and doublewords, and plain data. */
static const uint64_t values[][2] = {
    {0x7F80FF0001FE8102ULL, 0x0101010101010101ULL},
    {0xF005207F80FF0A00ULL, 0x200A01FF80010A05ULL},
    {0x7FFF800000017FFEULL, 0x00018000FFFF0001ULL},
    {0x8000800080008000ULL, 0x8000800080008000ULL},
    {0x00800100FFFFFF7FULL, 0xFF80007F00FF8001ULL},
    {0x7FFFFFFF80000000ULL, 0x0001234580000001ULL},
    {0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL},
    {0xFFFFFFFFFFFFFFFFULL, 0x0000000000000010ULL},
    {0x0123456789ABCDEFULL, 0x0000000100000000ULL},
    {0x8000000080000000ULL, 0x0000000000000028ULL},
};

static uint64_t movq_registers(uint64_t a)
{
    uint64_t r;
    __asm__ volatile("movq %1, %%mm7\n\tmovq %%mm7, %%mm2\n\tmovq %%mm2, %0\n\temms"
                     : "=m"(r) : "m"(a) : "mm2", "mm7");
    return r;
}

/* MOVD of a general register into an MMX register that held all ones. */
static uint64_t movd_from_register(uint32_t x)
{
    uint64_t r, ones = ~0ULL;
    __asm__ volatile("movq %2, %%mm4\n\tmovd %1, %%mm4\n\tmovq %%mm4, %0\n\temms"
                     : "=m"(r) : "r"(x), "m"(ones) : "mm4");
    return r;
}

static uint64_t movd_from_memory(uint32_t x)
{
    uint64_t r, ones = ~0ULL;
    __asm__ volatile("movq %2, %%mm6\n\tmovd %1, %%mm6\n\tmovq %%mm6, %0\n\temms"
                     : "=m"(r) : "m"(x), "m"(ones) : "mm6");
    return r;
}

static uint32_t movd_to_register(uint64_t a)
{
    uint32_t r;
    __asm__ volatile("movq %1, %%mm1\n\tmovd %%mm1, %0\n\temms" : "=r"(r) : "m"(a) : "mm1");
    return r;
}

/* Only four bytes are written: the word after them keeps its value. */
static uint64_t movd_to_memory(uint64_t a)
{
    uint32_t r[2] = {0x5A5A5A5A, 0xA5A5A5A5};
    __asm__ volatile("movq %1, %%mm2\n\tmovd %%mm2, %0\n\temms" : "=m"(r[0]) : "m"(a) : "mm2");
    return (uint64_t)r[1] << 32 | r[0];
}

/* MOVQ to memory writes the eight bytes and no more. */
static uint64_t movq_to_memory(uint64_t a, uint32_t *after)
{
    struct { uint64_t q; uint32_t after; } r = {0, 0xC3C3C3C3};
    __asm__ volatile("movq %1, %%mm3\n\tmovq %%mm3, %0\n\temms" : "=m"(r.q) : "m"(a) : "mm3");
    *after = r.after;
    return r.q;
}

static uint64_t pxor_itself(uint64_t a)
{
    uint64_t r;
    __asm__ volatile("movq %1, %%mm0\n\tpxor %%mm0, %%mm0\n\tmovq %%mm0, %0\n\temms"
                     : "=m"(r) : "m"(a) : "mm0");
    return r;
}

/* A full x87 stack, MMX work, EMMS: every register is empty again, so the loads that follow
 * do not overflow and the sum is exact. */
static int32_t emms_then_x87(uint64_t a, int32_t x, int32_t y)
{
    int32_t r;
    __asm__ volatile("fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
                     "movq %1, %%mm0\n\tpaddw %%mm0, %%mm0\n\tmovq %%mm0, %1\n\temms\n\t"
                     "fildl %2\n\tfildl %3\n\tfaddp\n\tfistpl %0\n\tfninit"
                     : "=m"(r), "+m"(a) : "m"(x), "m"(y) : "mm0", "st", "st(1)");
    return r;
}

static void runCases(void)
{
    unsigned i, j;
    uint32_t after;
    for (i = 0; i < sizeof binaries / sizeof binaries[0]; ++i)
        for (j = 0; j < sizeof values / sizeof values[0]; ++j) {
            const uint64_t a = values[j][0], b = values[j][1];
            show(binaries[i].name, a, b, binaries[i].reg(a, b));
            show(binaries[i].name, b, a, binaries[i].mem(b, a));
        }
    for (i = 0; i < sizeof immediates / sizeof immediates[0]; ++i)
        for (j = 0; j < 4; ++j)
            show(immediates[i].name, values[j + 2][0], immediates[i].count, immediates[i].run(values[j + 2][0]));
    for (j = 0; j < sizeof values / sizeof values[0]; ++j) {
        const uint64_t a = values[j][0];
        show("movq", a, 0, movq_registers(a));
        show("movd>mm", (uint32_t)a, 0, movd_from_register((uint32_t)a));
        show("movd>mm mem", (uint32_t)(a >> 32), 0, movd_from_memory((uint32_t)(a >> 32)));
        show("movd>r32", a, 0, movd_to_register(a));
        show("movd>m32", a, 0, movd_to_memory(a));
        show("movq>m64", a, 0, movq_to_memory(a, &after));
        show("movq after", a, 0, after);
        show("pxor self", a, 0, pxor_itself(a));
    }
    show("emms x87", 40000, 2000, (uint32_t)emms_then_x87(values[0][0], 40000, 2000));
    show("emms x87", (uint32_t)-7, 3, (uint32_t)emms_then_x87(values[1][0], -7, 3));
}

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : ROUNDS;
    int round;
    for (round = 0; round <= rounds; ++round) {
        printing = round == 0 || round == rounds;
        if (printing)
            printf("round %d\n", round);
        runCases();
    }
    return 0;
}
