/* A hot loop of 100000 iterations: calls through a function pointer and directly, returns, and a
   switch dense enough to become a jump table. Every block runs far past the translation and
   group-block thresholds, so a default run goes through generated code. */
#include <stdio.h>

static unsigned mix(unsigned value, unsigned step)
{
    return (value << 5 | value >> 27) ^ (step * 2654435761u);
}

static unsigned add_odd(unsigned value) { return value + 0x1234567u; }
static unsigned rotate(unsigned value) { return value << 3 | value >> 29; }
static unsigned negate(unsigned value) { return ~value + 1; }

static unsigned (*const table_of_calls[])(unsigned) = {add_odd, rotate, negate};

/* Nine dense cases: the compiler makes an indirect jump through a table. */
static __attribute__((noinline)) unsigned dispatch(unsigned selector, unsigned value)
{
    switch (selector) {
    case 0: return value + 1;
    case 1: return value ^ 0x5a5a5a5au;
    case 2: return value * 3;
    case 3: return value - 7;
    case 4: return value >> 1;
    case 5: return value | 0x80000001u;
    case 6: return value & 0x7ffffffeu;
    case 7: return mix(value, selector);
    case 8: return table_of_calls[value % 3](value);
    default: return value;
    }
}

static __attribute__((noinline)) unsigned depth(unsigned n, unsigned value)
{
    /* Nested calls and returns. */
    return n == 0 ? value : depth(n - 1, mix(value, n));
}

int main(void)
{
    unsigned value = 1;
    unsigned counts[9] = {0};
    for (unsigned i = 0; i < 100000; ++i) {
        unsigned selector = (value ^ i) % 9;
        ++counts[selector];
        value = dispatch(selector, value);
        if ((i & 63) == 0)
            value = depth(i & 7, value);
    }
    printf("value %08x\n", value);
    for (unsigned s = 0; s < 9; ++s)
        printf("case %u: %u\n", s, counts[s]);
    return 0;
}
