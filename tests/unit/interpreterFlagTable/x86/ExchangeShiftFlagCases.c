/* Flag-table cases of the shifts and rotates (counts 0, 1, 7, 8, 9, 16, 31, 32, 33), SHLD and
   SHRD, BT/BTS/BTR/BTC on registers and memory (offsets 35 and -1 among others), BSF and BSR
   of 0, CMOVcc, and XCHG, XADD, CMPXCHG and CMPXCHG8B, each compare-exchange both succeeding
   and failing. Flags x86 leaves undefined for a count are masked per count. */
#include "FlagCases.h"

/* Runs shift, rotate, bit, conditional move and exchange instructions through inline assembly over
   small tables of operands, and records each result next to the flags it left. The macros expand
   to FLAG_CASE functions that loop over the tables below, execute the instruction, capture EFLAGS
   with PUSHF, and append words to out. What a word means follows only from its position, so the
   loop order and the order of the writes are the format of the result. Shifts pass through
   shiftMask, which clears the flags that have no defined value; the other groups use fixed masks.
   The functions share only constant tables, so no case depends on another having run. */
static const uint32_t values[] = {0, 1, 0x7F, 0x80, 0x81, 0x8000, 0x8001, 0x40000000,
                                  0x80000000, 0xFFFFFFFF, 0x12345678, 0xA000};
/* Twelve entries, and the index arithmetic below wraps by this number. In DOUBLE_CASE, (i * 5 + 3)
   % 12 visits each entry once as the source and never pairs a value with itself: i = 0 takes
   values[3], 0x80. Adding or removing a value changes those pairs as well as the length of the
   output. */
#define VALUES (sizeof values / sizeof values[0])
/* The processor takes these mod 32, so 32 acts as 0 and 33 as 1. The counts 8, 9 and 16 reach or
   pass the width of the byte and word forms, where the set of defined flags changes. */
static const uint32_t counts[] = {0, 1, 7, 8, 9, 16, 31, 32, 33};
/* SHIFT_CASE writes two words for each value, count and carry: 12 * 9 * 2 * 2 = 432, the longest
   case here. The case functions do not check for space, so growing either table must keep this
   product within FLAG_OUT_WORDS. */
#define COUNTS (sizeof counts / sizeof counts[0])

/* NEG sets CF exactly when its operand is not zero, so cc = 1 enters the instruction with CF set
   and cc = 0 with CF clear. It also gives the other five flags known values, 0x044 for cc = 0 and
   0x095 for cc = 1, and these are what a shift by 0 must preserve. NEG overwrites cc, hence the
   read-write constraint on it. */
#define CARRY_IN "neg %[cc]\n\t"
/* Must follow the tested instruction directly, since anything between them could change the flags.
   The push and pop balance, so the stack pointer is back in place when the assembly ends. The
   leading newline has a second use: the instruction strings given to SHIFT_FIXED end in #, which
   turns the macro's own ", %[a]" into an assembler comment, and the newline ends that comment. */
#define FLAGS_OUT "\n\tpushf\n\tpop %[f]"

/* SHIFT stands for both SHL and SHR. SAR is separate because its CF stays defined at counts beyond
   the operand width, and ROTATE covers the rotates with and without carry. */
enum { SHIFT, SAR, ROTATE, DOUBLE };

/* The flags x86 defines after a shift of this kind by count c (already taken mod 32). */
static uint32_t shiftMask(int kind, unsigned c, unsigned size)
{
    /* Starts from all six flags, 0x8D5, and removes the undefined ones step by step. */
    uint32_t m = FLAGS_ALL;
    /* A count of 0 changes no flag, so every flag can be compared; in SHIFT_CASE they are the ones
       NEG produced. This test has to come first, because the rules below hold only for counts
       other than 0. */
    if (c == 0)
        return m;
    /* Rotates write only CF and OF, so SF, ZF, AF and PF must come through unchanged and stay in
       the mask. OF is defined for a count of 1 only: rol8_imm9 therefore compares 0x8D5 without
       0x800, which is 0x0D5. */
    if (kind == ROTATE)
        return c == 1 ? m : m & ~FLAG_OF;
    /* Beyond the operand width a double shift leaves the destination undefined too. Of the counts
       in the table only 31 on a 16-bit operand gets here; 16 itself does not. No other path
       returns 0, so DOUBLE_CASE can take a zero mask as the sign to write 0 in place of the
       destination. */
    if (kind == DOUBLE && c > size)
        return 0;
    /* AF is undefined after any shift whose count is not 0. */
    m &= ~FLAG_AF;
    /* OF is defined for single-bit shifts only, so a count of 1 (or 33) keeps 0x8C5 while a count
       of 7 keeps 0x0C5. */
    if (c != 1)
        m &= ~FLAG_OF;
    /* Once SHL or SHR has moved by the full width or more, CF is undefined: shl8 by 8 keeps only
       PF, ZF and SF, 0x0C4. SAR goes on copying the sign bit, so sar16_imm20 still compares CF.
       For 32-bit operands the condition cannot hold, as c is at most 31. */
    if (kind == SHIFT && c >= size)
        m &= ~FLAG_CF;
    return m;
}

/* op %cl, destination: every value and count, CF in both ways. */
#define SHIFT_CASE(name, insn, W, cons, kind, size)                                           \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < VALUES; ++i)                                                 \
            for (unsigned k = 0; k < COUNTS; ++k)                                             \
                for (uint32_t c = 0; c < 2; ++c) {                                            \
                    uint32_t a = values[i], cc = c, f, count = counts[k];                     \
                    __asm__ volatile(CARRY_IN insn " %%cl, %" W "[a]" FLAGS_OUT              \
                                     : [a] "+" cons(a), [cc] "+r"(cc), [f] "=r"(f)           \
                                     : "c"(count)                                             \
                                     : "cc");                                                 \
                    out[n++] = a;                                                             \
                    out[n++] = f & shiftMask(kind, count & 31, size);                         \
                }                                                                             \
        return n;                                                                             \
    }

/* The byte form needs "q", because in 32-bit code only EAX, EBX, ECX and EDX have an addressable
   low byte. All forms store the whole 32-bit variable, so the result also shows that a narrow
   operation left the upper bits alone: shl8 of 0x12345678 by 1 gives 0x123456F0. */
#define SHIFT_SIZES(op, kind)                                                                 \
    SHIFT_CASE(op##8, #op "b", "b", "q", kind, 8)                                             \
    SHIFT_CASE(op##16, #op "w", "w", "r", kind, 16)                                           \
    SHIFT_CASE(op##32, #op "l", "k", "r", kind, 32)

/* Seven operations at three widths make 21 cases. For RCL and RCR the incoming carry is part of
   the operand and not just a flag to preserve: rcl8 of 0 by 1 gives 1 with CF set and 0 with CF
   clear. */
SHIFT_SIZES(shl, SHIFT)
SHIFT_SIZES(shr, SHIFT)
SHIFT_SIZES(sar, SAR)
SHIFT_SIZES(rol, ROTATE)
SHIFT_SIZES(ror, ROTATE)
SHIFT_SIZES(rcl, ROTATE)
SHIFT_SIZES(rcr, ROTATE)

/* The shift-by-one and immediate encodings (D0/D1 and C0/C1). */
#define SHIFT_FIXED(name, insn, cons, kind, size, count)                                      \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < VALUES; ++i)                                                 \
            for (uint32_t c = 0; c < 2; ++c) {                                                \
                uint32_t a = values[i], cc = c, f;                                            \
                __asm__ volatile(CARRY_IN insn ", %[a]" FLAGS_OUT                            \
                                 : [a] "+" cons(a), [cc] "+r"(cc), [f] "=r"(f)               \
                                 :                                                            \
                                 : "cc");                                                     \
                out[n++] = a;                                                                 \
                out[n++] = f & shiftMask(kind, count, size);                                  \
            }                                                                                 \
        return n;                                                                             \
    }

SHIFT_FIXED(shl8_by1, "shlb $1, %b[a] #", "q", SHIFT, 8, 1)
SHIFT_FIXED(sar32_by1, "sarl $1, %k[a] #", "r", SAR, 32, 1)
SHIFT_FIXED(rcr16_by1, "rcrw $1, %w[a] #", "r", ROTATE, 16, 1)
SHIFT_FIXED(rol8_imm9, "rolb $9, %b[a] #", "q", ROTATE, 8, 9)
SHIFT_FIXED(shr32_imm31, "shrl $31, %k[a] #", "r", SHIFT, 32, 31)
SHIFT_FIXED(sar16_imm20, "sarw $20, %w[a] #", "r", SAR, 16, 20)

/* SHLD and SHRD by CL: destination and source from the values, every count. */
#define DOUBLE_CASE(name, insn, W, size)                                                      \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < VALUES; ++i)                                                 \
            for (unsigned k = 0; k < COUNTS; ++k) {                                           \
                uint32_t a = values[i], b = values[(i * 5 + 3) % VALUES], f;                  \
                uint32_t count = counts[k];                                                   \
                __asm__ volatile(insn " %%cl, %" W "[b], %" W "[a]" FLAGS_OUT                \
                                 : [a] "+r"(a), [f] "=r"(f)                                   \
                                 : [b] "r"(b), "c"(count)                                     \
                                 : "cc");                                                     \
                uint32_t m = shiftMask(DOUBLE, count & 31, size);                             \
                out[n++] = m == 0 ? 0 : a;                                                    \
                out[n++] = f & m;                                                             \
            }                                                                                 \
        return n;                                                                             \
    }

DOUBLE_CASE(shld16, "shldw", "w", 16)
DOUBLE_CASE(shld32, "shldl", "k", 32)
DOUBLE_CASE(shrd16, "shrdw", "w", 16)
DOUBLE_CASE(shrd32, "shrdl", "k", 32)

FLAG_CASE(shld16_imm4)
{
    /* The top four bits of b, 0xA, move into the bottom of a: 0x1234 becomes 0x234A. The last bit
       shifted out is bit 12 of a, which is 1, so CF is set. */
    uint32_t a = 0x1234, b = 0xA000, f;
    __asm__ volatile("shldw $4, %w[b], %w[a]" FLAGS_OUT : [a] "+r"(a), [f] "=r"(f) : [b] "r"(b) : "cc");
    out[0] = a;
    /* The same mask shiftMask(DOUBLE, 4, 16) would return, 0x0C5. SF, ZF and PF are clear for
       0x234A, so the word written is 0x001. */
    out[1] = f & (FLAGS_ALL & ~FLAG_AF & ~FLAG_OF);
    return 2;
}

/* Bit tests: BT leaves ZF alone and the other flags undefined, so CF and ZF are kept. */
static const uint32_t bitOffsets[] = {0, 1, 15, 16, 31, 32, 35, 0xFFFFFFFF, 0xFFFFFFE0, 70};
/* On a register the offset wraps by the operand width, so 35 means bit 3 and 70 means bit 6. On
   memory a register offset is signed and selects another word: from block[2] in BIT_MEMORY, 35
   reaches bit 3 of block[3] and -1 reaches bit 31 of block[1]. The range check there skips 70; a
   new offset must stay within the block or be skipped the same way. */
#define BIT_OFFSETS (sizeof bitOffsets / sizeof bitOffsets[0])
#define BIT_MASK (FLAG_CF | FLAG_ZF)

/* The operand is read-write even for BT, so that one macro serves the forms that modify it. The
   whole register is stored, which lets btc16 with offset 16 show that bit 0 flips and the upper
   half does not. */
#define BIT_REGISTER(name, insn, W)                                                           \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < VALUES; ++i)                                                 \
            for (unsigned k = 0; k < BIT_OFFSETS; ++k) {                                      \
                uint32_t a = values[i], f;                                                    \
                __asm__ volatile(insn " %" W "[k], %" W "[a]" FLAGS_OUT                      \
                                 : [a] "+r"(a), [f] "=r"(f)                                   \
                                 : [k] "r"(bitOffsets[k])                                     \
                                 : "cc");                                                     \
                out[n++] = a;                                                                 \
                out[n++] = f & BIT_MASK;                                                      \
            }                                                                                 \
        return n;                                                                             \
    }

/* All four copy the selected bit to CF first; then BT leaves it, BTS sets it, BTR clears it and
   BTC flips it. With 0x80000000 and offset -1, which selects bit 31, btr32 gives CF = 1 and the
   value 0. */
BIT_REGISTER(bt32, "btl", "k")
BIT_REGISTER(bts32, "btsl", "k")
BIT_REGISTER(btr32, "btrl", "k")
BIT_REGISTER(btc32, "btcl", "k")
BIT_REGISTER(bt16, "btw", "w")
BIT_REGISTER(btc16, "btcw", "w")

/* Memory bit strings: the operand is the middle of a 24-byte block, so offsets below it and
   past it stay inside; the block is printed whole after each instruction. */
#define BIT_MEMORY(name, insn, W, prefix)                                                     \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned k = 0; k < BIT_OFFSETS; ++k) {                                          \
            uint32_t block[6] = {0x01234567, 0x89ABCDEF, 0xF0F0F0F0,                         \
                                 0x0F0F0F0F, 0xDEADBEEF, 0x80000001};                        \
            uint32_t offset = bitOffsets[k], f;                                               \
            if ((int32_t)offset > 64 || (int32_t)offset < -64)                                \
                continue;                                                                     \
            __asm__ volatile(prefix insn " %" W "[k], %[m]" FLAGS_OUT                        \
                             : [m] "+m"(block[2]), [f] "=r"(f)                                \
                             : [k] "r"(offset)                                                \
                             : "cc", "memory");                                               \
            for (unsigned w = 0; w < 6; ++w)                                                  \
                out[n++] = block[w];                                                          \
            out[n++] = f & BIT_MASK;                                                          \
        }                                                                                     \
        return n;                                                                             \
    }

BIT_MEMORY(bt32_mem, "btl", "k", "")
BIT_MEMORY(bts32_mem, "btsl", "k", "")
BIT_MEMORY(btr32_mem, "btrl", "k", "")
BIT_MEMORY(btc32_mem, "btcl", "k", "")
BIT_MEMORY(bts16_mem, "btsw", "w", "")
BIT_MEMORY(lock_bts32_mem, "btsl", "k", "lock ")
BIT_MEMORY(lock_btr32_mem, "btrl", "k", "lock ")
BIT_MEMORY(lock_btc16_mem, "btcw", "w", "lock ")

FLAG_CASE(bt32_mem_imm35)
{
    /* An immediate offset wraps within the operand even on memory, unlike a register offset. 35
       therefore selects bit 3 of block[1], the only bit set, and CF is 1; moving on to block[2]
       would read a zero and give CF = 0. */
    uint32_t block[3] = {0, 0x00000008, 0}, f;
    __asm__ volatile("btl $35, %[m]" FLAGS_OUT : [m] "+m"(block[1]), [f] "=r"(f) : : "cc");
    out[0] = f & BIT_MASK;
    return 1;
}

/* BSF and BSR of 0 set ZF; the destination is left as it was on the processors qemu
   follows, so only ZF is compared. Non-zero sources give the index. */
FLAG_CASE(bit_scans)
{
    unsigned n = 0;
    for (unsigned i = 0; i < VALUES; ++i) {
        /* Both destinations are read-write operands with a known start value, since a source of 0
           may leave them unwritten. */
        uint32_t f1, f2, forward = 0x5555, reverse = 0x5555;
        __asm__ volatile("bsfl %[v], %[d]" FLAGS_OUT : [d] "+r"(forward), [f] "=r"(f1) : [v] "r"(values[i]) : "cc");
        __asm__ volatile("bsrl %[v], %[d]" FLAGS_OUT : [d] "+r"(reverse), [f] "=r"(f2) : [v] "r"(values[i]) : "cc");
        /* For 0xA000, with bits 13 and 15 set, forward is 13 and reverse is 15. For a zero source
           a fixed 0 is stored, which keeps the destination out of the comparison. */
        out[n++] = values[i] ? forward : 0;
        out[n++] = values[i] ? reverse : 0;
        /* ZF is the only flag these two instructions define: 0x40 for a zero source, otherwise 0. */
        out[n++] = f1 & FLAG_ZF;
        out[n++] = f2 & FLAG_ZF;
    }
    return n;
}

/* CMOVcc after a CMP of two values: every condition, register and memory source. */
#define CMOV_CASE(cond)                                                                       \
    FLAG_CASE(cmov##cond)                                                                     \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < VALUES; ++i)                                                 \
            for (unsigned j = 0; j < VALUES; j += 3) {                                        \
                uint32_t d = 0x11111111, m = 0x22222222, source = 0x33333333;                \
                __asm__ volatile("cmpl %[b], %[a]\n\tcmov" #cond "l %[s], %[d]\n\t"          \
                                 "cmov" #cond "l %[src], %[m]"                                \
                                 : [d] "+r"(d), [m] "+r"(m)                                   \
                                 : [a] "r"(values[i]), [b] "r"(values[j]), [s] "r"(source),   \
                                   [src] "m"(source)                                          \
                                 : "cc");                                                     \
                out[n++] = d;                                                                 \
                out[n++] = m;                                                                 \
            }                                                                                 \
        return n;                                                                             \
    }

/* Sixteen conditions. CMOV does not change flags, so the memory form tests the same CMP as the
   register form before it, and both destinations become 0x33333333 or neither does. The operand
   order makes the CMP compute values[i] - values[j]. For 0 against 0xFFFFFFFF that is below when
   unsigned but greater when signed, so b and g move while a and l do not. */
CMOV_CASE(o) CMOV_CASE(no) CMOV_CASE(b) CMOV_CASE(ae) CMOV_CASE(e) CMOV_CASE(ne)
CMOV_CASE(be) CMOV_CASE(a) CMOV_CASE(s) CMOV_CASE(ns) CMOV_CASE(p) CMOV_CASE(np)
CMOV_CASE(l) CMOV_CASE(ge) CMOV_CASE(le) CMOV_CASE(g)

/* XCHG and XADD, register and memory forms; XADD sets the flags of ADD. */
FLAG_CASE(exchanges)
{
    unsigned n = 0;
    for (unsigned i = 0; i < VALUES; ++i) {
        uint32_t a = values[i], b = values[(i + 5) % VALUES], m = values[(i + 7) % VALUES], f;
        /* The three exchanges build on each other, so their order decides the result. For i = 3 (a
           = 0x80, b = 0x80000000, m = 0x12345678) the first two leave a = 0x12345678, b = 0x80 and
           m = 0x80000000. The word form then swaps only the low halves, giving a = 0x12340080 and
           b = 0x5678. XCHG changes no flags, so none are recorded. */
        __asm__ volatile("xchgl %[a], %[b]\n\txchgl %[a], %[m]\n\txchgw %w[b], %w[a]"
                         : [a] "+r"(a), [b] "+r"(b), [m] "+m"(m));
        out[n++] = a;
        out[n++] = b;
        out[n++] = m;
        /* Works on what the exchanges left. The sum goes to b and the old b to a: for i = 3, b
           becomes 0x123456F8 and a becomes 0x12340080's partner, the former b, 0x5678. */
        __asm__ volatile("xaddl %[a], %[b]" FLAGS_OUT : [a] "+r"(a), [b] "+r"(b), [f] "=r"(f) : : "cc");
        out[n++] = a;
        out[n++] = b;
        out[n++] = f & FLAGS_ALL;
        /* Adds low bytes only and takes its flags from the 8-bit sum. Continuing with i = 3, m
           goes from 0x80000000 to 0x80000078 and a from 0x5678 to 0x5600. The "q" constraint is
           needed for the byte register. */
        __asm__ volatile("xaddb %b[a], %[m]" FLAGS_OUT : [a] "+q"(a), [m] "+m"(m), [f] "=r"(f) : : "cc");
        out[n++] = a;
        out[n++] = m;
        out[n++] = f & FLAGS_ALL;
    }
    return n;
}

/* CMPXCHG succeeding (accumulator equal) and failing, register and memory, plain and
   locked, 8, 16 and 32 bits. */
#define CMPXCHG_CASE(name, insn, W, dcons)                                                    \
    FLAG_CASE(name)                                                                           \
    {                                                                                         \
        unsigned n = 0;                                                                       \
        for (unsigned i = 0; i < VALUES; ++i)                                                 \
            for (unsigned equal = 0; equal < 2; ++equal) {                                    \
                uint32_t d = values[i], s = 0xCAFEF00D, f;                                    \
                uint32_t acc = equal ? d : values[(i + 1) % VALUES];                          \
                __asm__ volatile(insn " %" W "[s], %" W "[d]" FLAGS_OUT                        \
                                 : [d] "+" dcons(d), "+a"(acc), [f] "=r"(f)                   \
                                 : [s] "q"(s)                                                 \
                                 : "cc", "memory");                                           \
                out[n++] = d;                                                                 \
                out[n++] = acc;                                                               \
                out[n++] = f & FLAGS_ALL;                                                     \
            }                                                                                 \
        return n;                                                                             \
    }

/* On success the destination takes the source and ZF is set; on failure the accumulator takes the
   destination. The narrow forms compare and replace only the low part, so success on 0 in the byte
   form stores 0x0000000D. For the same reason 0x40000000 against an accumulator of 0x80000000
   matches in the 8-bit and 16-bit forms even in the round with equal = 0, and fails only in the
   32-bit form. */
CMPXCHG_CASE(cmpxchg8_reg, "cmpxchgb", "b", "q")
CMPXCHG_CASE(cmpxchg16_reg, "cmpxchgw", "w", "r")
CMPXCHG_CASE(cmpxchg32_reg, "cmpxchgl", "k", "r")
CMPXCHG_CASE(cmpxchg32_mem, "cmpxchgl", "k", "m")
CMPXCHG_CASE(lock_cmpxchg8_mem, "lock cmpxchgb", "b", "m")
CMPXCHG_CASE(lock_cmpxchg16_mem, "lock cmpxchgw", "w", "m")
CMPXCHG_CASE(lock_cmpxchg32_mem, "lock cmpxchgl", "k", "m")

FLAG_CASE(cmpxchg8b_both_ways)
{
    unsigned n = 0;
    for (unsigned equal = 0; equal < 2; ++equal) {
        uint64_t m = 0x0123456789ABCDEFull;
        /* The failing round differs from m in the low half alone, so it shows that both halves
           must match. */
        uint32_t lo = equal ? 0x89ABCDEF : 1, hi = 0x01234567, f;
        __asm__ volatile("lock cmpxchg8b %[m]" FLAGS_OUT
                         : [m] "+m"(m), "+a"(lo), "+d"(hi), [f] "=r"(f)
                         : "b"(0x55555555), "c"(0x66666666)
                         : "cc", "memory");
        /* These two words are the same in both rounds: success leaves the accumulator pair as it
           was, and failure loads it from m, which holds the same number. The rounds differ in m,
           which becomes 0x6666666655555555 on success, and in ZF. */
        out[n++] = lo;
        out[n++] = hi;
        out[n++] = (uint32_t)m;
        out[n++] = (uint32_t)(m >> 32);
        /* CMPXCHG8B writes no flag but ZF, so the others would only show what preceding code had
           left. */
        out[n++] = f & FLAG_ZF;
    }
    return n;
}
