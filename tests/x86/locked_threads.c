/* Four threads update shared words with locked instructions, exchange locks, the compiler's
   __sync and __atomic builtins and a mutex; every total must be exact. Then one LOCK counter
   loop runs hot in the main thread alone, and again in four threads: code made while there was
   one thread must still be atomic once there are four. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#define THREADS 4
#define ROUNDS 100000

static volatile uint32_t added, incremented, exchangedAdd, compareExchanged, bitsFaults;
static volatile uint16_t halves[4];
static volatile uint8_t bytes[8];
static volatile uint32_t lockWord, guarded;
static volatile uint32_t bitWord;
static volatile uint32_t syncCounter, atomicCounter, mutexCounter, hotCounter;
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;

static void lockedAdd(volatile uint32_t* p, uint32_t v) { __asm__ volatile("lock addl %1,%0" : "+m"(*p) : "ir"(v) : "cc"); }
static void lockedInc(volatile uint32_t* p) { __asm__ volatile("lock incl %0" : "+m"(*p) : : "cc"); }
static void lockedAdd16(volatile uint16_t* p) { __asm__ volatile("lock addw $1,%0" : "+m"(*p) : : "cc"); }
static void lockedAdd8(volatile uint8_t* p) { __asm__ volatile("lock addb $1,%0" : "+m"(*p) : : "cc"); }

static uint32_t lockedXadd(volatile uint32_t* p, uint32_t v)
{
    __asm__ volatile("lock xaddl %0,%1" : "+r"(v), "+m"(*p) : : "cc");
    return v;
}

static uint32_t lockedCmpxchg(volatile uint32_t* p, uint32_t expected, uint32_t replacement)
{
    __asm__ volatile("lock cmpxchgl %2,%1" : "+a"(expected), "+m"(*p) : "r"(replacement) : "cc");
    return expected;
}

static uint32_t exchange(volatile uint32_t* p, uint32_t v)
{
    __asm__ volatile("xchgl %0,%1" : "+r"(v), "+m"(*p) : : "memory");
    return v;
}

/* The carry flag of LOCK BTS / BTR: the bit's old value. */
static int lockedBts(volatile uint32_t* p, uint32_t bit)
{
    uint8_t old;
    __asm__ volatile("lock btsl %2,%1\n\tsetc %0" : "=q"(old), "+m"(*p) : "r"(bit) : "cc");
    return old;
}

static int lockedBtr(volatile uint32_t* p, uint32_t bit)
{
    uint8_t old;
    __asm__ volatile("lock btrl %2,%1\n\tsetc %0" : "=q"(old), "+m"(*p) : "r"(bit) : "cc");
    return old;
}

static void* worker(void* arg)
{
    uint32_t index = (uint32_t)(uintptr_t)arg;
    for (int i = 0; i < ROUNDS; ++i) {
        lockedAdd(&added, 3);
        lockedInc(&incremented);
        lockedXadd(&exchangedAdd, 2);
        uint32_t seen = compareExchanged, old;
        while ((old = lockedCmpxchg(&compareExchanged, seen, seen + 1)) != seen)
            seen = old;
        lockedAdd16(&halves[0]);
        lockedAdd16(&halves[1]);
        lockedAdd8(&bytes[index]);
        lockedAdd8(&bytes[4 + (index + i) % 4]);
        while (exchange(&lockWord, 1) != 0)
            ;
        guarded = guarded + 1;
        exchange(&lockWord, 0);
        if (lockedBts(&bitWord, index * 7) != 0 || lockedBtr(&bitWord, index * 7) != 1)
            lockedInc(&bitsFaults);
        __sync_fetch_and_add(&syncCounter, 1);
        __atomic_fetch_add(&atomicCounter, 1, __ATOMIC_SEQ_CST);
        pthread_mutex_lock(&mutex);
        mutexCounter = mutexCounter + 1;
        pthread_mutex_unlock(&mutex);
    }
    return 0;
}

static void* hotLoop(void* arg)
{
    (void)arg;
    for (int i = 0; i < ROUNDS; ++i)
        lockedInc(&hotCounter);
    return 0;
}

int main(void)
{
    /* Hot in one thread first: its blocks are translated while no other thread exists. */
    hotLoop(0);
    pthread_t threads[THREADS];
    for (uint32_t i = 0; i < THREADS; ++i)
        pthread_create(&threads[i], 0, worker, (void*)(uintptr_t)i);
    for (uint32_t i = 0; i < THREADS; ++i)
        pthread_join(threads[i], 0);
    for (uint32_t i = 0; i < THREADS; ++i)
        pthread_create(&threads[i], 0, hotLoop, 0);
    for (uint32_t i = 0; i < THREADS; ++i)
        pthread_join(threads[i], 0);
    printf("lock add %u, inc %u, xadd %u, cmpxchg %u\n", added, incremented, exchangedAdd, compareExchanged);
    printf("halves %u %u %u %u\n", halves[0], halves[1], halves[2], halves[3]);
    printf("bytes %u %u %u %u %u %u %u %u\n", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5],
           bytes[6], bytes[7]);
    printf("xchg lock %u, bit faults %u, bits left %08x\n", guarded, bitsFaults, bitWord);
    printf("__sync %u, __atomic %u, mutex %u\n", syncCounter, atomicCounter, mutexCounter);
    printf("hot counter %u\n", hotCounter);
    return 0;
}
