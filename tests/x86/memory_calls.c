/* The memory calls as a C program uses them: large blocks from mmap, realloc that grows a
 * block, a mapped file read back, mincore on a page given back, and the break moved by sbrk.
 * Only relations are printed, never addresses, so that any correct placement gives the same
 * output. */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define BIG (10 * 1024 * 1024)

static int below_ceiling(const void *p, size_t length)
{
    return (uintptr_t)p + length <= 0xBF000000u;
}

static void big_block(void)
{
    char *big = malloc(BIG);
    if (big == NULL) {
        printf("malloc of 10 MB failed\n");
        return;
    }
    memset(big, 0x5a, BIG);
    printf("10 MB block below 0xBF000000: %d, last byte kept: %d\n", below_ceiling(big, BIG),
           big[BIG - 1] == 0x5a);
    free(big);
}

static void growing_block(void)
{
    char *p = malloc(1000);
    strcpy(p, "contents survive");
    p = realloc(p, 200000);
    printf("realloc to 200000 keeps contents: %d\n",
           p != NULL && strcmp(p, "contents survive") == 0);
    p = realloc(p, 3000000);
    printf("realloc to 3000000 keeps contents: %d\n",
           p != NULL && strcmp(p, "contents survive") == 0);
    free(p);
}

static void mapped_file(void)
{
    static const char text[] = "written, then mapped";
    char path[] = "/tmp/heliart-memory-calls-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, text, sizeof text) != (ssize_t)sizeof text) {
        printf("temporary file failed\n");
        return;
    }
    char *m = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
        printf("mmap of the file failed: %d\n", errno);
    } else {
        printf("mapped file reads back: %s (below 0xBF000000: %d)\n", m, below_ceiling(m, 4096));
        munmap(m, 4096);
    }
    close(fd);
    unlink(path);
}

static void residency_of_unmapped_page(void)
{
    unsigned char vector = 0;
    void *page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(page, 4096);
    int result = mincore(page, 4096, &vector);
    printf("mincore of a page given back: %d, ENOMEM: %d\n", result, result < 0 && errno == ENOMEM);
}

static void program_break(void)
{
    char *start = sbrk(0);
    char *old = sbrk(100000);
    char *grown = sbrk(0);
    grown[-1] = 1; /* the last byte below the grown break is usable */
    char *before_shrink = sbrk(-50000);
    char *shrunk = sbrk(0);
    printf("sbrk(100000) answers the old break: %d, break moved by %ld\n", old == start,
           (long)(grown - start));
    printf("sbrk(-50000) answers the old break: %d, break moved by %ld\n", before_shrink == grown,
           (long)(shrunk - grown));
    /* Pages wholly above the shrunk break are gone (as on Linux); the byte below it stays. */
    shrunk[-1] = 2;
}

int main(void)
{
    big_block();
    growing_block();
    mapped_file();
    residency_of_unmapped_page();
    program_break();
    return 0;
}
