/* Loops of one block whose sums wrap past 2^32 many times round, then uses of each sum that see
 * every bit of the register just after the loop: a base + index access, an unsigned compare, a
 * division, a shift count, a sign extension and a copy into another register. */
#include <stdint.h>
#include <stdio.h>

#define COUNT 20001u

static uint32_t a[COUNT], b[COUNT];
static unsigned char table[8192];

/* total += a[i] * b[i] round the loop, then the total's low byte less one as an index. */
static uint32_t sumOfProducts(uint32_t total, unsigned *byteOut)
{
    const uint32_t* p = a;
    const uint32_t* q = b;
    const uint32_t* end = a + COUNT;
    uint32_t product, byte;
    __asm__ volatile("1:\n\t"
                     "movl (%2), %1\n\t"
                     "imull (%3), %1\n\t"
                     "addl %1, %0\n\t"
                     "addl $4, %2\n\t"
                     "addl $4, %3\n\t"
                     "cmpl %2, %4\n\t"
                     "jne 1b\n\t"
                     "movl %0, %1\n\t"
                     "andl $0xff, %1\n\t"
                     "movzbl (%5,%1), %1"
                     : "+r"(total), "=&r"(product), "+r"(p), "+r"(q)
                     : "r"(end), "r"(table)
                     : "cc", "memory");
    byte = product;
    *byteOut = byte;
    return total;
}

/* offset += step round the loop, wrapping past 4 GB, until it ends small: then an index. */
static unsigned wrappedOffset(uint32_t step, uint32_t rounds, uint32_t* offsetOut)
{
    uint32_t offset = 0, value;
    __asm__ volatile("1:\n\t"
                     "addl %3, %0\n\t"
                     "decl %2\n\t"
                     "jne 1b\n\t"
                     "movzbl (%4,%0), %1"
                     : "+r"(offset), "=&r"(value), "+r"(rounds)
                     : "r"(step), "r"(table)
                     : "cc", "memory");
    *offsetOut = offset;
    return value;
}

/* seed = seed * k + c round the loop, each high half stored as a byte; then the seed whole. */
static uint32_t seededBytes(uint32_t seed, unsigned char* out, unsigned char* end,
                            uint32_t* quotient, uint32_t* above, uint32_t* shifted,
                            int64_t* widened, uint32_t* copy)
{
    uint32_t half, q, r, s, c, hi;
    (void)half;
    __asm__ volatile("1:\n\t"
                     "imull $1103515245, %0, %0\n\t"
                     "addl $12345, %0\n\t"
                     "movl %0, %1\n\t"
                     "shrl $16, %1\n\t"
                     "movb %b1, (%2)\n\t"
                     "incl %2\n\t"
                     "cmpl %2, %3\n\t"
                     "jne 1b"
                     : "+r"(seed), "=&q"(half), "+r"(out)
                     : "r"(end)
                     : "cc", "memory");
    /* The seed divides, is compared unsigned, counts a shift, is widened. */
    uint32_t rem;
    __asm__ volatile("movl $0x7fffffff, %%eax\n\t"
                     "movl $5, %%edx\n\t"
                     "divl %2"
                     : "=&a"(q), "=&d"(rem)
                     : "r"(seed)
                     : "cc");
    __asm__ volatile("xorl %0, %0\n\t"
                     "cmpl $0x80000000, %1\n\t"
                     "setae %b0"
                     : "=&q"(c)
                     : "r"(seed)
                     : "cc");
    __asm__ volatile("movl $1, %0\n\t"
                     "shll %%cl, %0"
                     : "=&r"(s)
                     : "c"(seed)
                     : "cc");
    __asm__ volatile("cltd" : "=d"(hi) : "a"(seed));
    r = seed;
    *quotient = q;
    *above = c;
    *shifted = s;
    *widened = ((int64_t)(int32_t)hi << 32) | seed;
    *copy = r;
    return seed;
}

int main(void)
{
    static unsigned char bytes[4096];
    for (uint32_t i = 0; i < COUNT; ++i) {
        a[i] = 0x9e3779b9u * (i + 1);
        b[i] = 0x7f4a7c15u ^ (i * 2654435761u);
    }
    for (unsigned i = 0; i < sizeof table; ++i)
        table[i] = (unsigned char)(i * 7 + 3 + (i >> 8));
    for (int round = 0; round < 3; ++round) {
        unsigned byte;
        uint32_t total = sumOfProducts(0xfffffff0u + round, &byte);
        printf("products %08x byte %u\n", total, byte);
        uint32_t offset;
        /* 0x40000001 a multiple of 4 times: the 0x40000000s wrap away, the count stays. */
        unsigned value = wrappedOffset(0x40000001u, 4000u + 4u * round, &offset);
        printf("offset %08x value %u\n", offset, value);
        uint32_t q, above, shifted, copy;
        int64_t widened;
        uint32_t seed = seededBytes(0x12345678u * (round + 1), bytes, bytes + sizeof bytes, &q,
                                    &above, &shifted, &widened, &copy);
        uint32_t sum = 0;
        for (unsigned i = 0; i < sizeof bytes; ++i)
            sum = sum * 31 + bytes[i];
        printf("seed %08x bytes %08x q %u above %u shifted %08x widened %016llx copy %08x\n", seed,
               sum, q, above, shifted, (unsigned long long)widened, copy);
    }
    return 0;
}
