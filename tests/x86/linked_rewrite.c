/* Exits that lead straight into code which is then rewritten. The callers are never written:
 * blocks that end in a conditional branch to B (which is taken), so that B is their successor
 * block and not code they run through. The callee B lives on a page of its own and is rewritten between rounds of calls, so a caller that kept going to B's old code would
 * return an old value.
 * Modes: "rounds" (one thread: rewrite, call until hot, print each round's sum); "thread" (a
 * second thread calls without pause while the main thread rewrites B's immediate; after each
 * rewrite is published, a call must return the new value or a later one). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

enum { kCalls = 400, kVersions = 6, kThreadVersions = 12 };

/* Called with a non-zero argument at callers+0 and with zero at callers+16: the branch to B is
   taken, on a value the translator cannot know. */
typedef uint32_t (*Routine)(uint32_t);

static uint8_t* callers;
static uint8_t* callee;

/* Callers and callee in the program's text, the callee alone on its page: one partition (code
   in another would be reached across its border), whose exits into the callee are plain block
   exits until the callee's page is made writable after the first round. */
__asm__(".text\n"
        "    .balign 4096\n"
        ".globl linkedCallers\n"
        "linkedCallers:\n"
        "    cmpl $0, 4(%esp)\n"
        "    jne linkedCallee\n"
        "    ret\n"
        "    .balign 16\n"
        "    cmpl $0, 4(%esp)\n"
        "    je linkedCallee\n"
        "    ret\n"
        "    .balign 4096\n"
        ".globl linkedCallee\n"
        "linkedCallee:\n"
        "    mov $0x01000193, %eax\n"
        "    ret\n"
        "    .balign 4096, 0xcc\n");
extern uint8_t linkedCallers[], linkedCallee[];

/* Each version of B returns its own value by a differently shaped body. */
static void writeCallee(int version, uint32_t value)
{
    uint8_t bytes[16];
    unsigned n = 0;
    switch (version % 3) {
    case 0: /* mov $v,%eax; ret */
        bytes[n++] = 0xb8;
        memcpy(bytes + n, &value, 4);
        n += 4;
        break;
    case 1: /* xor %eax,%eax; add $v,%eax; ret */
        bytes[n++] = 0x31;
        bytes[n++] = 0xc0;
        bytes[n++] = 0x05;
        memcpy(bytes + n, &value, 4);
        n += 4;
        break;
    default: /* mov $v-1,%ecx; lea 1(%ecx),%eax; ret */
        value -= 1;
        bytes[n++] = 0xb9;
        memcpy(bytes + n, &value, 4);
        n += 4;
        bytes[n++] = 0x8d;
        bytes[n++] = 0x41;
        bytes[n++] = 0x01;
        break;
    }
    bytes[n++] = 0xc3;
    memcpy(callee, bytes, n);
}

static int makeWritable(void)
{
    if (mprotect(callee, 4096, PROT_READ | PROT_WRITE | PROT_EXEC) == 0)
        return 0;
    puts("mprotect failed");
    return 1;
}

static int rounds(void)
{
    Routine viaNotEqual = (Routine)(uintptr_t)callers;
    Routine viaEqual = (Routine)(uintptr_t)(callers + 16);
    for (int version = 0; version < kVersions; ++version) {
        if (version == 1 && makeWritable() != 0)
            return 1;
        if (version > 0)
            writeCallee(version, 0x01000193u * (uint32_t)(version + 1));
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kCalls; ++i)
            sum = sum * 31 + viaNotEqual(i | 1) + viaEqual(i >> 16) * 7;
        printf("version %d: %08x\n", version, sum);
    }
    return 0;
}

static volatile uint32_t published;
static volatile int stop;
static volatile unsigned stale, calls;

static void serialise(void)
{
    uint32_t a = 0, b, c, d;
    __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "=c"(c), "=d"(d)::"memory");
}

static void* caller(void* unused)
{
    Routine viaNotEqual = (Routine)(uintptr_t)callers;
    (void)unused;
    while (!stop) {
        uint32_t seen = published;
        /* What cross-modifying code asks of the thread that runs the new bytes. */
        serialise();
        if (viaNotEqual(1) < seen)
            ++stale;
        ++calls;
    }
    return 0;
}

static int threaded(void)
{
    pthread_t thread;
    if (makeWritable() != 0)
        return 1;
    writeCallee(0, 1);
    published = 1;
    if (pthread_create(&thread, 0, caller, 0) != 0) {
        puts("pthread_create failed");
        return 1;
    }
    for (uint32_t v = 2; v < 2 + kThreadVersions; ++v) {
        unsigned before = calls;
        /* One store of the immediate: B is "mov $v,%eax; ret" throughout. */
        memcpy(callee + 1, &v, 4);
        __sync_synchronize();
        published = v;
        /* Let the thread make calls with this version, hot ones included. */
        while (calls - before < kCalls)
            ;
    }
    stop = 1;
    pthread_join(thread, 0);
    printf("thread: %s\n", stale == 0 ? "no stale call" : "stale calls");
    return 0;
}

int main(int argc, char** argv)
{
    callers = linkedCallers;
    callee = linkedCallee;
    if (argc > 1 && strcmp(argv[1], "thread") == 0)
        return threaded();
    return rounds();
}
