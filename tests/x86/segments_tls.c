/* Thread-local variables in four threads, a hot loop that reloads GS from itself and reads
   through it, the time-stamp counter, and a selector past the global descriptor table: MOV GS
   with 0x1FB is a general-protection fault (SIGSEGV, si_code 128, no address). */
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Four workers each build up thread-local state and leave a digest in a shared array, which main
   prints after joining them. Main then runs the GS and time-stamp loops on its own thread. The bad
   selector load comes last, with a handler that jumps back into main. */
#define THREADS 4

static __thread uint32_t perThread = 7;
static __thread char name[16];
/* Each worker writes only its own slot and main reads after the joins, so no lock is needed. */
static uint32_t results[THREADS];

static void* worker(void* arg)
{
    uint32_t index = (uint32_t)(uintptr_t)arg;
    snprintf(name, sizeof name, "thread %u", index);
    for (uint32_t i = 0; i < 10000; ++i)
        perThread += index + 1;
    /* Thread 0 gives 7 + 10000 * 1 plus 8 * 1000000 for "thread 0", that is 8010007. */
    results[index] = perThread + (uint32_t)strlen(name) * 1000000;
    return 0;
}

static uint32_t gsLoop(void)
{
    uint32_t sum = 0, value;
    for (int i = 0; i < 20000; ++i) {
        __asm__ volatile("mov %%gs,%%ax\n\tmov %%ax,%%gs\n\tmov %%gs:0,%%eax" : "=a"(value));
        /* On i386 the word at GS:0 is the thread block's pointer to itself, never null, so the
           full count is 20000. */
        sum += value != 0;
    }
    return sum;
}

static uint64_t rdtsc(void)
{
    uint32_t low, high;
    __asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
    return (uint64_t)high << 32 | low;
}

static sigjmp_buf back;
static volatile int faultSignal, faultCode;
static volatile uintptr_t faultAddress;

static void onFault(int signal, siginfo_t* info, void* context)
{
    (void)context;
    faultSignal = signal;
    faultCode = info->si_code;
    faultAddress = (uintptr_t)info->si_addr;
    /* Returning instead would run the faulting MOV again, without end. */
    siglongjmp(back, 1);
}

int main(void)
{
    pthread_t threads[THREADS];
    for (uint32_t i = 0; i < THREADS; ++i)
        pthread_create(&threads[i], 0, worker, (void*)(uintptr_t)i);
    for (uint32_t i = 0; i < THREADS; ++i)
        pthread_join(threads[i], 0);
    for (uint32_t i = 0; i < THREADS; ++i)
        printf("thread %u: %u\n", i, results[i]);
    /* Still 7, as the workers changed only their own copies. */
    printf("main's own: %u\n", perThread);
    printf("gs reloads that read the thread pointer: %u\n", gsLoop());

    uint64_t last = rdtsc();
    int backwards = 0;
    for (int i = 0; i < 100000; ++i) {
        uint64_t now = rdtsc();
        /* Equal stamps do not count as backwards. */
        backwards += now < last;
        last = now;
    }
    printf("time stamp went backwards %d times\n", backwards);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, 0);
    /* The nonzero second argument saves the signal mask, so the jump out of the handler also
       unblocks SIGSEGV. */
    if (sigsetjmp(back, 1) == 0) {
        /* 0x1FB is index 63, table bit 0 (GDT), privilege level 3. */
        __asm__ volatile("mov %0,%%gs" : : "r"(0x1FB));
        printf("no fault\n");
    } else {
        printf("signal %d, si_code %d, si_addr %#lx\n", faultSignal, faultCode, (unsigned long)faultAddress);
    }
    return 0;
}
