/* Flag-table cases of the integer arithmetic: ADD, ADC, SUB, SBB, CMP, NEG, INC, DEC, AND, OR,
   XOR, TEST at 8, 16 and 32 bits on edge operands with CF taken in both ways, in register,
   immediate, accumulator and memory forms; MUL and IMUL in every form; DIV and IDIV; the
   flag-only instructions; SETcc; SALC. */
#include "FlagCases.h"

/* The case macros stamp out one function per instruction form. Such a function sweeps its
   operands, runs the instruction in inline assembly and appends the resulting registers and, where
   they are defined, the masked flags to out as 32-bit words; it returns the number of words
   written. CARRY_IN, the instruction and FLAGS_OUT share one assembly statement, so that no
   generated instruction can disturb the flags between the steps. Flag bits the architecture leaves
   undefined are masked off, since they may differ between processors and emulators. */
static const uint32_t edges[] = {0,          1,          0x0F,       0x10,
                                 0x7F,       0x80,       0xFF,       0x7FFF,
                                 0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000,
                                 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678};
/* This is 15. BINARY writes two words for each pair and carry, 15 x 15 x 2 x 2 = 900, against the
   harness limit of 2048 words per case. With 22 entries it would write 1936, with 23 already 2116,
   so the table can't grow past 22. Narrow forms see only the low bits: at 8 bits 0x7FFF acts as
   0xFF, 0x8000 as 0 and 0x12345678 as 0x78. */
#define EDGES (sizeof edges / sizeof edges[0])

/* NEG of 0 or 1 sets CF to that value before the instruction under test. */
#define CARRY_IN "neg %[cc]\n\t"
/* PUSHF and POP change no flags, so f holds what the instruction before them left. The pair leaves
   the stack pointer where it was, and the i386 ABI has no red zone, so the push overwrites no live
   data below it. */
#define FLAGS_OUT "\n\tpushf\n\tpop %[f]"

/* op source, destination: every pair of edges, CF in both ways. */
#define BINARY(name, insn, W, cons, mask)                                                     \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < EDGES; ++i)                                                  \
            for (unsigned j = 0; j < EDGES; ++j)                                              \
                for (uint32_t c = 0; c < 2; ++c) {                                            \
                    uint32_t a = edges[i], cc = c, f;                                         \
                    __asm__ volatile(CARRY_IN insn " %" W "[b], %" W "[a]" FLAGS_OUT         \
                                     : [a] "+" cons(a), [cc] "+r"(cc), [f] "=r"(f)           \
                                     : [b] cons(edges[j])                                     \
                                     : "cc");                                                 \
                    out[n++] = a;                                                             \
                    out[n++] = f & (mask);                                                    \
                }                                                                             \
        return n;                                                                             \
    }

/* The letters b, w and k print a register as its 8-, 16- or 32-bit name. The byte form needs the q
   constraint, because in 32-bit mode only EAX, EBX, ECX and EDX have a low-byte name. The whole
   register is recorded whatever the width, so a narrow operation that disturbs the upper bits
   shows: add8 of 0xFF to 0x12345678 must give 0x12345677 with CF set, as 0x78 + 0xFF = 0x177. */
#define BINARY_SIZES(op, mask)                                                                \
    BINARY(op##8, #op "b", "b", "q", mask)                                                    \
    BINARY(op##16, #op "w", "w", "r", mask)                                                   \
    BINARY(op##32, #op "l", "k", "r", mask)

/* The incoming carry is an input for adc and sbb and must make no difference to the others. In
   sbb32 with a = 0, b = 0xFFFFFFFF and CF = 1, the subtraction takes away 2^32: the result is 0
   and CF is set, while adding b and CF in 32 bits first would wrap to 0 and lose the borrow. The
   logical operations leave AF undefined, so their mask drops it. cmp and test write no register,
   so their first word must equal edges[i]. */
BINARY_SIZES(add, FLAGS_ALL)
BINARY_SIZES(adc, FLAGS_ALL)
BINARY_SIZES(sub, FLAGS_ALL)
BINARY_SIZES(sbb, FLAGS_ALL)
BINARY_SIZES(cmp, FLAGS_ALL)
BINARY_SIZES(and, FLAGS_ALL & ~FLAG_AF)
BINARY_SIZES(or, FLAGS_ALL & ~FLAG_AF)
BINARY_SIZES(xor, FLAGS_ALL & ~FLAG_AF)
BINARY_SIZES(test, FLAGS_ALL & ~FLAG_AF)

/* op destination: every edge, CF in both ways. */
#define UNARY(name, insn, W, mask)                                                            \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < EDGES; ++i)                                                  \
            for (uint32_t c = 0; c < 2; ++c) {                                                \
                uint32_t a = edges[i], cc = c, f;                                             \
                __asm__ volatile(CARRY_IN insn " %" W "[a]" FLAGS_OUT                        \
                                 : [a] "+q"(a), [cc] "+r"(cc), [f] "=r"(f)                   \
                                 :                                                            \
                                 : "cc");                                                     \
                out[n++] = a;                                                                 \
                out[n++] = f & (mask);                                                        \
            }                                                                                 \
        return n;                                                                             \
    }

#define UNARY_SIZES(op, mask)                                                                 \
    UNARY(op##8, #op "b", "b", mask)                                                          \
    UNARY(op##16, #op "w", "w", mask)                                                         \
    UNARY(op##32, #op "l", "k", mask)

UNARY_SIZES(neg, FLAGS_ALL)
UNARY_SIZES(inc, FLAGS_ALL)
UNARY_SIZES(dec, FLAGS_ALL)
UNARY_SIZES(not, FLAGS_ALL)

/* op $immediate, destination: the group forms (80, 81, 83) and, on the accumulator, the short
   ones (04, 05, 2C, ...). */
#define IMMEDIATE(name, insn, cons, mask)                                                     \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < EDGES; ++i)                                                  \
            for (uint32_t c = 0; c < 2; ++c) {                                                \
                uint32_t a = edges[i], cc = c, f;                                             \
                __asm__ volatile(CARRY_IN insn ", %[a]" FLAGS_OUT                            \
                                 : [a] "+" cons(a), [cc] "+r"(cc), [f] "=r"(f)               \
                                 :                                                            \
                                 : "cc");                                                     \
                out[n++] = a;                                                                 \
                out[n++] = f & (mask);                                                        \
            }                                                                                 \
        return n;                                                                             \
    }

IMMEDIATE(add8_imm1, "addb $1, %b[a] #", "q", FLAGS_ALL)
IMMEDIATE(add_al_imm1, "addb $1, %b[a] #", "a", FLAGS_ALL)
IMMEDIATE(adc_al_immff, "adcb $0xff, %b[a] #", "a", FLAGS_ALL)
IMMEDIATE(adc8_immff, "adcb $0xff, %b[a] #", "q", FLAGS_ALL)
IMMEDIATE(sbb8_immff, "sbbb $0xff, %b[a] #", "q", FLAGS_ALL)
IMMEDIATE(sbb_ax_imm8000, "sbbw $0x8000, %w[a] #", "a", FLAGS_ALL)
IMMEDIATE(sbb16_imm_minus1, "sbbw $-1, %w[a] #", "r", FLAGS_ALL)
IMMEDIATE(adc16_imm_minus1, "adcw $-1, %w[a] #", "r", FLAGS_ALL)
IMMEDIATE(adc32_imm_minus1, "adcl $-1, %k[a] #", "r", FLAGS_ALL)
IMMEDIATE(sbb32_imm_minus1, "sbbl $-1, %k[a] #", "r", FLAGS_ALL)
IMMEDIATE(sub32_imm_min, "subl $0x80000000, %k[a] #", "r", FLAGS_ALL)
IMMEDIATE(sub_eax_imm7f, "subl $0x7f, %k[a] #", "a", FLAGS_ALL)
IMMEDIATE(cmp16_imm_minus2, "cmpw $-2, %w[a] #", "r", FLAGS_ALL)
IMMEDIATE(cmp_al_imm80, "cmpb $0x80, %b[a] #", "a", FLAGS_ALL)
IMMEDIATE(and32_imm_sign, "andl $-128, %k[a] #", "r", FLAGS_ALL & ~FLAG_AF)
IMMEDIATE(or16_imm, "orw $0x8001, %w[a] #", "r", FLAGS_ALL & ~FLAG_AF)
IMMEDIATE(xor_eax_imm, "xorl $0x80000001, %k[a] #", "a", FLAGS_ALL & ~FLAG_AF)
IMMEDIATE(test8_imm, "testb $0x81, %b[a] #", "q", FLAGS_ALL & ~FLAG_AF)
IMMEDIATE(test_eax_imm, "testl $0x80000000, %k[a] #", "a", FLAGS_ALL & ~FLAG_AF)

/* Memory destinations and memory sources, 32 and 8 bits. */
#define MEMORY(name, insn, W, cons, mask)                                                     \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < EDGES; ++i)                                                  \
            for (unsigned j = 0; j < EDGES; j += 3) {                                         \
                uint32_t m = edges[i], a = edges[j], cc = i & 1, f;                           \
                __asm__ volatile(CARRY_IN insn FLAGS_OUT                                      \
                                 : [m] "+m"(m), [a] "+" cons(a), [cc] "+r"(cc), [f] "=r"(f)  \
                                 :                                                            \
                                 : "cc");                                                     \
                out[n++] = m;                                                                 \
                out[n++] = a;                                                                 \
                out[n++] = f & (mask);                                                        \
            }                                                                                 \
        return n;                                                                             \
    }

MEMORY(add32_to_memory, "addl %k[a], %[m]", "k", "r", FLAGS_ALL)
MEMORY(sbb32_to_memory, "sbbl %k[a], %[m]", "k", "r", FLAGS_ALL)
MEMORY(sub8_to_memory, "subb %b[a], %[m]", "b", "q", FLAGS_ALL)
MEMORY(adc32_from_memory, "adcl %[m], %k[a]", "k", "r", FLAGS_ALL)
MEMORY(cmp8_memory_register, "cmpb %b[a], %[m]", "b", "q", FLAGS_ALL)
MEMORY(xor16_from_memory, "xorw %[m], %w[a]", "w", "r", FLAGS_ALL & ~FLAG_AF)
MEMORY(neg32_memory, "negl %[m]", "k", "r", FLAGS_ALL)
MEMORY(inc8_memory, "incb %[m]", "b", "q", FLAGS_ALL)
MEMORY(dec16_memory, "decw %[m]", "w", "r", FLAGS_ALL)
MEMORY(test32_memory, "testl %k[a], %[m]", "k", "r", FLAGS_ALL & ~FLAG_AF)

/* One-operand MUL and IMUL: the accumulator times the operand; SF, ZF, AF and PF undefined. */
#define MUL_ONE(name, insn, W)                                                                \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < EDGES; ++i)                                                  \
            for (unsigned j = 0; j < EDGES; ++j) {                                            \
                uint32_t a = edges[i], d = 0x5A5A5A5A, f;                                     \
                __asm__ volatile(insn " %" W "[b]" FLAGS_OUT                                  \
                                 : "+a"(a), "+d"(d), [f] "=r"(f)                              \
                                 : [b] "q"(edges[j])                                          \
                                 : "cc");                                                     \
                out[n++] = a;                                                                 \
                out[n++] = d;                                                                 \
                out[n++] = f & (FLAG_OF | FLAG_CF);                                           \
            }                                                                                 \
        return n;                                                                             \
    }

MUL_ONE(mul8, "mulb", "b")
MUL_ONE(mul16, "mulw", "w")
MUL_ONE(mul32, "mull", "k")
MUL_ONE(imul8, "imulb", "b")
MUL_ONE(imul16, "imulw", "w")
MUL_ONE(imul32, "imull", "k")

/* Two- and three-operand IMUL. */
#define MUL_FORM(name, insn, W)                                                               \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < EDGES; ++i)                                                  \
            for (unsigned j = 0; j < EDGES; ++j) {                                            \
                uint32_t a = edges[i], f;                                                     \
                __asm__ volatile(insn FLAGS_OUT                                               \
                                 : [a] "+r"(a), [f] "=r"(f)                                   \
                                 : [b] "r"(edges[j])                                          \
                                 : "cc");                                                     \
                out[n++] = a;                                                                 \
                out[n++] = f & (FLAG_OF | FLAG_CF);                                           \
            }                                                                                 \
        return n;                                                                             \
    }

MUL_FORM(imul16_two, "imulw %w[b], %w[a]", "w")
MUL_FORM(imul32_two, "imull %k[b], %k[a]", "k")
MUL_FORM(imul32_three_imm8, "imull $-3, %k[b], %k[a]", "k")
MUL_FORM(imul32_three_imm32, "imull $0x10001, %k[b], %k[a]", "k")
MUL_FORM(imul16_three_imm8, "imulw $0x7f, %w[b], %w[a]", "w")

/* DIV and IDIV: EAX, EDX and the divisor of each row, chosen so that the quotient fits (a row
   that did not would raise the divide error in the reference run). The bits above the
   operation's width must come through unchanged. All flags are undefined. */
struct Division {
    /* Full register images, even for narrow forms. divb reads AX and the divisor's low byte, divw
       reads DX:AX and the low word, so the divisor must be nonzero in those bits: 0x100 would
       divide by zero as a byte. Upper halves such as 0xA5A5 and 0x5A5A show up a stray write. */
    uint32_t eax, edx, divisor;
};
/* An unsigned quotient fits when the upper half of the dividend, here AH, is below the divisor.
   0xFEFF is the largest dividend for 0xFF: quotient 0xFF goes to AL and remainder 0xFE to AH,
   which leaves EAX as it was. 0x1234 / 0x13 gives 0xF5 remainder 5, so EAX becomes 0xA5A505F5. */
static const struct Division div8Rows[] = {
    {0xA5A50000, 0x5A5A5A5A, 1}, {0xA5A5FEFF, 0x5A5A5A5A, 0xFF}, {0xA5A51234, 0x5A5A5A5A, 0x13},
    {0xA5A500FF, 0x5A5A5A5A, 0x80}, {0x000000FF, 0, 1}};
/* The dividend is DX:AX, so DX has to stay below the divisor. 0x1FFFF / 2 gives 0xFFFF remainder
   1, and 0x7FFF0000 / 0x8000 gives 0xFFFE remainder 0. The quotient replaces AX and the remainder
   DX. */
static const struct Division div16Rows[] = {
    {0xA5A5FFFF, 0x5A5AFFFE, 0xFFFF}, {0xA5A51234, 0x5A5A0000, 0x13}, {0x0000FFFF, 1, 2},
    {0xA5A50000, 0x5A5A7FFF, 0x8000}};
static const struct Division div32Rows[] = {
    {0, 0, 1}, {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF}, {7, 0, 0xFFFFFFFF}, {0, 1, 2},
    {0x9ABCDEF0, 0x12345678, 0x87654321}};
/* Signed division truncates toward zero and the remainder takes the dividend's sign: -7 / 2 gives
   AL = 0xFD and AH = 0xFF, and 7 / -2 gives 0xFD and 0x01. The quotient must lie in -128..127;
   -256 / 2 = -128 and -16256 / -128 = 127 (0xC080 by 0x80) reach both ends. */
static const struct Division idiv8Rows[] = {
    {0xA5A5FF80, 0x5A5A5A5A, 1},    {0xA5A5FF00, 0x5A5A5A5A, 2},   {0xA5A5007F, 0x5A5A5A5A, 0xFF},
    {0xA5A5FFF9, 0x5A5A5A5A, 2},    {0xA5A50007, 0x5A5A5A5A, 0xFE}, {0xA5A5C080, 0x5A5A5A5A, 0x80}};
/* The first two rows reach the ends of the range: -32768 / 1 stays 0x8000 and -32767 / -1 gives
   0x7FFF, whereas -32768 / -1 would overflow. 0x400000 / 0x81 gives 0x7F01 remainder 0x7F, so EDX
   becomes 0x5A5A007F. */
static const struct Division idiv16Rows[] = {
    {0xA5A58000, 0x5A5AFFFF, 1}, {0xA5A58001, 0x5A5AFFFF, 0xFFFF}, {0xA5A5FFF9, 0x5A5AFFFF, 2},
    {0xA5A50000, 0x5A5A0040, 0x81}};
/* The dividend is the signed 64-bit value in EDX:EAX. -2^32 / -2^31 gives 2 remainder 0, and
   0x7FFFFFFF / -1 gives 0x80000001. */
static const struct Division idiv32Rows[] = {
    {0x80000000, 0xFFFFFFFF, 1}, {0x80000001, 0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFF9, 0xFFFFFFFF, 2},
    {7, 0, 0xFFFFFFFE},          {0, 0xFFFFFFFF, 0x80000000},          {0x7FFFFFFF, 0, 0xFFFFFFFF}};

/* Each row writes two words, EAX and EDX. EDX is recorded for the byte forms too, although divb
   and idivb leave it alone, so there it must come back as the row gave it. rows has to be an
   array, not a pointer, for the sizeof count to hold. */
#define DIVIDE(name, insn, W, rows)                                                           \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {                         \
            uint32_t a = rows[i].eax, d = rows[i].edx;                                        \
            __asm__ volatile(insn " %" W "[b]"                                                \
                             : "+a"(a), "+d"(d)                                               \
                             : [b] "q"(rows[i].divisor)                                       \
                             : "cc");                                                         \
            out[n++] = a;                                                                     \
            out[n++] = d;                                                                     \
        }                                                                                     \
        return n;                                                                             \
    }

/* Each table belongs to one width and signedness. Run through divw, the first row of div8Rows
   would take DX = 0x5A5A as the upper half of the dividend over a divisor of 1, and the quotient
   would not fit. */
DIVIDE(div8, "divb", "b", div8Rows)
DIVIDE(div16, "divw", "w", div16Rows)
DIVIDE(div32, "divl", "k", div32Rows)
DIVIDE(idiv8, "idivb", "b", idiv8Rows)
DIVIDE(idiv16, "idivw", "w", idiv16Rows)
DIVIDE(idiv32, "idivl", "k", idiv32Rows)

/* SETcc of all sixteen conditions after a CMP of every pair of edges: sixteen bytes. */
FLAG_CASE(setcc_after_cmp)
{
    unsigned n = 0;
    for (unsigned i = 0; i < EDGES; ++i)
        for (unsigned j = 0; j < EDGES; ++j) {
            uint8_t s[16] __attribute__((aligned(4)));
            /* In AT&T order this computes a - b, so setl stores 1 when a is less than b. SETcc
               changes no flags, so one CMP serves all sixteen. The offsets follow the condition
               codes 0 to 15 of the instruction encoding. The memory clobber tells the compiler
               that the array is written through a pointer; without it the bytes could be taken as
               never set. */
            __asm__ volatile("cmpl %[b], %[a]\n\t"
                             "seto 0(%[p])\n\tsetno 1(%[p])\n\tsetb 2(%[p])\n\tsetae 3(%[p])\n\t"
                             "sete 4(%[p])\n\tsetne 5(%[p])\n\tsetbe 6(%[p])\n\tseta 7(%[p])\n\t"
                             "sets 8(%[p])\n\tsetns 9(%[p])\n\tsetp 10(%[p])\n\tsetnp 11(%[p])\n\t"
                             "setl 12(%[p])\n\tsetge 13(%[p])\n\tsetle 14(%[p])\n\tsetg 15(%[p])"
                             :
                             : [a] "r"(edges[i]), [b] "r"(edges[j]), [p] "r"(s)
                             : "cc", "memory");
            const uint32_t* words = (const uint32_t*)s;
            /* For a = 1 and b = 0x80000000 the difference overflows, with SF, OF and CF set: below
               and greater hold, less does not. Little-endian packing makes the four words
               0x00010001, 0x00010100, 0x01000001 and 0x01000100. Four words for each of 225 pairs
               make 900. */
            for (unsigned k = 0; k < 4; ++k)
                out[n++] = words[k];
        }
    return n;
}

/* CLC, STC, CMC and SAHF on every AH value; PUSHF shows what they left. */
FLAG_CASE(flag_only)
{
    unsigned n = 0;
    /* Steps of 3 take 86 values and end exactly at 255. Among them is 0xD5, which is 3 x 71 and
       sets SF, ZF, AF, PF and CF together. */
    for (uint32_t h = 0; h < 256; h += 3) {
        uint32_t f, a = h << 8;
        __asm__ volatile("sahf" FLAGS_OUT : [f] "=r"(f) : "a"(a) : "cc");
        /* SAHF does not write OF, so that bit is whatever earlier code left and has to be dropped. */
        out[n++] = f & (FLAGS_ALL & ~FLAG_OF);
    }
    for (uint32_t c = 0; c < 2; ++c) {
        uint32_t cc = c, f1, f2, f3;
        /* CMC inverts the carry that NEG left, so f1 has CF = 1 for c = 0 and CF = 0 for c = 1; f2
           then has it clear and f3 set. The other flags stay as NEG made them: ZF and PF set for
           0, SF, AF and PF for 1. One statement holds the chain because each step builds on the
           flags of the one before. */
        __asm__ volatile(CARRY_IN "cmc\n\tpushf\n\tpop %[f1]\n\tclc\n\tpushf\n\tpop %[f2]\n\t"
                                  "stc\n\tpushf\n\tpop %[f3]"
                         : [cc] "+r"(cc), [f1] "=r"(f1), [f2] "=r"(f2), [f3] "=r"(f3)
                         :
                         : "cc");
        out[n++] = f1 & FLAGS_ALL;
        out[n++] = f2 & FLAGS_ALL;
        out[n++] = f3 & FLAGS_ALL;
    }
    return n;
}

/* SALC: AL from CF, flags untouched. */
FLAG_CASE(salc)
{
    unsigned n = 0;
    for (uint32_t c = 0; c < 2; ++c) {
        /* 0x55 is neither result SALC can give, so an AL left unwritten shows. The upper 24 bits
           must survive: the result is 0x12345600 for a clear carry and 0x123456FF for a set one. */
        uint32_t cc = c, a = 0x12345655, f;
        /* The opcode is given as a raw byte, so the assembler needs no mnemonic for it. */
        __asm__ volatile(CARRY_IN ".byte 0xd6" FLAGS_OUT
                         : "+a"(a), [cc] "+r"(cc), [f] "=r"(f)
                         :
                         : "cc");
        out[n++] = a;
        out[n++] = f & FLAGS_ALL;
    }
    return n;
}
