/* Four threads and two forked processes share one page; each adds to a 32-bit counter with
 * `lock incl`, to a 64-bit counter with `lock cmpxchg8b` and to a plain counter under a futex
 * lock shared between the processes, while a 200 us timer signal keeps arriving in every
 * process and one thread keeps forking short-lived children that add too. The threads also add
 * to a misaligned 64-bit counter (no host reservation covers it; only threads of one process
 * share it). The totals are exact and every process ends. qemu-i386 loses updates of shared
 * memory between processes and misreports a wait a signal cut short in a thread, so the
 * expected output is written out. */
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kThreads = 4, kProcesses = 2, kRounds = 1500, kChurnChildren = 8, kChurnRounds = 200 };

struct Shared {
    uint64_t aligned;     /* offset 0 */
    uint32_t count;       /* offset 8 */
    uint32_t lock;        /* offset 12: 0 free, 1 held, 2 held with waiters */
    uint32_t plain;       /* offset 16 */
    uint8_t pad[3];
    uint8_t misaligned[8]; /* offset 23: a 64-bit counter across a word */
};

static struct Shared* shared;
static volatile unsigned long ticks;

static void onAlarm(int signo)
{
    (void)signo;
    ++ticks;
}

static void startTimer(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, 0);
    /* 200 us: under qemu-ppc64 one delivery through the translator costs about 100 us, so a
     * faster timer would leave the process no time between deliveries. */
    struct itimerval timer = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &timer, 0);
}

static void stopTimer(void)
{
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, 0);
}

static uint64_t load64(const volatile void* p)
{
    uint64_t v;
    memcpy(&v, (const void*)p, sizeof v);
    return v;
}

static int exchange8(volatile void* p, uint64_t expected, uint64_t replacement)
{
    uint32_t low = (uint32_t)expected, high = (uint32_t)(expected >> 32);
    uint8_t equal;
    __asm__ volatile("lock cmpxchg8b (%6)\n\tsete %0"
                     : "=q"(equal), "+a"(low), "+d"(high)
                     : "b"((uint32_t)replacement), "c"((uint32_t)(replacement >> 32)), "m"(*(volatile char*)p),
                       "r"(p)
                     : "memory", "cc");
    return equal;
}

static void add64(volatile void* p)
{
    uint64_t seen = load64(p);
    while (!exchange8(p, seen, seen + 1))
        seen = load64(p);
}

static void futexWait(volatile uint32_t* word, uint32_t value)
{
    syscall(SYS_futex, word, FUTEX_WAIT, value, 0, 0, 0);
}

static void futexWake(volatile uint32_t* word)
{
    syscall(SYS_futex, word, FUTEX_WAKE, 1, 0, 0, 0);
}

static void lockShared(volatile uint32_t* word)
{
    uint32_t c = __sync_val_compare_and_swap(word, 0, 1);
    if (c == 0)
        return;
    if (c != 2)
        c = __sync_lock_test_and_set(word, 2);
    while (c != 0) {
        futexWait(word, 2);
        c = __sync_lock_test_and_set(word, 2);
    }
}

static void unlockShared(volatile uint32_t* word)
{
    if (__sync_fetch_and_sub(word, 1) != 1) {
        *word = 0;
        futexWake(word);
    }
}

static void work(int rounds, int misaligned)
{
    for (int i = 0; i < rounds; ++i) {
        __asm__ volatile("lock incl %0" : "+m"(shared->count) : : "memory", "cc");
        add64(&shared->aligned);
        if (misaligned)
            add64(shared->misaligned);
        lockShared(&shared->lock);
        shared->plain = shared->plain + 1;
        unlockShared(&shared->lock);
    }
}

static void* worker(void* arg)
{
    (void)arg;
    work(kRounds, 1);
    return 0;
}

/* Forks short-lived children that add a little and leave, while the others work. */
static void* churn(void* arg)
{
    (void)arg;
    for (int i = 0; i < kChurnChildren; ++i) {
        pid_t child = fork();
        if (child == 0) {
            work(kChurnRounds, 0);
            _exit(0);
        }
        int status = 0;
        while (waitpid(child, &status, 0) != child)
            ;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            printf("churn child %d ended badly: %x\n", i, status);
    }
    return 0;
}

int main(void)
{
    shared = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    memset(shared, 0, 4096);
    pid_t children[kProcesses];
    for (int i = 0; i < kProcesses; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            startTimer();
            work(kRounds, 0);
            stopTimer();
            _exit(0);
        }
    }
    /* The timer starts once the threads are made: qemu-i386, the reference, fails a thread's
     * start-up when a signal comes in the middle of it. */
    pthread_t threads[kThreads + 1];
    for (int i = 0; i < kThreads; ++i)
        pthread_create(&threads[i], 0, worker, 0);
    pthread_create(&threads[kThreads], 0, churn, 0);
    startTimer();
    for (int i = 0; i <= kThreads; ++i)
        pthread_join(threads[i], 0);
    for (int i = 0; i < kProcesses; ++i) {
        int status = 0;
        while (waitpid(children[i], &status, 0) != children[i])
            ;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            printf("process %d ended badly: %x\n", i, status);
    }
    stopTimer();
    printf("count %u aligned %llu plain %u misaligned %llu\n", shared->count,
           (unsigned long long)shared->aligned, shared->plain,
           (unsigned long long)load64(shared->misaligned));
    printf("lock word %u, timer %s\n", shared->lock, ticks > 0 ? "seen" : "none");
    return 0;
}
