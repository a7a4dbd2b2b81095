/* A producer/consumer ring on C11 acquire/release atomics: producers put numbered items into
 * their ring, consumers take them in order. 2 or 4 threads (the argument): one or two rings. */
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

/* Each ring has one producer, which alone advances head, and one consumer, which alone advances
   tail. Both counters keep growing, and only the slot index is reduced modulo kSlots. An acquire
   load of the other side's counter pairs with its release store, so the slots can be plain memory.
   A full run sums to 45150 per ring. */
enum { kItems = 300, kSlots = 8, kMaxRings = 2 };

struct Ring {
    unsigned slots[kSlots];
    atomic_uint head;
    atomic_uint tail;
    unsigned sum;
    unsigned outOfOrder;
};

static struct Ring rings[kMaxRings];

static void* producer(void* arg)
{
    struct Ring* r = arg;
    for (unsigned i = 1; i <= kItems; ++i) {
        unsigned head = atomic_load_explicit(&r->head, memory_order_relaxed);
        /* The unsigned difference is the number of filled slots: with head 8 and tail 0 the ring
           is full, and item 9 goes into slot 0 once tail reaches 1. */
        while (head - atomic_load_explicit(&r->tail, memory_order_acquire) == kSlots)
            sched_yield();
        r->slots[head % kSlots] = i;
        atomic_store_explicit(&r->head, head + 1, memory_order_release);
    }
    return 0;
}

static void* consumer(void* arg)
{
    struct Ring* r = arg;
    for (unsigned i = 1; i <= kItems; ++i) {
        unsigned tail = atomic_load_explicit(&r->tail, memory_order_relaxed);
        while (atomic_load_explicit(&r->head, memory_order_acquire) == tail)
            sched_yield();
        unsigned item = r->slots[tail % kSlots];
        if (item != i)
            ++r->outOfOrder;
        r->sum += item;
        /* Must follow the read of the slot, because it lets the producer overwrite it. */
        atomic_store_explicit(&r->tail, tail + 1, memory_order_release);
    }
    return 0;
}

int main(int argc, char** argv)
{
    int threads = argc > 1 ? atoi(argv[1]) : 2;
    int count = threads / 2;
    if (count < 1 || count > kMaxRings)
        return 2;
    pthread_t ids[2 * kMaxRings];
    for (int i = 0; i < count; ++i) {
        pthread_create(&ids[2 * i], 0, consumer, &rings[i]);
        pthread_create(&ids[2 * i + 1], 0, producer, &rings[i]);
    }
    for (int i = 0; i < 2 * count; ++i)
        pthread_join(ids[i], 0);
    for (int i = 0; i < count; ++i)
        printf("ring %d: sum %u, out of order %u\n", i, rings[i].sum, rings[i].outOfOrder);
    return 0;
}
