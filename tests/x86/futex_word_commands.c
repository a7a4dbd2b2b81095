/* The futex commands that change the word: FUTEX_WAKE_OP and the priority-inheritance family,
 * through glibc's PI mutexes (threads, a timed lock, a process-shared mutex) and
 * raw calls (the word's values, the owner's errors). */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Puts futex words through raw system calls, then FUTEX_WAKE_OP, then glibc's PI mutexes, and
   prints the outcomes. The raw calls share one wrapper that returns the kernel's result or a
   negated errno, so a negative number in the output is the error itself. piMutexes initializes the
   lock that piTimedLock takes again, so it has to run first. Where threads must meet, a step
   variable or a retry loop brings them together, not their start order. */
static long futex(uint32_t *word, int op, uint32_t value, long timeoutOrCount,
                  uint32_t *second, uint32_t value3)
{
    /* The fourth argument is a timeout pointer for waits and locks but a count for wake-op and
       requeue; 0 means no timeout in the first case. */
    long result = syscall(SYS_futex, word, op, value, timeoutOrCount, second, value3);
    return result < 0 ? -errno : result;
}

static pthread_mutex_t piMutex;
static long counter;

static void *contend(void *unused)
{
    (void)unused;
    for (int i = 0; i < 1000; ++i) {
        pthread_mutex_lock(&piMutex);
        long seen = counter;
        /* Yields between the read and the write in 16 of the 1000 rounds (0, 64, ... 960), so
           broken exclusion would likely lose increments and miss the total of 4 * 1000. */
        if ((i & 63) == 0)
            sched_yield();
        counter = seen + 1;
        pthread_mutex_unlock(&piMutex);
    }
    return NULL;
}

static void piMutexes(void)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&piMutex, &attributes);
    pthread_t threads[4];
    for (int i = 0; i < 4; ++i)
        pthread_create(&threads[i], NULL, contend, NULL);
    for (int i = 0; i < 4; ++i)
        pthread_join(threads[i], NULL);
    printf("pi mutex: counter %ld\n", counter);
}

static void *timedLock(void *unused)
{
    (void)unused;
    struct timespec limit;
    clock_gettime(CLOCK_REALTIME, &limit);
    limit.tv_nsec += 100 * 1000 * 1000;
    /* The deadline is absolute and tv_nsec must stay below one second: 950000000 + 100000000
       carries into tv_sec and leaves 50000000. */
    if (limit.tv_nsec >= 1000000000) {
        limit.tv_sec++;
        limit.tv_nsec -= 1000000000;
    }
    /* The creating thread holds the mutex until it has joined this one, so the lock can only time
       out and the trylock finds it busy. */
    int error = pthread_mutex_timedlock(&piMutex, &limit);
    printf("timed lock of a held pi mutex: %s\n", strerror(error));
    printf("trylock of a held pi mutex: %s\n", strerror(pthread_mutex_trylock(&piMutex)));
    return NULL;
}

static void piTimedLock(void)
{
    pthread_mutex_lock(&piMutex);
    pthread_t thread;
    pthread_create(&thread, NULL, timedLock, NULL);
    pthread_join(thread, NULL);
    pthread_mutex_unlock(&piMutex);
}

static pthread_mutex_t *sharedMutex;
static volatile int sharedStep;

static void *sharedLocker(void *unused)
{
    (void)unused;
    int busy = pthread_mutex_trylock(sharedMutex);
    /* Set only after the trylock, so the first thread cannot release the mutex before that attempt
       has met a held lock. */
    sharedStep = 1;
    int locked = pthread_mutex_lock(sharedMutex); /* waits for the first thread */
    printf("second thread: trylock %s, lock %s after the first's %d\n", strerror(busy),
           strerror(locked), sharedStep);
    pthread_mutex_unlock(sharedMutex);
    return NULL;
}

/* A process-shared PI mutex in shared memory: the calls without the private flag. */
static void piShared(void)
{
    sharedMutex = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(sharedMutex, &attributes);
    pthread_mutex_lock(sharedMutex);
    pthread_t thread;
    pthread_create(&thread, NULL, sharedLocker, NULL);
    while (sharedStep == 0)
        usleep(1000);
    /* Gives the second thread time to block inside its lock call; the step alone only shows that
       its trylock is over. */
    usleep(50 * 1000);
    /* Written before the unlock, so the second thread reads 2 once it owns the mutex. */
    sharedStep = 2;
    pthread_mutex_unlock(sharedMutex);
    pthread_join(thread, NULL);
    printf("first thread: lock after the second %s\n", strerror(pthread_mutex_lock(sharedMutex)));
}

static uint32_t waitWord;

static void *waiter(void *unused)
{
    (void)unused;
    long result = futex(&waitWord, FUTEX_WAIT_PRIVATE, 0, 0, NULL, 0);
    printf("waiter woken: %ld\n", result);
    return NULL;
}

static void wakeOp(void)
{
    uint32_t second = 5;
    pthread_t thread;
    pthread_create(&thread, NULL, waiter, NULL);
    long woken = 0;
    /* A wake sent before the waiter sleeps returns 0, so it is repeated. Each try adds 1 to
       second, but nobody waits there, so only the waiter is counted. */
    while (woken == 0) {
        usleep(10 * 1000);
        /* second += 1; wake one on the first word; wake on the second if it was 5 */
        woken = futex(&waitWord, FUTEX_WAKE_OP_PRIVATE, 1, 1, &second,
                      FUTEX_OP(FUTEX_OP_ADD, 1, FUTEX_OP_CMP_EQ, 5));
    }
    pthread_join(thread, NULL);
    printf("wake op: woke %ld\n", woken);
    /* Operands are signed 12-bit fields, hence the mask on -3: 7 becomes 4. The shifted form uses
       1 << 20, giving 0x100000. The last two rows use codes outside the defined operations and
       comparisons. */
    static const struct {
        const char *name;
        uint32_t start;
        uint32_t op;
    } kOps[] = {
        {"set", 7, FUTEX_OP(FUTEX_OP_SET, 100, FUTEX_OP_CMP_EQ, 0)},
        {"add", 7, FUTEX_OP(FUTEX_OP_ADD, -3 & 0xfff, FUTEX_OP_CMP_NE, 0)},
        {"or", 0x10, FUTEX_OP(FUTEX_OP_OR, 0x101, FUTEX_OP_CMP_LT, 0)},
        {"andn", 0xff, FUTEX_OP(FUTEX_OP_ANDN, 0x0f, FUTEX_OP_CMP_LE, 0)},
        {"xor", 0xf0f0, FUTEX_OP(FUTEX_OP_XOR, 0xff, FUTEX_OP_CMP_GT, 0)},
        {"shifted set", 0, FUTEX_OP((FUTEX_OP_SET | FUTEX_OP_OPARG_SHIFT), 20, FUTEX_OP_CMP_GE, 0)},
        {"bad op", 1, FUTEX_OP(6, 1, FUTEX_OP_CMP_EQ, 0)},
        {"bad comparison", 1, FUTEX_OP(FUTEX_OP_ADD, 1, 9, 0)},
    };
    for (unsigned i = 0; i < sizeof kOps / sizeof kOps[0]; ++i) {
        /* Nobody waits on these fresh words, so a successful call returns 0 and the changed word
           shows the operation's effect. */
        uint32_t first = 0, word = kOps[i].start;
        long result = futex(&first, FUTEX_WAKE_OP, 1, 1, &word, kOps[i].op);
        printf("wake op %s: %ld, word %#x\n", kOps[i].name, result, word);
    }
}

static void rawPi(void)
{
    uint32_t word = 0, other = 0;
    const uint32_t tid = (uint32_t)syscall(SYS_gettid);
    long result = futex(&word, FUTEX_LOCK_PI, 0, 0, NULL, 0);
    printf("lock free: %ld, word is the thread id %d\n", result, word == tid);
    /* The word already holds this thread's id, so both the lock and the trylock report a deadlock
       instead of waiting. */
    printf("lock own: %ld\n", futex(&word, FUTEX_LOCK_PI, 0, 0, NULL, 0));
    printf("trylock own: %ld\n", futex(&word, FUTEX_TRYLOCK_PI, 0, 0, NULL, 0));
    result = futex(&word, FUTEX_UNLOCK_PI, 0, 0, NULL, 0);
    printf("unlock: %ld, word %u\n", result, word);
    printf("unlock unowned: %ld\n", futex(&word, FUTEX_UNLOCK_PI, 0, 0, NULL, 0));
    word = 0x3ffffff0; /* an owner that does not exist */
    printf("lock of a dead owner's word: %ld\n", futex(&word, FUTEX_LOCK_PI, 0, 0, NULL, 0));
    /* The owner bits are zero here, so the trylock can take the lock, adding the thread id beside
       the died flag. */
    word = FUTEX_OWNER_DIED;
    result = futex(&word, FUTEX_TRYLOCK_PI, 0, 0, NULL, 0);
    printf("trylock after an owner died: %ld, owner died kept %d, owner %d\n", result,
           (word & FUTEX_OWNER_DIED) != 0, (word & FUTEX_TID_MASK) == tid);
    word = 0;
    printf("lock2: %ld\n", futex(&word, 13 /* FUTEX_LOCK_PI2 */, 0, 0, NULL, 0));
    /* Unlock does not accept the clock flag, so the call is refused and the word keeps its owner. */
    printf("unlock with the realtime flag: %ld\n",
           futex(&word, FUTEX_UNLOCK_PI | FUTEX_CLOCK_REALTIME, 0, 0, NULL, 0));
    printf("cmp requeue pi to itself: %ld\n",
           futex(&word, FUTEX_CMP_REQUEUE_PI, 1, 0, &word, 0));
    /* The PI requeue accepts a wake count of exactly 1, so 2 is rejected; the next call passes
       that check but compares other, which is 0, with 1. */
    printf("cmp requeue pi of two: %ld\n", futex(&other, FUTEX_CMP_REQUEUE_PI, 2, 0, &word, 0));
    printf("cmp requeue pi, value differs: %ld\n",
           futex(&other, FUTEX_CMP_REQUEUE_PI, 1, 0, &word, 1));
    printf("wait requeue pi to itself: %ld\n",
           futex(&word, FUTEX_WAIT_REQUEUE_PI, 0, 0, &word, 0));
    printf("lock unaligned: %ld\n",
           futex((uint32_t *)((char *)&other + 1), FUTEX_LOCK_PI, 0, 0, NULL, 0));
    printf("lock unmapped: %ld\n", futex((uint32_t *)16, FUTEX_LOCK_PI, 0, 0, NULL, 0));
}

int main(void)
{
    /* Unbuffered, so lines already printed are not lost if a later call hangs or kills the
       process. */
    setvbuf(stdout, NULL, _IONBF, 0);
    rawPi();
    wakeOp();
    piMutexes();
    piTimedLock();
    piShared();
    return 0;
}
