/* Threads reach pages that another thread mapped (in memory-consistency mode 3 each such page
 * starts in the window of the thread that mapped it) with every access form: plain loads and
 * stores, string instructions (REP STOSD, REP MOVSD, REP SCASB, LODSD), locked increments and
 * CMPXCHG8B, aligned and misaligned, many times over, so that an access keeps meeting the page
 * after it was promoted to the shared window. The results are exact. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

enum { kRounds = 300, kWords = 256 };

static uint32_t* page; /* mapped by the first worker */
static pthread_barrier_t barrier;

static void fillWords(uint32_t* to, uint32_t value, uint32_t count)
{
    __asm__ volatile("cld\n\trep stosl" : "+D"(to), "+c"(count) : "a"(value) : "memory");
}

static void copyWords(uint32_t* to, const uint32_t* from, uint32_t count)
{
    __asm__ volatile("cld\n\trep movsl" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
}

static uint32_t scanBytes(const void* from, uint8_t wanted, uint32_t count)
{
    const uint8_t* p = from;
    __asm__ volatile("cld\n\trepne scasb" : "+D"(p), "+c"(count) : "a"(wanted) : "memory", "cc");
    return count;
}

static uint32_t loadWord(const uint32_t* from)
{
    uint32_t value;
    __asm__ volatile("cld\n\tlodsl" : "=a"(value), "+S"(from) : : "memory");
    return value;
}

static void add64(volatile void* p)
{
    uint32_t low, high;
    memcpy(&low, (const void*)p, 4);
    memcpy(&high, (const char*)p + 4, 4);
    for (;;) {
        uint32_t newLow = low + 1, newHigh = high + (newLow == 0);
        uint8_t equal;
        __asm__ volatile("lock cmpxchg8b (%6)\n\tsete %0"
                         : "=q"(equal), "+a"(low), "+d"(high)
                         : "b"(newLow), "c"(newHigh), "m"(*(volatile char*)p), "r"(p)
                         : "memory", "cc");
        if (equal)
            return;
    }
}

static void* worker(void* arg)
{
    const int id = (int)(intptr_t)arg;
    if (id == 0) {
        page = mmap(0, 4 * kWords * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        memset(page, 0, 4 * kWords * 4);
    }
    pthread_barrier_wait(&barrier);
    uint32_t* own = page + kWords * (1 + id);
    uint32_t sum = 0;
    for (int round = 0; round < kRounds; ++round) {
        fillWords(own, (uint32_t)round, kWords / 2);
        copyWords(own + kWords / 2, own, kWords / 2);
        sum += own[kWords - 1] + loadWord(own + 3);
        sum += scanBytes(own, 0xEE, 64);
        __asm__ volatile("lock incl %0" : "+m"(page[0]) : : "memory", "cc");
        add64(&page[2]);
        add64((char*)page + 21);
        page[8 + id] += 1;
    }
    pthread_barrier_wait(&barrier);
    return (void*)(uintptr_t)sum;
}

int main(void)
{
    enum { kThreads = 3 };
    pthread_t threads[kThreads];
    pthread_barrier_init(&barrier, 0, kThreads);
    for (int i = 0; i < kThreads; ++i)
        pthread_create(&threads[i], 0, worker, (void*)(intptr_t)i);
    for (int i = 0; i < kThreads; ++i) {
        void* sum;
        pthread_join(threads[i], &sum);
        printf("thread %d sum %u own %u\n", i, (unsigned)(uintptr_t)sum, page[8 + i]);
    }
    uint64_t aligned, misaligned;
    memcpy(&aligned, &page[2], 8);
    memcpy(&misaligned, (char*)page + 21, 8);
    printf("locked %u aligned %llu misaligned %llu\n", page[0], (unsigned long long)aligned,
           (unsigned long long)misaligned);
    return 0;
}
