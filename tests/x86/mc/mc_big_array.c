/* Two threads take turns over a 16 MB array in hot loops: each pass one thread adds to every
 * word of a stretch the other wrote last. Shared pages move between the threads' windows on
 * almost every access, which is what gives up per-thread windows. */
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>

enum { kWords = 16 * 1024 * 1024 / 4, kPasses = 8, kStride = 1024 };

static unsigned array[kWords];
static atomic_int turn;

static void* worker(void* arg)
{
    int self = (int)(long)arg;
    for (int pass = 0; pass < kPasses; ++pass) {
        while (atomic_load_explicit(&turn, memory_order_acquire) != self)
            sched_yield();
        for (unsigned i = (unsigned)pass; i < kWords; i += kStride)
            array[i] += (unsigned)self + 1;
        atomic_store_explicit(&turn, 1 - self, memory_order_release);
    }
    return 0;
}

int main(void)
{
    pthread_t ids[2];
    for (long i = 0; i < 2; ++i)
        pthread_create(&ids[i], 0, worker, (void*)i);
    for (int i = 0; i < 2; ++i)
        pthread_join(ids[i], 0);
    unsigned long long sum = 0;
    for (unsigned i = 0; i < kWords; ++i)
        sum += array[i];
    printf("sum %llu\n", sum);
    return 0;
}
