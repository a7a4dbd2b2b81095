/* 32-, 16- and 8-bit compares right after an operation whose 64-bit host result may leave the
 * upper half set (a carry out of 32 bits, a borrow, a shift or multiply past bit 31, an
 * increment past 0xffffffff): every condition as a 0/1 value (SETcc) and as a branch (Jcc),
 * each compare directly before its consumer so that generated code may fuse the two, and
 * as the branch of a short loop. The table runs a number of rounds (argument 1), hot enough
 * for group blocks; every round must give what the first gave. A second argument "all" runs
 * every producer with every compare, without it a short run of each kind. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CONDITIONS(X, P, C)                                                                    \
    X(o, P, C) X(no, P, C) X(b, P, C) X(ae, P, C) X(e, P, C) X(ne, P, C) X(be, P, C)           \
    X(a, P, C) X(s, P, C) X(ns, P, C) X(p, P, C) X(np, P, C) X(l, P, C) X(ge, P, C)           \
    X(le, P, C) X(g, P, C)

/* One condition as a 0/1 value: the producer and the compare, then SETcc. */
#define SET_ONE(cc, P, C)                                                                      \
    {                                                                                          \
        unsigned x = a, y = b, r;                                                              \
        __asm__ volatile("xorl %%ecx,%%ecx\n\t" P "\n\t" C "\n\tset" #cc " %%cl"               \
                         : "+a"(x), "+d"(y), "=&c"(r)                                          \
                         :                                                                     \
                         : "cc");                                                              \
        bits = bits << 1 | r;                                                                  \
    }

/* One condition as a branch: the producer and the compare, then Jcc. */
#define JUMP_ONE(cc, P, C)                                                                     \
    {                                                                                          \
        unsigned x = a, y = b, r;                                                              \
        __asm__ volatile(P "\n\t" C "\n\tj" #cc " 1f\n\t"                                      \
                         "movl $0,%2\n\tjmp 2f\n"                                              \
                         "1:\tmovl $1,%2\n"                                                    \
                         "2:"                                                                  \
                         : "+a"(x), "+d"(y), "=&c"(r)                                          \
                         :                                                                     \
                         : "cc");                                                              \
        bits = bits << 1 | r;                                                                  \
    }

/* One condition deciding a branch inside a loop of eight rounds, the producer applied again in
 * each: the count of branches not taken. */
#define LOOP_ONE(cc, P, C)                                                                     \
    {                                                                                          \
        unsigned x = a, y = b, r, n;                                                           \
        __asm__ volatile("movl $8,%3\n\txorl %2,%2\n"                                          \
                         "1:\t" P "\n\t" C "\n\tj" #cc " 2f\n\t"                                \
                         "incl %2\n"                                                           \
                         "2:\tdecl %3\n\t"                                                      \
                         "jnz 1b"                                                              \
                         : "+a"(x), "+d"(y), "=&c"(r), "=&S"(n)                                \
                         :                                                                     \
                         : "cc");                                                              \
        bits = bits * 9 + r;                                                                   \
    }

#define COMPARES(X, p, P)                                                                      \
    X(p, cmpl_5, P, "cmpl $5,%%eax") X(p, cmpl_m1, P, "cmpl $-1,%%eax")                        \
    X(p, cmpl_big, P, "cmpl $0x12345,%%eax") X(p, cmpl_8000, P, "cmpl $0x8000,%%eax")          \
    X(p, cmpl_0, P, "cmpl $0,%%eax") X(p, cmpw_5, P, "cmpw $5,%%ax")                           \
    X(p, cmpw_m1, P, "cmpw $-1,%%ax") X(p, cmpb_5, P, "cmpb $5,%%al")                          \
    X(p, cmpb_m1, P, "cmpb $-1,%%al") X(p, testl, P, "testl %%eax,%%eax")                      \
    X(p, testw, P, "testw %%ax,%%ax") X(p, testb, P, "testb %%al,%%al")                        \
    X(p, testl_imm, P, "testl $0x80000001,%%eax") X(p, cmpl_rr, P, "cmpl %%edx,%%eax")         \
    X(p, cmpw_rr, P, "cmpw %%dx,%%ax") X(p, cmpb_rr, P, "cmpb %%dl,%%al")                      \
    X(p, cmpl_rr_swapped, P, "cmpl %%eax,%%edx")

#define PRODUCERS(X)                                                                           \
    X(add, "addl %%edx,%%eax") X(sub, "subl %%edx,%%eax") X(shl, "shll $4,%%eax")              \
    X(imul, "imull %%edx,%%eax") X(lea, "leal 3(%%eax,%%edx,2),%%eax") X(neg, "negl %%eax")    \
    X(inc, "incl %%eax") X(dec, "decl %%eax") X(addk, "addl $0x7ffffffe,%%eax")                \
    X(not, "notl %%eax")

#define DEFINE_PROBE(p, c, P, C)                                                               \
    static unsigned long long probe_##p##_##c(unsigned a, unsigned b)                         \
    {                                                                                          \
        unsigned long long bits = 0;                                                           \
        CONDITIONS(SET_ONE, P, C)                                                              \
        CONDITIONS(JUMP_ONE, P, C)                                                             \
        CONDITIONS(LOOP_ONE, P, C)                                                             \
        return bits;                                                                           \
    }
#define DEFINE_FOR_PRODUCER(p, P) COMPARES(DEFINE_PROBE, p, P)
PRODUCERS(DEFINE_FOR_PRODUCER)

typedef unsigned long long (*Probe)(unsigned, unsigned);
struct Row {
    const char* name;
    Probe probe;
};
#define ROW(p, c, P, C) {#p " " #c, probe_##p##_##c},
#define ROWS_FOR_PRODUCER(p, P) COMPARES(ROW, p, P)
static const struct Row rows[] = {PRODUCERS(ROWS_FOR_PRODUCER)};

static const unsigned values[] = {0,          1,          5,          6,          0x7fff,
                                  0x8000,     0xffff,     0x10005,    0x7ffffffb, 0x7fffffff,
                                  0x80000000, 0x80000005, 0xfffffffb, 0xffffffff, 0xffff0005,
                                  0x12345};
#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

static unsigned long long first[COUNT(rows)][COUNT(values)][COUNT(values)];

/* The short run: a producer of each kind of dirt with a compare of each width and kind. */
static int inShortRun(const char* name)
{
    static const char* const kRows[] = {"add cmpl_5",  "add cmpw_m1", "add cmpb_rr",   "shl cmpl_8000",
                                        "shl testb",   "imul testl",  "imul cmpl_rr",  "sub cmpl_m1",
                                        "dec testw",   "addk cmpb_5", "inc cmpl_0",    "neg cmpw_rr",
                                        "not testl_imm", "lea cmpl_rr_swapped"};
    for (unsigned i = 0; i < COUNT(kRows); ++i)
        if (strcmp(name, kRows[i]) == 0)
            return 1;
    return 0;
}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 1;
    int all = argc > 2 && strcmp(argv[2], "all") == 0;
    unsigned changed = 0;
    for (int round = 0; round < rounds; ++round)
        for (unsigned r = 0; r < COUNT(rows); ++r) {
            if (!all && !inShortRun(rows[r].name))
                continue;
            for (unsigned i = 0; i < COUNT(values); ++i)
                for (unsigned j = 0; j < COUNT(values); ++j) {
                    unsigned long long bits = rows[r].probe(values[i], values[j]);
                    if (round == 0)
                        first[r][i][j] = bits;
                    else if (bits != first[r][i][j] && changed++ < 20)
                        printf("%s at %#x %#x: %016llx in round %d, %016llx at first\n", rows[r].name,
                               values[i], values[j], bits, round, first[r][i][j]);
                }
        }
    for (unsigned r = 0; r < COUNT(rows); ++r) {
        if (!all && !inShortRun(rows[r].name))
            continue;
        unsigned long long sum = 0;
        for (unsigned i = 0; i < COUNT(values); ++i)
            for (unsigned j = 0; j < COUNT(values); ++j)
                sum = sum * 1000003u ^ first[r][i][j];
        printf("%s %016llx\n", rows[r].name, sum);
    }
    printf("%u results changed when hot\n", changed);
    return 0;
}
