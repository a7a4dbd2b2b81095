/* Four threads add 1 to one 64-bit counter 100000 times each with LOCK CMPXCHG8B, once with
 * the counter on an 8-byte boundary and once at 4 mod 8. The counter starts just below a carry
 * into its high half. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

enum { kThreads = 4, kTimes = 100000 };

static _Alignas(8) unsigned char storage[24];
static volatile uint64_t* counter;

static void addOne(volatile uint64_t* p)
{
    uint32_t low = (uint32_t)*p, high = (uint32_t)(*p >> 32);
    for (;;) {
        uint32_t newLow = low + 1, newHigh = high + (newLow == 0);
        unsigned char equal;
        __asm__ volatile("lock cmpxchg8b %1\n sete %0"
                         : "=q"(equal), "+m"(*p), "+a"(low), "+d"(high)
                         : "b"(newLow), "c"(newHigh)
                         : "cc", "memory");
        if (equal)
            return;
    }
}

static void* worker(void* unused)
{
    (void)unused;
    for (int i = 0; i < kTimes; ++i)
        addOne(counter);
    return 0;
}

int main(void)
{
    for (int offset = 0; offset <= 4; offset += 4) {
        counter = (volatile uint64_t*)(storage + 8 + offset);
        *counter = 0xFFFFFFFFull - 1000;
        pthread_t threads[kThreads];
        for (int i = 0; i < kThreads; ++i)
            pthread_create(&threads[i], 0, worker, 0);
        for (int i = 0; i < kThreads; ++i)
            pthread_join(threads[i], 0);
        printf("offset %d mod 8: counter 0x%016llx\n", offset, (unsigned long long)*counter);
    }
    return 0;
}
