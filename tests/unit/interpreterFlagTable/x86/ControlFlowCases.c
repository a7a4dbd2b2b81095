/* Cases of control flow run through the same harness: recursion, a jump table, nested loops
   with early exits, and indirect calls through a table of functions. */
#include "FlagCases.h"

/* These cases do plain integer work whose results come out right only if each call, branch and
   return goes the right way; the values are stored in out and their count is returned. noinline
   keeps fibonacci, dispatch and the loop functions from being merged into their callers. fibonacci
   returns n itself below 2 and otherwise recurses twice, so fibonacci(15) gives 610. */
static __attribute__((noinline)) uint32_t fibonacci(uint32_t n)
{
    return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2);
}

FLAG_CASE(recursion)
{
    unsigned n = 0;
    for (uint32_t i = 0; i < 16; ++i)
        out[n++] = fibonacci(i);
    return n;
}

static __attribute__((noinline)) uint32_t dispatch(uint32_t selector, uint32_t value)
{
    switch (selector) {
    case 0: return value + 7;
    case 1: return value ^ 0x5A5A;
    case 2: return value - 100;
    case 3: return value | 0x80000000;
    case 4: return value & 0xFFFF;
    case 5: return ~value;
    case 6: return value * 3;
    case 7: return 0 - value;
    case 8: return value + value;
    default: return 0xDEAD;
    }
}

FLAG_CASE(jump_table)
{
    unsigned n = 0;
    /* Selectors 9 and 10 have no case and reach the default. Selector 1 takes 0x1235 and gives
       0x486F. */
    for (uint32_t s = 0; s < 11; ++s)
        out[n++] = dispatch(s, 0x1234 + s);
    return n;
}

/* Unoptimised, so that the branches stay branches rather than becoming conditional moves. */
static __attribute__((noinline, optimize("O0"))) unsigned nestedLoops(uint32_t* out)
{
    unsigned n = 0;
    uint32_t total = 0;
    for (uint32_t i = 0; i < 12; ++i) {
        for (uint32_t j = 0; j < 12; ++j) {
            if (j > i)
                break;
            if ((i + j) & 1)
                continue;
            /* Only j up to i with i + j even gets here. For i = 1 that is j = 1 alone: 0 + 12346,
               then XOR 1, gives 12347. */
            total += i * 12345 + j;
            for (uint32_t k = i; k != 0; --k)
                total ^= k;
        }
        out[n++] = total;
    }
    return n;
}

FLAG_CASE(nested_loops)
{
    return nestedLoops(out);
}

static uint32_t twice(uint32_t v) { return v + v; }
static uint32_t plusOne(uint32_t v) { return v + 1; }
static uint32_t negated(uint32_t v) { return 0 - v; }

static uint32_t (*const operations[])(uint32_t) = {twice, plusOne, negated};

static __attribute__((noinline, optimize("O0"))) unsigned indirectCalls(uint32_t* out)
{
    unsigned n = 0;
    uint32_t value = 3, which = 0;
    for (uint32_t i = 0; i < 30; ++i) {
        value = operations[which](value);
        /* The index cycles 0, 1, 2, 0, so the stored values start 6, 7, 0xFFFFFFF9. */
        which = which == 2 ? 0 : which + 1;
        out[n++] = value;
    }
    return n;
}

FLAG_CASE(indirect_calls)
{
    return indirectCalls(out);
}
