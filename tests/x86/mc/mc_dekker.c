/* A lock on LOCK XCHG and one on LOCK CMPXCHG, each guarding a plain counter that 2 or 4 threads
 * (the argument) add to; the counts must be exact. */
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

/* Each worker takes the two locks in turn, never both at once, and makes one plain
   read-modify-write under each, so a lock that let two threads in could lose an update and lower a
   total. With two threads the totals should be 800 and 1600. */
enum { kTimes = 400 };

static volatile unsigned xchgLock, cmpxchgLock;
static unsigned xchgCounter, cmpxchgCounter;

static void lockByExchange(volatile unsigned* lock)
{
    unsigned old = 1;
    for (;;) {
        __asm__ volatile("lock xchgl %0, %1" : "+r"(old), "+m"(*lock) : : "memory");
        if (old == 0)
            return;
        old = 1;
        sched_yield();
    }
}

static void lockByCompareExchange(volatile unsigned* lock)
{
    for (;;) {
        /* A failed compare-exchange loads the lock's value into EAX, which is this variable, so it
           must be zero again on each try; left at 1, the next try would match a held lock and take
           it. */
        unsigned expected = 0;
        unsigned char taken;
        __asm__ volatile("lock cmpxchgl %3, %1\n sete %0"
                         : "=q"(taken), "+m"(*lock), "+a"(expected)
                         : "r"(1u)
                         : "cc", "memory");
        if (taken)
            return;
        sched_yield();
    }
}

static void unlock(volatile unsigned* lock)
{
    /* Keeps the compiler from moving the counter's store below the release; x86 itself keeps
       stores in order. */
    __asm__ volatile("" ::: "memory");
    *lock = 0;
}

static void* worker(void* unused)
{
    (void)unused;
    for (int i = 0; i < kTimes; ++i) {
        lockByExchange(&xchgLock);
        xchgCounter = xchgCounter + 1;
        unlock(&xchgLock);
        lockByCompareExchange(&cmpxchgLock);
        cmpxchgCounter = cmpxchgCounter + 2;
        unlock(&cmpxchgLock);
    }
    return 0;
}

int main(int argc, char** argv)
{
    int threads = argc > 1 ? atoi(argv[1]) : 2;
    if (threads < 1 || threads > 4)
        return 2;
    pthread_t ids[4];
    for (int i = 0; i < threads; ++i)
        pthread_create(&ids[i], 0, worker, 0);
    for (int i = 0; i < threads; ++i)
        pthread_join(ids[i], 0);
    printf("xchg counter %u, cmpxchg counter %u\n", xchgCounter, cmpxchgCounter);
    return 0;
}
