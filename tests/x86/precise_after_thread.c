/* Code translated while the program has one thread, then made again once a second thread
   starts (the precise level rises and the translated code is thrown away): atomic counters
   that both threads hammer stay exact, and a store fault in a hot loop afterwards reports the
   registers set just before it. */
#define _GNU_SOURCE
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

enum { kRounds = 20000 };

static volatile uint32_t counter;
static volatile uint64_t wide;
static char* writable;
static char* readOnly;
static sigjmp_buf back;

/* lock xadd and lock cmpxchg8b in one loop. */
static void atomicRounds(void)
{
    for (int i = 0; i < kRounds; ++i) {
        __sync_fetch_and_add(&counter, 1);
        uint64_t old;
        do {
            old = wide;
        } while (__sync_val_compare_and_swap(&wide, old, old + 3) != old);
    }
}

static void* worker(void* unused)
{
    (void)unused;
    atomicRounds();
    return NULL;
}

static void onFault(int signo, siginfo_t* info, void* context)
{
    ucontext_t* uc = context;
    greg_t* g = uc->uc_mcontext.gregs;
    printf("fault: signal %d, si_code %d, page offset %d, err %d\n", signo, info->si_code,
           (int)((char*)info->si_addr - readOnly), (int)g[REG_ERR]);
    printf("registers: eax at the page %d, ecx %08x edx %08x ebx %08x esi %08x edi %08x\n",
           (char*)g[REG_EAX] == readOnly, (unsigned)g[REG_ECX], (unsigned)g[REG_EDX],
           (unsigned)g[REG_EBX], (unsigned)g[REG_ESI], (unsigned)g[REG_EDI]);
    siglongjmp(back, 1);
}

/* Sets five registers, then stores at offset 8 of the page. */
static void __attribute__((noinline)) storeWithMarkedRegisters(char* where, uint32_t seed)
{
    __asm__ __volatile__("movl %1, %%ecx\n\t"
                         "leal 0x11111111(%%ecx), %%edx\n\t"
                         "leal 0x22222222(%%ecx), %%ebx\n\t"
                         "leal 0x33333333(%%ecx), %%esi\n\t"
                         "leal 0x44444444(%%ecx), %%edi\n\t"
                         "movl $1, 8(%0)\n\t"
                         :
                         : "a"(where), "m"(seed)
                         : "ebx", "ecx", "edx", "esi", "edi", "memory");
}

int main(void)
{
    /* Hot and translated before there is a second thread. */
    atomicRounds();
    printf("one thread: counter %u, wide %llu\n", counter, (unsigned long long)wide);

    pthread_t thread;
    if (pthread_create(&thread, NULL, worker, NULL) != 0)
        return 1;
    atomicRounds();
    pthread_join(thread, NULL);
    printf("two threads: counter %u, wide %llu\n", counter, (unsigned long long)wide);

    writable = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    readOnly = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, NULL);
    volatile int i = 0;
    if (sigsetjmp(back, 1) == 0) {
        /* The store's block is hot long before the last round faults. */
        for (i = 0; i < kRounds; ++i)
            storeWithMarkedRegisters(i == kRounds - 1 ? readOnly : writable, (uint32_t)i);
    }
    printf("resumed after round %d; the writable page holds %d\n", i, writable[8]);
    return 0;
}
