/* Compares of a register with a constant at the edges of the host's 16-bit compare immediates,
 * then each ordered condition as a branch (Jcc), in a loop hot enough for group blocks: the
 * "above" and "greater" conditions put the constant first, and generated code turns them into
 * an immediate compare of the negated test. Every value next to each constant, and the
 * extremes, against every constant; a number of rounds (argument 1), each of which must give
 * what the first gave. */
#include <stdio.h>
#include <stdlib.h>

#define CONDITIONS(X, K) X(a, K) X(ae, K) X(b, K) X(be, K) X(g, K) X(ge, K) X(l, K) X(le, K)

#define JUMP_ONE(cc, K)                                                                        \
    {                                                                                          \
        unsigned r;                                                                            \
        __asm__ volatile("cmpl $" #K ",%1\n\tj" #cc " 1f\n\t"                                  \
                         "movl $0,%0\n\tjmp 2f\n"                                              \
                         "1:\tmovl $1,%0\n"                                                    \
                         "2:"                                                                  \
                         : "=&r"(r)                                                            \
                         : "r"(x)                                                              \
                         : "cc");                                                              \
        bits = bits << 1 | r;                                                                  \
    }

/* Each constant with a name for its row. */
#define CONSTANTS(X)                                                                           \
    X(0, 0) X(1, 1) X(2, 2) X(7ffe, 0x7ffe) X(7fff, 0x7fff) X(8000, 0x8000) X(fffe, 0xfffe)   \
    X(ffff, 0xffff) X(10000, 0x10000) X(m1, -1) X(m2, -2) X(m7fff, -0x7fff) X(m8000, -0x8000) \
    X(m8001, -0x8001) X(7fffffff, 0x7fffffff) X(80000000, 0x80000000)

#define ROW(N, K)                                                                               \
    static unsigned row_##N(const unsigned* values, int count)                                \
    {                                                                                          \
        unsigned sum = 0;                                                                      \
        for (int i = 0; i < count; i++) {                                                      \
            unsigned x = values[i], bits = 0;                                                  \
            CONDITIONS(JUMP_ONE, K)                                                            \
            sum = sum * 31 + bits;                                                             \
        }                                                                                      \
        return sum;                                                                            \
    }
CONSTANTS(ROW)

typedef unsigned (*Row)(const unsigned*, int);
#define ENTRY(N, K) {#K, row_##N, (unsigned)(K)},
static const struct {
    const char* name;
    Row row;
    unsigned k;
} kRows[] = {CONSTANTS(ENTRY)};

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 1;
    int count = (int)(sizeof kRows / sizeof kRows[0]);
    unsigned first[64];
    for (int round = 0; round < rounds; round++) {
        for (int i = 0; i < count; i++) {
            unsigned k = kRows[i].k;
            unsigned values[] = {k - 2, k - 1, k, k + 1, k + 2, 0, 1, 0x7fffffffu, 0x80000000u,
                                 0xffffffffu, 0x8000u, 0xffff8000u};
            unsigned sum = kRows[i].row(values, (int)(sizeof values / sizeof values[0]));
            if (round == 0) {
                first[i] = sum;
                printf("cmpl $%s: %08x\n", kRows[i].name, sum);
            } else if (sum != first[i]) {
                printf("round %d, cmpl $%s: %08x, first %08x\n", round, kRows[i].name, sum, first[i]);
                return 1;
            }
        }
    }
    return 0;
}
