/* Two single-threaded processes count through one MAP_SHARED page with locked instructions:
 * a 64-bit counter by LOCK CMPXCHG8B (its halves carry into each other), 32-bit counters by
 * LOCK INC (aligned, and misaligned within a doubleword), a 16-bit one by LOCK XADD and a byte
 * by LOCK ADD, each a number of rounds (argument 1). Neither process ever has a second thread,
 * so nothing but the locked forms themselves keeps the other's updates: the totals must be
 * exact. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static int rounds = 200000; /* argument 1 */

/* Offsets in the shared page. */
enum { kWide = 0, kWord = 8, kMisaligned = 17, kHalf = 24, kByte = 26 };

static void add64(volatile uint8_t* p)
{
    uint32_t low = *(volatile uint32_t*)p, high = *(volatile uint32_t*)(p + 4);
    __asm__ volatile("1:\n\t"
                     "movl %%eax,%%ebx\n\t"
                     "movl %%edx,%%ecx\n\t"
                     "addl $1,%%ebx\n\t"
                     "adcl $0,%%ecx\n\t"
                     "lock cmpxchg8b (%2)\n\t"
                     "jnz 1b"
                     : "+a"(low), "+d"(high)
                     : "S"(p)
                     : "ebx", "ecx", "memory", "cc");
}

static void count(volatile uint8_t* page)
{
    for (int i = 0; i < rounds; ++i) {
        add64(page + kWide);
        __asm__ volatile("lock incl (%0)" : : "r"(page + kWord) : "memory", "cc");
        __asm__ volatile("lock incl (%0)" : : "r"(page + kMisaligned) : "memory", "cc");
        uint16_t one = 1;
        __asm__ volatile("lock xaddw %0,(%1)" : "+r"(one) : "r"(page + kHalf) : "memory", "cc");
        __asm__ volatile("lock addb $3,(%0)" : : "r"(page + kByte) : "memory", "cc");
    }
}

static uint64_t little(volatile uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

static void report(const char* name, uint64_t counted, uint64_t expected)
{
    if (counted == expected)
        printf("%s: exact\n", name);
    else
        printf("%s: %llu of %llu, updates lost\n", name, (unsigned long long)counted, (unsigned long long)expected);
}

int main(int argc, char** argv)
{
    if (argc > 1)
        rounds = atoi(argv[1]);
    const uint64_t start = 0x00000000FFFF0000ull; /* the low half wraps on the way */
    volatile uint8_t* page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    *(volatile uint64_t*)(page + kWide) = start;
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    count(page);
    if (child == 0)
        _exit(0);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("child failed: %#x\n", status);
        return 1;
    }
    const uint64_t total = 2ull * rounds;
    report("cmpxchg8b", little(page + kWide, 8) - start, total);
    report("lock incl", little(page + kWord, 4), total);
    report("misaligned lock incl", little(page + kMisaligned, 4), total);
    report("lock xaddw", little(page + kHalf, 2), total & 0xFFFF);
    report("lock addb", little(page + kByte, 1), (3 * total) & 0xFF);
    return 0;
}
