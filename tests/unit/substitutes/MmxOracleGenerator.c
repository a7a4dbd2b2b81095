/* Runs on the x86_64 build machine: executes each packed-integer MMX instruction on the host
 * processor with element-boundary, shift-count and seeded random operands, and writes the
 * operands and the host's result as C rows {name, a, b, result}, a being the destination's old
 * value and b the source. */
#include <stdint.h>
#include <stdio.h>

/* Operands travel through memory into mm0 and mm1. AT&T order puts the source first, so mm0,
   loaded with a, is the destination and is read back as the result. emms must come last: MMX use
   marks the x87 registers as occupied, and later x87 code would fail on the full stack. */
#define HOST_OP(insn)                                                                            \
    static uint64_t host_##insn(uint64_t a, uint64_t b)                                          \
    {                                                                                            \
        uint64_t r;                                                                              \
        __asm__ volatile("movq %1, %%mm0\n\tmovq %2, %%mm1\n\t" #insn " %%mm1, %%mm0\n\t"        \
                         "movq %%mm0, %0\n\temms"                                                \
                         : "=m"(r)                                                               \
                         : "m"(a), "m"(b)                                                        \
                         : "mm0", "mm1");                                                        \
        return r;                                                                                \
    }

/* name, element width whose boundaries the operands take, 1 for a shift (b is a count) */
#define MMX_OPS(X)                                                                               \
    X(punpcklbw, 8, 0) X(punpcklwd, 16, 0) X(punpckldq, 32, 0) X(punpckhbw, 8, 0)                \
    X(punpckhwd, 16, 0) X(punpckhdq, 32, 0) X(packsswb, 16, 0) X(packssdw, 32, 0)                \
    X(packuswb, 16, 0) X(pcmpgtb, 8, 0) X(pcmpgtw, 16, 0) X(pcmpgtd, 32, 0) X(pcmpeqb, 8, 0)     \
    X(pcmpeqw, 16, 0) X(pcmpeqd, 32, 0) X(paddb, 8, 0) X(paddw, 16, 0) X(paddd, 32, 0)           \
    X(paddsb, 8, 0) X(paddsw, 16, 0) X(paddusb, 8, 0) X(paddusw, 16, 0) X(psubb, 8, 0)           \
    X(psubw, 16, 0) X(psubd, 32, 0) X(psubsb, 8, 0) X(psubsw, 16, 0) X(psubusb, 8, 0)            \
    X(psubusw, 16, 0) X(pmullw, 16, 0) X(pmulhw, 16, 0) X(pmaddwd, 16, 0) X(psrlw, 16, 1)        \
    X(psrld, 32, 1) X(psrlq, 64, 1) X(psraw, 16, 1) X(psrad, 32, 1) X(psllw, 16, 1)              \
    X(pslld, 32, 1) X(psllq, 64, 1)

/* Takes the same three arguments as ROW but uses only the name. Functions and table rows both
   expand from MMX_OPS, so an instruction added there gets both. */
#define DEFINE_HOST(name, width, shift) HOST_OP(name)
MMX_OPS(DEFINE_HOST)

typedef uint64_t (*HostOp)(uint64_t, uint64_t);
static const struct {
    const char *name;
    unsigned width;
    /* Nonzero sends the row to shiftRows, because boundary values in b would nearly all be counts
       beyond the element width. */
    int shift;
    HostOp run;
} ops[] = {
#define ROW(name, width, shift) {#name, width, shift, host_##name},
    MMX_OPS(ROW)
};

/* Values around each element width's signed and unsigned limits. */
static const uint64_t bytes[] = {0x00, 0x01, 0x05, 0x0A, 0x10, 0x20, 0x7E, 0x7F, 0x80, 0x81, 0xF0, 0xFE, 0xFF};
/* Byte limits appear here too, because the packs narrow words to bytes: 0x0080 and 0xFF7F (-129)
   lie just outside the signed byte range, 0x0100 just above the unsigned one. */
static const uint64_t words[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0100, 0x7FFE, 0x7FFF,
                                 0x8000, 0x8001, 0xFF7F, 0xFF80, 0xFFFE, 0xFFFF};
/* Likewise holds the signed word limits for packssdw: 0x00008000 and 0xFFFF7FFF (-32769) are the
   first values to saturate. */
static const uint64_t doublewords[] = {0x00000000, 0x00000001, 0x00007FFF, 0x00008000, 0x0000FFFF,
                                       0x00012345, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFF7FFF,
                                       0xFFFF8000, 0xFFFFFFFE, 0xFFFFFFFF};

/* Whole-register cases: every lane at once at the limit, and distinct bytes that show where
 * each element goes. */
static const uint64_t wholeRegister[][2] = {
    {0x8000800080008000ULL, 0x8000800080008000ULL},
    {0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL},
    {0x7FFF7FFF7FFF7FFFULL, 0x7FFF7FFF7FFF7FFFULL},
};

/* Must not be zero, since the xorshift steps would then yield zero forever. Being fixed, it gives
   the same rows on each run. The state carries over from one instruction to the next, so
   reordering MMX_OPS changes their random operands. */
static uint64_t seed = 0x2545F4914F6CDD1DULL;
static uint64_t nextRandom(void)
{
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

static FILE *out;

/* Needs out to be open already; i indexes ops. */
static void row(unsigned i, uint64_t a, uint64_t b)
{
    fprintf(out, "{\"%s\", 0x%016llxull, 0x%016llxull, 0x%016llxull},\n", ops[i].name,
            (unsigned long long)a, (unsigned long long)b, (unsigned long long)ops[i].run(a, b));
}

/* Every pair of boundary values meets in some element: pair k goes to element k mod n. */
static void boundaryRows(unsigned i, const uint64_t *values, unsigned count, unsigned width)
{
    const unsigned lanes = 64 / width;
    uint64_t a = 0, b = 0;
    unsigned k = 0, x, y;
    for (x = 0; x < count; ++x)
        for (y = 0; y < count; ++y) {
            /* Elements are ORed in, so a and b must start at zero for each row, and no value may
               be wider than width or it would spill into the next lane. */
            a |= values[x] << (width * (k % lanes));
            b |= values[y] << (width * (k % lanes));
            /* The shifts above use k before this increment, so with 8 lanes the row goes out once
               lane 7 is filled. */
            if (++k % lanes == 0) {
                row(i, a, b);
                a = b = 0;
            }
        }
    /* Writes the incomplete last row, its unused lanes zero. The 13 byte values make 169 pairs: 21
       full rows and one pair left over. The 14 word values make 196, exactly 49 rows. */
    if (k % lanes)
        row(i, a, b);
}

static void shiftRows(unsigned i, unsigned width)
{
    /* The count is the whole 64-bit operand, so 2^32 and 2^32 + 1 are out of range although their
       low doublewords read 0 and 1. Some entries coincide for certain widths, such as width - 1
       and 63 for 64, which merely repeats rows. */
    const uint64_t counts[] = {0, 1, width / 2, width - 1, width, width + 1, 40, 63, 64, 255,
                               1ULL << 32, (1ULL << 32) | 1, ~0ULL};
    const uint64_t values[] = {0x8000000080008080ULL, 0x7FFF7FFF7FFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL,
                               0x0123456789ABCDEFULL, 0x8000000000000001ULL};
    unsigned c, v;
    for (c = 0; c < sizeof counts / sizeof counts[0]; ++c)
        for (v = 0; v < sizeof values / sizeof values[0]; ++v)
            row(i, values[v], counts[c]);
}

int main(int argc, char **argv)
{
    unsigned i, r;
    /* argc is tested first, so argv[1] is read only when it was given. */
    if (argc != 2 || !(out = fopen(argv[1], "w")))
        return 1;
    for (i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
        if (ops[i].shift) {
            shiftRows(i, ops[i].width);
        } else if (ops[i].width == 8) {
            boundaryRows(i, bytes, sizeof bytes / sizeof bytes[0], 8);
        } else if (ops[i].width == 16) {
            boundaryRows(i, words, sizeof words / sizeof words[0], 16);
        } else {
            /* Only doubleword instructions get here: the 64-bit entries in MMX_OPS are all shifts,
               taken by the first branch. */
            boundaryRows(i, doublewords, sizeof doublewords / sizeof doublewords[0], 32);
        }
        if (!ops[i].shift)
            for (r = 0; r < sizeof wholeRegister / sizeof wholeRegister[0]; ++r)
                row(i, wholeRegister[r][0], wholeRegister[r][1]);
        for (r = 0; r < 16; ++r) {
            uint64_t a = nextRandom(), b = nextRandom();
            /* Shift counts fall in 0 to 79, which mixes counts inside each element width with some
               past even 64. An unreduced 64-bit value would almost never be in range. */
            row(i, a, ops[i].shift ? b % 80 : b);
        }
    }
    /* Closing flushes the buffered rows, so a failure there, such as a full disk, gives exit
       status 1. */
    return fclose(out) != 0;
}
