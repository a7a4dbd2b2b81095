/* Spin locks whose word straddles a doubleword, a cache line or a page, taken by a locked
 * CMPXCHG, XCHG or BTS and released by a plain store, in four threads. A taker that finds the
 * lock held still writes the word (x86 writes the destination of a failing CMPXCHG, XCHG and BTS
 * whatever it finds); that write must never overwrite the holder's plain release, or the lock
 * stays taken with no holder and every thread spins for ever. The guarded counter shows that
 * the lock excludes.
 * Arguments: ROUNDS per thread and case (2000). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

enum { kThreads = 4 };

enum Form { kCmpxchg, kXchg, kBts, kForms };
static const char* const formNames[kForms] = {"cmpxchg", "xchg", "bts"};

enum { kPlacements = 4 };
static const char* const placementNames[kPlacements] = {
    "misaligned in a doubleword", "across a doubleword", "across a line", "across a page",
};

static int rounds = 2000;
static uint8_t* area; /* three pages; the lock words lie around the second page's start */
static pthread_barrier_t barrier;
static volatile uint32_t guarded;
static struct {
    int form, bytes, placement;
} current;

static volatile uint8_t* lockAt(int placement, int bytes)
{
    uint8_t* page = area + 4096;
    switch (placement) {
    case 0: return page - 512 + 1;
    case 1: return page - 512 + 8 - bytes / 2;
    case 2: return page - 128 - bytes / 2;
    default: return page - bytes / 2;
    }
}

/* 1 when this thread took the lock. */
static int tryTake(volatile void* p, int form, int bytes, uint32_t me)
{
    uint8_t z;
    if (form == kCmpxchg && bytes == 2) {
        uint16_t a = 0;
        __asm__ volatile("lock cmpxchgw %3,%1\n\tsetz %0" : "=q"(z), "+m"(*(volatile uint16_t*)p), "+a"(a) : "r"((uint16_t)me) : "cc", "memory");
        return z;
    }
    if (form == kCmpxchg) {
        uint32_t a = 0;
        __asm__ volatile("lock cmpxchgl %3,%1\n\tsetz %0" : "=q"(z), "+m"(*(volatile uint32_t*)p), "+a"(a) : "r"(me) : "cc", "memory");
        return z;
    }
    if (form == kXchg && bytes == 2) {
        uint16_t r = (uint16_t)me;
        __asm__ volatile("xchgw %0,%1" : "+r"(r), "+m"(*(volatile uint16_t*)p) : : "memory");
        return r == 0;
    }
    if (form == kXchg) {
        uint32_t r = me;
        __asm__ volatile("xchgl %0,%1" : "+r"(r), "+m"(*(volatile uint32_t*)p) : : "memory");
        return r == 0;
    }
    /* BTS of a bit in the operand's last byte, past the boundary it straddles. */
    if (bytes == 2)
        __asm__ volatile("lock btsw $11,%1\n\tsetc %0" : "=q"(z), "+m"(*(volatile uint16_t*)p) : : "cc", "memory");
    else
        __asm__ volatile("lock btsl $27,%1\n\tsetc %0" : "=q"(z), "+m"(*(volatile uint32_t*)p) : : "cc", "memory");
    return !z;
}

static void release(volatile void* p, int bytes)
{
    if (bytes == 2)
        *(volatile uint16_t*)p = 0;
    else
        *(volatile uint32_t*)p = 0;
}

static void* worker(void* arg)
{
    uint32_t me = (uint32_t)(intptr_t)arg + 1;
    for (;;) {
        pthread_barrier_wait(&barrier);
        if (current.form < 0)
            return 0;
        volatile uint8_t* p = lockAt(current.placement, current.bytes);
        for (int i = 0; i < rounds; ++i) {
            while (!tryTake(p, current.form, current.bytes, me))
                ;
            guarded = guarded + 1;
            release(p, current.bytes);
        }
        pthread_barrier_wait(&barrier);
    }
}

int main(int argc, char** argv)
{
    if (argc > 1)
        rounds = atoi(argv[1]);
    if (rounds < 1) {
        fprintf(stderr, "usage: split_lock_release [ROUNDS]\n");
        return 2;
    }
    setvbuf(stdout, 0, _IOLBF, 0); /* a run killed at its time limit shows how far it got */
    area = mmap(0, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    pthread_barrier_init(&barrier, 0, kThreads + 1);
    pthread_t threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        pthread_create(&threads[t], 0, worker, (void*)(intptr_t)t);
    int failures = 0;
    static const int sizes[] = {2, 4};
    for (int form = 0; form < kForms; ++form)
        for (int s = 0; s < 2; ++s)
            for (int placement = 0; placement < kPlacements; ++placement) {
                int bytes = sizes[s];
                release(lockAt(placement, bytes), bytes);
                guarded = 0;
                current.form = form;
                current.bytes = bytes;
                current.placement = placement;
                pthread_barrier_wait(&barrier); /* the case is set */
                pthread_barrier_wait(&barrier); /* the case is done */
                printf("%s, %d bits, %s: ", formNames[form], 8 * bytes, placementNames[placement]);
                if (guarded == (uint32_t)rounds * kThreads) {
                    printf("ok\n");
                } else {
                    printf("guarded counter %u, expected %u\n", guarded, (uint32_t)rounds * kThreads);
                    ++failures;
                }
            }
    current.form = -1;
    pthread_barrier_wait(&barrier);
    for (int t = 0; t < kThreads; ++t)
        pthread_join(threads[t], 0);
    return failures != 0;
}
