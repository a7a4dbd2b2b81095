/* Hot loops of 32-bit sums that carry out of 32 bits, each result then read where the bits past
   32 would show: as an address (of plain and of locked accesses), shifted right, compared
   unsigned, divided, as a system call's length, kept in a register across a signal and written
   back after a store that faults. The operands come from volatile words, so that no sum is
   folded at compile time. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile uint32_t big = 0xFFFFFFF0u;
static volatile uint32_t step = 0x9E3779B9u;
static volatile uint32_t divisor = 7;
static unsigned char bytes[256];
static volatile unsigned signals;
static sigjmp_buf resume;
static volatile uint32_t wrapped;
static uint32_t* volatile target;

/* base + 0x90000000 + (0x70000000 + i): the sum wraps back into the buffer. */
static volatile uint32_t farOffset = 0x90000000u;
static volatile uint32_t nearOffset = 0x70000000u;

static uint32_t sumsAsAddresses(uint32_t rounds)
{
    const uint32_t base = (uint32_t)(uintptr_t)bytes;
    uint32_t total = 0;
    for (uint32_t i = 0; i < rounds; ++i) {
        const uint32_t high = base + farOffset;
        const uint32_t address = high + (nearOffset + (i & 0xFF));
        total += *(const unsigned char*)(uintptr_t)address;
        *(unsigned char*)(uintptr_t)(high + nearOffset + ((i * 7) & 0xFF)) ^= (unsigned char)i;
    }
    return total;
}

static uint32_t lockedWords[16];

/* Locked accesses at wrapping sums: two registers, a register and a 32-bit displacement, and
   the NOT and NEG forms, whose address reaches the access without the builder's crop. */
static uint32_t sumsAsLockedAddresses(uint32_t rounds)
{
    const uint32_t base = (uint32_t)(uintptr_t)lockedWords;
    for (uint32_t i = 0; i < rounds; ++i) {
        const uint32_t high = base + farOffset;
        const uint32_t near = nearOffset + 4 * (i & 15);
        __asm__ volatile("lock addl %2, (%0,%1)" : : "r"(high), "r"(near), "r"(i) : "memory", "cc");
        const uint32_t other = high + 4 * ((i * 5) & 15);
        __asm__ volatile("lock xorl %1, 0x70000000(%0)" : : "r"(other), "r"(i * 3) : "memory", "cc");
        if ((i & 7) == 0)
            __asm__ volatile("lock notl (%0,%1)" : : "r"(high), "r"(near) : "memory");
        if ((i & 7) == 3)
            __asm__ volatile("lock negl (%0,%1)" : : "r"(high), "r"(near) : "memory", "cc");
    }
    uint32_t total = 0;
    for (unsigned k = 0; k < 16; ++k)
        total = total * 31 + lockedWords[k];
    return total;
}

static uint32_t sumsShiftedRight(uint32_t rounds)
{
    uint32_t x = big, total = 0;
    for (uint32_t i = 0; i < rounds; ++i) {
        x += step;
        total += (x >> 28) + (x >> (i & 31)) + ((x + big) >> 1);
        total ^= (uint32_t)((int32_t)(x + step) >> 5);
    }
    return total;
}

static uint32_t sumsComparedUnsigned(uint32_t rounds)
{
    uint32_t x = big, above = 0, below = 0;
    for (uint32_t i = 0; i < rounds; ++i) {
        x += step;
        const uint32_t y = x + big;
        if (y < x)
            ++below;
        if (x + step > 0x80000000u)
            ++above;
        if ((int32_t)(x + big) < (int32_t)step)
            ++above;
    }
    return above * 65536u + below;
}

static uint32_t sumsDivided(uint32_t rounds)
{
    uint32_t x = big, total = 0;
    for (uint32_t i = 0; i < rounds; ++i) {
        x += step;
        total += (x + big) / divisor + (x + step) % (divisor + i % 5);
        total += (uint32_t)((int32_t)(x + big) / (int32_t)divisor);
        total += (uint32_t)(((uint64_t)(x + big) * (x + step)) >> 32);
    }
    return total;
}

/* The length 2^32 - 16 + 20 = 4 once cropped; a length past 32 bits would write nothing or fail. */
static void sumAsSystemCallLength(void)
{
    const uint32_t length = big + 20u;
    const ssize_t written = write(1, "len\n", length);
    printf("write of a wrapped length: %d\n", (int)written);
}

static void onSignal(int sig)
{
    (void)sig;
    ++signals;
}

static uint32_t sumsAcrossSignals(uint32_t rounds)
{
    uint32_t x = big, y = step, total = 0;
    for (uint32_t i = 0; i < rounds; ++i) {
        x += step;
        y += x;
        if ((i & 255) == 0)
            raise(SIGUSR1);
        total += (x >> 3) ^ (y >> 7);
    }
    return total + (x >> 1) + (y >> 2);
}

static void onFault(int sig)
{
    (void)sig;
    siglongjmp(resume, 1);
}

/* The sum wraps, then a store faults; the handler leaves, and the sum written to memory before
   the store must be the cropped one. */
static void sumsBeforeAFaultingStore(uint32_t rounds)
{
    uint32_t x = big;
    for (uint32_t i = 0; i < rounds; ++i) {
        x += step;
        wrapped = x + big;
        *target = x >> 4;
        if (i == rounds - 2)
            target = 0;
    }
}

int main(void)
{
    for (unsigned i = 0; i < sizeof bytes; ++i)
        bytes[i] = (unsigned char)(i * 29 + 3);
    printf("addresses: %u\n", sumsAsAddresses(6000));
    printf("locked addresses: %u\n", sumsAsLockedAddresses(3000));
    printf("shifted right: %u\n", sumsShiftedRight(6000));
    printf("compared unsigned: %u\n", sumsComparedUnsigned(6000));
    printf("divided: %u\n", sumsDivided(6000));
    fflush(stdout);
    sumAsSystemCallLength();
    signal(SIGUSR1, onSignal);
    const uint32_t acrossSignals = sumsAcrossSignals(6000);
    printf("across signals: %u after %u signals\n", acrossSignals, signals);
    static uint32_t word;
    signal(SIGSEGV, onFault);
    for (unsigned round = 0; round < 3; ++round) {
        target = &word;
        wrapped = 0;
        if (sigsetjmp(resume, 1) == 0)
            sumsBeforeAFaultingStore(2000 + round * 500);
        printf("round %u: wrapped %u, word %u, shifted %u\n", round, wrapped, word, wrapped >> 1);
    }
    return 0;
}
