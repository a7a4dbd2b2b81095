// Four POSIX threads add under a mutex, hand a value over through a condition variable, return
// values through pthread_join, keep __thread variables of their own, and total C11 atomics on 32
// and 64 bits. Everything printed is independent of scheduling.
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>

// Starts four workers that each run the same rounds of updates on shared totals, then pass their
// index to main through a single slot. lock guards lockedTotal and slot, while the atomics are
// updated without it. main empties the slot four times before it joins the workers, since a worker
// cannot finish until the slot is free for its index. The totals are sums, so the order in which
// threads run does not change them.
enum { kThreads = 4, kRounds = 20000 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t handed = PTHREAD_COND_INITIALIZER;
static long lockedTotal;
// -1 means empty; otherwise it holds the index of a worker that main has not yet taken.
static int slot = -1;
static long received;
static __thread int perThread = 100;
static _Atomic uint32_t atomic32;
static _Atomic uint64_t atomic64;
static _Atomic uint32_t exchanged32;
static _Atomic uint64_t exchanged64;

static void *worker(void *argument)
{
    int index = (int)(intptr_t)argument;
    perThread += index;
    for (int i = 0; i < kRounds; i++) {
        pthread_mutex_lock(&lock);
        lockedTotal += index + 1;
        pthread_mutex_unlock(&lock);
        atomic_fetch_add(&atomic32, 1u);
        // Adds 1 to both halves at once: 80000 additions leave 0x13880 in each.
        atomic_fetch_add(&atomic64, 0x100000001ull);
        uint32_t seen = atomic_load(&exchanged32);
        // A failed exchange stores the current value in seen, so the next try adds 3 to a fresh
        // value.
        while (!atomic_compare_exchange_weak(&exchanged32, &seen, seen + 3))
            ;
        uint64_t wide = atomic_load(&exchanged64);
        while (!atomic_compare_exchange_weak(&exchanged64, &wide, wide + 0x200000001ull))
            ;
    }
    // Hand the thread's index to main, one at a time.
    pthread_mutex_lock(&lock);
    // The condition is tested again after each wake-up, because another worker may have filled the
    // slot first.
    while (slot != -1)
        pthread_cond_wait(&handed, &lock);
    slot = index;
    // Workers and main wait on the same condition, so waking just one thread could pick another
    // worker and leave main asleep.
    pthread_cond_broadcast(&handed);
    pthread_mutex_unlock(&lock);
    // Worker 2 returns 102 * 10 + 2 = 1022, which shows that its copy of perThread started at 100.
    return (void *)(intptr_t)(perThread * 10 + index);
}

int main(void)
{
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; i++)
        pthread_create(&threads[i], NULL, worker, (void *)(intptr_t)i);
    for (int taken = 0; taken < kThreads; taken++) {
        pthread_mutex_lock(&lock);
        while (slot == -1)
            pthread_cond_wait(&handed, &lock);
        // Each index adds 1 to its own hex digit, so four distinct indexes give 1111 in any order.
        received += 1L << (slot * 4);
        slot = -1;
        pthread_cond_broadcast(&handed);
        pthread_mutex_unlock(&lock);
    }
    long joined = 0;
    for (int i = 0; i < kThreads; i++) {
        void *value;
        pthread_join(threads[i], &value);
        printf("thread %d returned %ld\n", i, (long)(intptr_t)value);
        joined += (long)(intptr_t)value;
    }
    printf("main's own __thread value: %d\n", perThread);
    // The workers add 1, 2, 3 and 4 per round, hence the factor 10. After the joins the total can
    // be read without the lock.
    printf("total under the mutex: %ld (expected %ld)\n", lockedTotal, (long)kRounds * 10);
    printf("handed over: %lx, joined sum %ld\n", received, joined);
    printf("fetch_add 32: %u, 64: %llx\n", (unsigned)atomic_load(&atomic32),
           (unsigned long long)atomic_load(&atomic64));
    printf("compare_exchange 32: %u, 64: %llx\n", (unsigned)atomic_load(&exchanged32),
           (unsigned long long)atomic_load(&exchanged64));
    return 0;
}
