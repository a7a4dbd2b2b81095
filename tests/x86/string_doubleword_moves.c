/* REP MOVSD and REP STOSD upwards at every pairing of the pointers modulo 8, counts around 16,
   regions overlapping by less and more than 8 bytes, and moves and stores that fault part way
   on a page that cannot be read or written: prints what the buffers and registers hold, and the
   fault's address and the bytes written before it. */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#define SIZE 4096

static unsigned char arena[SIZE];

struct pointers {
    unsigned ecx, esi, edi;
};

static struct pointers moveWords(unsigned char* to, const unsigned char* from, unsigned count)
{
    struct pointers p;
    __asm__ volatile("cld\n\trep movsl"
                     : "=c"(p.ecx), "=S"(p.esi), "=D"(p.edi)
                     : "0"(count), "1"(from), "2"(to)
                     : "memory");
    return p;
}

static struct pointers storeWords(unsigned char* to, unsigned value, unsigned count)
{
    struct pointers p;
    __asm__ volatile("cld\n\trep stosl"
                     : "=c"(p.ecx), "=D"(p.edi)
                     : "0"(count), "1"(to), "a"(value)
                     : "memory");
    p.esi = 0;
    return p;
}

static unsigned checksum(const unsigned char* p, unsigned n)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum = sum * 31 + p[i];
    return sum;
}

static void reset(void)
{
    for (unsigned i = 0; i < SIZE; ++i)
        arena[i] = (unsigned char)(i * 7 + 3 + (i >> 8));
}

static void report(const char* what, int a, int b, unsigned count, struct pointers p,
                   const unsigned char* from, const unsigned char* to)
{
    printf("%s %d %d %u: ecx %u esi %+d edi %+d sum %08x\n", what, a, b, count, p.ecx,
           from ? (int)(p.esi - (unsigned)from) : 0, (int)(p.edi - (unsigned)to), checksum(arena, SIZE));
}

static sigjmp_buf recovery;
static volatile unsigned long faultAddress;

static void onFault(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    faultAddress = (unsigned long)info->si_addr;
    siglongjmp(recovery, 1);
}

/* A move or store that runs into the page after `page`: reading it or writing it faults. */
static void faultPartWay(unsigned char* page, int writes, unsigned start, unsigned count)
{
    unsigned char* readable = page;
    unsigned char* beyond = page + 4096;
    for (unsigned i = 0; i < 4096; ++i)
        readable[i] = (unsigned char)(i * 13 + 1);
    static unsigned char sink[8192];
    memset(sink, 0xEE, sizeof sink);
    faultAddress = 0;
    if (sigsetjmp(recovery, 1) == 0) {
        if (writes == 1)
            moveWords(readable + start, sink, count);
        else if (writes == 2)
            storeWords(readable + start, 0x11223344u, count);
        else
            moveWords(sink, readable + start, count);
        printf("fault %d %u %u: none\n", writes, start, count);
        return;
    }
    const unsigned char* written = writes ? readable : sink;
    const unsigned length = writes ? 4096 : sizeof sink;
    printf("fault %d %u %u: at %+ld written %08x\n", writes, start, count,
           (long)(faultAddress - (unsigned long)beyond), checksum(written, length));
}

int main(void)
{
    static const unsigned counts[] = {1, 2, 15, 16, 17, 18, 33, 47, 100};
    static const int offsets[] = {0, 1, 2, 4, 6};
    for (unsigned c = 0; c < sizeof counts / sizeof counts[0]; ++c)
        for (unsigned s = 0; s < 5; ++s)
            for (unsigned d = 0; d < 5; ++d) {
                reset();
                unsigned char* from = arena + 64 + offsets[s];
                unsigned char* to = arena + 1024 + offsets[d];
                report("move", offsets[s], offsets[d], counts[c], moveWords(to, from, counts[c]), from, to);
                if (s == 0) {
                    reset();
                    report("store", 0, offsets[d], counts[c], storeWords(to, 0x80FF0102u + c, counts[c]), 0, to);
                }
            }
    /* The destination a little above or below the source: the x86 loop carries elements it has
       already written when the gap is under the distance moved. */
    static const int gaps[] = {-16, -8, -4, 4, 8, 12, 16, 24};
    for (unsigned c = 0; c < 2; ++c)
        for (int start = 0; start < 8; start += 4)
            for (unsigned g = 0; g < sizeof gaps / sizeof gaps[0]; ++g) {
                reset();
                unsigned char* from = arena + 2048 + start;
                unsigned char* to = from + gaps[g];
                unsigned count = c ? 40 : 17;
                report("overlap", start, gaps[g], count, moveWords(to, from, count), from, to);
            }

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &action, 0);
    unsigned char* pages = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || mprotect(pages + 4096, 4096, PROT_NONE) != 0) {
        printf("no pages\n");
        return 1;
    }
    /* Starts 8-aligned and 4 past it, so that the last element before the page is the first or
       the second of a doubleword; reads (0), moves into (1) and stores into (2) the page's end. */
    static const unsigned starts[] = {4096 - 64, 4096 - 60, 4096 - 36, 4096 - 4};
    for (int writes = 0; writes < 3; ++writes)
        for (unsigned s = 0; s < sizeof starts / sizeof starts[0]; ++s)
            for (unsigned count = 20; count <= 21; ++count)
                faultPartWay(pages, writes, starts[s], count);
    return 0;
}
