/* Pointers moved on next to an access of theirs, up to the end of the highest page a program may
 * map: loops that load, store, push and pop through that page, each of whose pointers ends at the
 * page's end, then uses of the pointer that see every bit of the register (a right shift, an
 * unsigned compare, a division, a base + index access). */
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>

#define TOP_PAGE 0xbffff000u /* the last page below the top of a 3 GB address space */
#define PAGE 4096u

static uint32_t loadWalk(uint32_t* from, uint32_t* to, uint32_t** end)
{
    uint32_t sum = 0;
    __asm__ volatile("1:\n\t"
                     "addl (%1), %0\n\t"
                     "addl $4, %1\n\t"
                     "cmpl %2, %1\n\t"
                     "jne 1b"
                     : "+r"(sum), "+r"(from)
                     : "r"(to)
                     : "cc", "memory");
    *end = from;
    return sum;
}

static void storeWalk(uint32_t* from, uint32_t* to, uint32_t value, uint32_t** end)
{
    __asm__ volatile("1:\n\t"
                     "movl %2, (%0)\n\t"
                     "addl $4, %0\n\t"
                     "incl %2\n\t"
                     "cmpl %1, %0\n\t"
                     "jne 1b"
                     : "+r"(from), "+r"(to), "+r"(value)
                     :
                     : "cc", "memory");
    *end = from;
}

static uint32_t byteWalk(unsigned char* from, unsigned char* to, unsigned char** end)
{
    uint32_t sum = 0, b;
    __asm__ volatile("1:\n\t"
                     "movzbl (%2), %1\n\t"
                     "addl %1, %0\n\t"
                     "incl %2\n\t"
                     "cmpl %3, %2\n\t"
                     "jne 1b"
                     : "+r"(sum), "=&r"(b), "+r"(from)
                     : "r"(to)
                     : "cc", "memory");
    *end = from;
    return sum;
}

/* Pushes n words onto a stack that ends at top, then pops them all: ESP ends at top. */
static uint32_t pushPop(uint32_t top, uint32_t n, uint32_t* espAfter)
{
    static uint32_t savedEsp;
    uint32_t sum = 0, after;
    __asm__ volatile("movl %%esp, %4\n\t"
                     "movl %3, %%esp\n\t"
                     "movl %2, %%ecx\n\t"
                     "1:\n\t"
                     "pushl %%ecx\n\t"
                     "decl %%ecx\n\t"
                     "jnz 1b\n\t"
                     "movl %2, %%ecx\n\t"
                     "2:\n\t"
                     "popl %%edx\n\t"
                     "addl %%edx, %0\n\t"
                     "decl %%ecx\n\t"
                     "jnz 2b\n\t"
                     "movl %%esp, %1\n\t"
                     "movl %4, %%esp"
                     : "+r"(sum), "=&r"(after)
                     : "m"(n), "m"(top), "m"(savedEsp)
                     : "ecx", "edx", "cc", "memory");
    *espAfter = after;
    return sum;
}

/* What sees the whole register: every result is the same for any page the pointer ends at. */
static void report(const char* what, uint32_t end, uint32_t pageEnd, uint32_t sum)
{
    uint32_t index = 0x12345678u;
    volatile uint32_t divisor = 3;
    printf("%s: sum %08x end-at-page-end %d shifted %d above %d quotient %d\n", what, sum,
           end == pageEnd, (end >> 12) == (pageEnd >> 12), end > pageEnd - 1,
           end / divisor == pageEnd / 3);
    /* base + index past 4 GB wraps back onto the page */
    uint32_t word;
    __asm__ volatile("movl -4(%1,%2,1), %0"
                     : "=r"(word)
                     : "r"(end - index), "r"(index)
                     : "memory");
    printf("%s: last word %08x\n", what, word);
}

int main(void)
{
    void* page = mmap((void*)TOP_PAGE, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (page == MAP_FAILED) {
        printf("no page\n");
        return 1;
    }
    uint32_t* words = page;
    uint32_t* wordsEnd = words + PAGE / 4;
    uint32_t pageEnd = (uint32_t)(uintptr_t)wordsEnd;
    for (int round = 0; round < 3000; round++) {
        uint32_t* end;
        storeWalk(words, wordsEnd, (uint32_t)round, &end);
        if (round % 1000 == 999)
            report("store", (uint32_t)(uintptr_t)end, pageEnd, 0);
        uint32_t sum = loadWalk(words, wordsEnd, &end);
        if (round % 1000 == 999)
            report("load", (uint32_t)(uintptr_t)end, pageEnd, sum);
        unsigned char* byteEnd;
        sum = byteWalk((unsigned char*)page, (unsigned char*)page + PAGE, &byteEnd);
        if (round % 1000 == 999)
            report("byte", (uint32_t)(uintptr_t)byteEnd, pageEnd, sum);
        uint32_t esp;
        sum = pushPop(pageEnd, PAGE / 8, &esp);
        if (round % 1000 == 999)
            report("stack", esp, pageEnd, sum);
    }
    return 0;
}
