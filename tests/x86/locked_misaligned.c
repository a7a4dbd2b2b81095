/* Locked operations on misaligned operands where a page is closed to them, and beside code:
 * - `lock incl` running into a PROT_NONE page, and wholly inside one: the SIGSEGV handler runs
 *   once each, opens the page, and the instruction then adds exactly once;
 * - `lock cmpxchg8b` running into a read-only page: nothing is written before the fault (the
 *   handler sees the first page unchanged), and the exchange is made once the page opens;
 * - misaligned counters in a page that also holds code called until it is hot;
 * - misaligned `lock cmpxchg8b` increments under a 200 us timer signal count exactly (under
 *   qemu-ppc64 one delivery costs about 100 us: a faster timer leaves no time between them). */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

static uint8_t* area;
static volatile int faults;
static volatile int firstPageChanged;
static volatile uint8_t* watched;
static uint8_t watchedBefore[8];
static volatile unsigned long ticks;

static void onFault(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    ++faults;
    if (watched != 0 && memcmp((const void*)watched, watchedBefore, sizeof watchedBefore) != 0)
        firstPageChanged = 1;
    (void)info;
    mprotect(area, 4 * 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
}

static void onAlarm(int signo)
{
    (void)signo;
    ++ticks;
}

static void lockedIncrement(volatile uint32_t* p)
{
    __asm__ volatile("lock incl %0" : "+m"(*p) : : "memory", "cc");
}

static int lockedExchange8(volatile uint64_t* p, uint64_t expected, uint64_t replacement)
{
    uint32_t low = (uint32_t)expected, high = (uint32_t)(expected >> 32);
    uint8_t equal;
    __asm__ volatile("lock cmpxchg8b %0\n\tsete %1"
                     : "+m"(*p), "=q"(equal), "+a"(low), "+d"(high)
                     : "b"((uint32_t)replacement), "c"((uint32_t)(replacement >> 32))
                     : "memory", "cc");
    return equal;
}

static uint64_t load64(volatile uint64_t* p)
{
    uint64_t seen;
    memcpy(&seen, (const void*)p, sizeof seen);
    return seen;
}

static void incrementWithExchange(volatile uint64_t* p)
{
    uint64_t seen = load64(p);
    while (!lockedExchange8(p, seen, seen + 1))
        seen = load64(p);
}

typedef uint32_t (*Routine)(uint32_t);

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, 0);

    area = mmap(0, 4 * 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        perror("mmap");
        return 1;
    }

    /* Across into a closed page, then wholly inside one. */
    volatile uint32_t* across = (volatile uint32_t*)(area + 4096 - 2);
    *across = 41;
    mprotect(area + 4096, 4096, PROT_NONE);
    faults = 0;
    lockedIncrement(across);
    printf("across: faults %d value %u\n", faults, *across);
    volatile uint32_t* inside = (volatile uint32_t*)(area + 2 * 4096 + 301);
    mprotect(area + 2 * 4096, 4096, PROT_NONE);
    faults = 0;
    lockedIncrement(inside);
    printf("inside: faults %d value %u\n", faults, *inside);

    /* An exchange running into a read-only page writes nothing first. */
    volatile uint64_t* quad = (volatile uint64_t*)(area + 3 * 4096 - 3);
    memcpy((void*)quad, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    mprotect(area + 3 * 4096, 4096, PROT_READ);
    watched = (volatile uint8_t*)quad;
    memcpy(watchedBefore, (const void*)quad, 8);
    faults = 0;
    int equal = lockedExchange8(quad, 0x8877665544332211ull, 0x0102030405060708ull);
    watched = 0;
    printf("exchange: faults %d equal %d first page changed %d value %016llx\n", faults, equal,
           firstPageChanged, (unsigned long long)load64(quad));

    /* Counters beside code that runs hot. */
    uint8_t* code = area;
    static const uint8_t routine[] = {0x8b, 0x44, 0x24, 0x04, 0x05, 0x93, 0x01, 0x00, 0x01, 0xc3};
    memcpy(code, routine, sizeof routine);
    volatile uint32_t* counter = (volatile uint32_t*)(code + 1001);
    volatile uint64_t* wide = (volatile uint64_t*)(code + 2045);
    *counter = 0;
    memcpy((void*)wide, "\0\0\0\0\0\0\0\0", 8);
    uint32_t sum = 0;
    faults = 0;
    for (uint32_t i = 0; i < 300; ++i)
        sum = sum * 31 + ((Routine)(uintptr_t)code)(i);
    for (uint32_t i = 0; i < 300; ++i) {
        sum = sum * 31 + ((Routine)(uintptr_t)code)(i);
        lockedIncrement(counter);
        incrementWithExchange(wide);
    }
    printf("beside code: sum %08x counter %u wide %llu faults %d\n", sum, *counter,
           (unsigned long long)load64(wide), faults);

    /* Misaligned exchanges under a fast timer. */
    struct sigaction alarmAction;
    memset(&alarmAction, 0, sizeof alarmAction);
    alarmAction.sa_handler = onAlarm;
    alarmAction.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &alarmAction, 0);
    struct itimerval timer = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &timer, 0);
    volatile uint64_t* timed[] = {(volatile uint64_t*)(area + 3 * 4096 - 4),
                                  (volatile uint64_t*)(area + 3 * 4096 + 77)};
    for (int k = 0; k < 2; ++k) {
        memset((uint8_t*)timed[k], 0xff, 4);
        memset((uint8_t*)timed[k] + 4, 0, 4);
    }
    for (int i = 0; i < 3000; ++i)
        for (int k = 0; k < 2; ++k)
            incrementWithExchange(timed[k]);
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, 0);
    printf("timed: %llx %llx signals %s\n", (unsigned long long)load64(timed[0]),
           (unsigned long long)load64(timed[1]), ticks > 0 ? "seen" : "none");
    return 0;
}
