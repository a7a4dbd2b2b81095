/* Loops of two and three blocks whose sums wrap past 2^32 a thousand times and more, then uses of
 * each sum that see every bit of the register: in a block of the loop taken every few rounds, and
 * just after the loop. The step is 2^30 + 1 and the rounds a multiple of four, so that each sum
 * ends small: it then serves as an index, and is compared unsigned, shifted by, divided by and
 * copied. Each loop runs many times, so that its ways out are taken from code linked to the code
 * after it. */
#include <stdint.h>
#include <stdio.h>

#define STEP 0x40000001u

static unsigned char table[8192];
/* Loaded into a register from memory: the table's address. */
static unsigned char* volatile tableAddress = table;

/* sum += step in one block; a word store of the sum and other += 3 in a second, taken on three
 * rounds in four; the count in a third. After the loop the sum is an index and compared. */
static uint32_t threeBlockLoop(uint32_t sum, uint32_t count, uint32_t* storedOut,
                               uint32_t* byteOut, uint32_t* aboveOut)
{
    uint32_t other = 0, stored = 0, byte;
    unsigned char* tab = tableAddress;
    __asm__ volatile("1:\n\t"
                     "addl %[step], %[sum]\n\t"
                     "testl $3, %[count]\n\t"
                     "jz 2f\n\t"
                     "movl %[sum], %[stored]\n\t"
                     "addl $3, %[other]\n\t"
                     "2:\n\t"
                     "decl %[count]\n\t"
                     "jne 1b\n\t"
                     "movzbl (%[tab],%[sum]), %[byte]\n\t"
                     "cmpl $0x10000, %[sum]\n\t"
                     "setae %b[count]"
                     : [sum] "+r"(sum), [other] "+r"(other), [count] "+q"(count),
                       [stored] "=m"(stored), [byte] "=&r"(byte)
                     : [step] "i"(STEP), [tab] "r"(tab)
                     : "cc", "memory");
    *storedOut = stored ^ other;
    *byteOut = byte;
    *aboveOut = count;
    return sum;
}

/* A loop of two blocks: sum += step and the count in the first; every 16 rounds a second block
 * takes the sum as a divisor and as an index. After the loop the sum is an index. */
static uint32_t loopWithCleanUse(uint32_t sum, uint32_t count, uint32_t* accOut)
{
    uint32_t acc = 0, quotient, spare;
    unsigned char* tab = tableAddress;
    __asm__ volatile("1:\n\t"
                     "addl %[step], %[sum]\n\t"
                     "decl %[count]\n\t"
                     "testl $15, %[count]\n\t"
                     "jnz 2f\n\t"
                     "movl $-1, %%eax\n\t"
                     "xorl %%edx, %%edx\n\t"
                     "divl %[sum]\n\t"
                     "addl %%eax, %[acc]\n\t"
                     "movl %[sum], %%eax\n\t"
                     "andl $-4096, %%eax\n\t"
                     "negl %%eax\n\t"
                     "addl %[tab], %%eax\n\t"
                     "movzbl (%%eax,%[sum]), %%eax\n\t"
                     "addl %%eax, %[acc]\n\t"
                     "2:\n\t"
                     "testl %[count], %[count]\n\t"
                     "jne 1b\n\t"
                     "movzbl (%[tab],%[sum]), %%eax\n\t"
                     "addl %%eax, %[acc]"
                     : [sum] "+r"(sum), [acc] "+r"(acc), [count] "+r"(count), "=&a"(quotient),
                       "=&d"(spare)
                     : [step] "i"(STEP), [tab] "r"(tab)
                     : "cc", "memory");
    (void)quotient;
    (void)spare;
    *accOut = acc;
    return sum;
}

/* A loop of two blocks where the second only counts: the sum goes through it unread, and
 * leaves the loop into an index, a copy, a shift count and a division. */
static uint32_t passedThrough(uint32_t sum, uint32_t count, uint32_t* byteOut, uint32_t* copyOut,
                              uint32_t* shiftedOut, uint32_t* quotientOut)
{
    uint32_t copy, shifted, byte, quotient, spare;
    /* The copy is ECX, the shift count. */
    __asm__ volatile("1:\n\t"
                     "addl %[step], %[sum]\n\t"
                     "cmpl $0, %[count]\n\t"
                     "jl 3f\n\t"
                     "2:\n\t"
                     "decl %[count]\n\t"
                     "jne 1b\n\t"
                     "3:\n\t"
                     "movl %[tab], %%edx\n\t"
                     "movzbl (%%edx,%[sum]), %%edx\n\t"
                     "movl %%edx, %[byte]\n\t"
                     "movl %[sum], %[copy]\n\t"
                     "movl $1, %%eax\n\t"
                     "shll %%cl, %%eax\n\t"
                     "movl %%eax, %[shifted]\n\t"
                     "movl $-1, %%eax\n\t"
                     "xorl %%edx, %%edx\n\t"
                     "divl %[sum]"
                     : [sum] "+r"(sum), [count] "+r"(count), [copy] "=&c"(copy),
                       [byte] "=m"(byte), [shifted] "=m"(shifted), "=&a"(quotient), "=&d"(spare)
                     : [step] "i"(STEP), [tab] "m"(tableAddress)
                     : "cc", "memory");
    (void)spare;
    *byteOut = byte;
    *copyOut = copy;
    *shiftedOut = shifted;
    *quotientOut = quotient;
    return sum;
}

int main(void)
{
    for (unsigned i = 0; i < sizeof table; ++i)
        table[i] = (unsigned char)(i * 7 + 3 + (i >> 8));
    for (uint32_t round = 0; round < 40; ++round) {
        uint32_t stored, byte, above;
        uint32_t sum = threeBlockLoop(round, 4000u + 4u * round, &stored, &byte, &above);
        printf("three %08x stored %08x byte %u above %u\n", sum, stored, byte, above);
        uint32_t acc;
        sum = loopWithCleanUse(1u + round, 1600u * (round % 3 + 1), &acc);
        printf("clean %08x acc %08x\n", sum, acc);
        uint32_t copy, shifted, quotient;
        sum = passedThrough(3u + round, 3000u + 4u * round, &byte, &copy, &shifted, &quotient);
        printf("passed %08x byte %u copy %08x shifted %08x quotient %u\n", sum, byte, copy, shifted,
               quotient);
    }
    return 0;
}
