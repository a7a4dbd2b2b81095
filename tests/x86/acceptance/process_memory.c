// A child through fork, a pipe and waitpid; large allocations, a block grown by realloc and the
// program break, printed as relations (never addresses).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Exercises process creation and memory growth in three independent steps: a child that sends a
// message and exits with a known status, heap blocks whose contents are checked, and a program
// break that is raised and lowered again. What is printed are sizes, checksums and comparisons, so
// the output does not depend on where memory is placed.
static void childThroughPipe(void)
{
    int ends[2];
    if (pipe(ends) != 0)
        return;
    // Empties the stdio buffer before fork, so the child does not inherit a copy of pending
    // output.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const char message[] = "hello from the child";
        // The size includes the terminator, so the parent should read 21 bytes.
        write(ends[1], message, sizeof message);
        _exit(7);
    }
    // While the parent held this end open, its read could not see end of file if the child wrote
    // nothing.
    close(ends[1]);
    char buffer[64] = {0};
    ssize_t n = read(ends[0], buffer, sizeof buffer);
    close(ends[0]);
    int status = 0;
    pid_t waited = waitpid(child, &status, 0);
    printf("read %zd bytes: %s\n", n, buffer);
    printf("waited for the child: %d, exited %d, status %d\n", waited == child,
           WIFEXITED(status), WEXITSTATUS(status));
    // The child has been reaped, so with no others left waitpid returns -1.
    printf("no more children: %d\n", waitpid(-1, &status, WNOHANG));
}

static unsigned checksum(const unsigned char *p, size_t n)
{
    unsigned sum = 0;
    // Must use the same stride as the fill in allocations, because the bytes between are never
    // written.
    for (size_t i = 0; i < n; i += 4093)
        sum = sum * 131 + p[i];
    return sum;
}

static void allocations(void)
{
    size_t size = 10u << 20;
    unsigned char *big = malloc(size);
    printf("10 MB allocated: %d\n", big != NULL);
    if (!big)
        return;
    // One byte in every page: enough to make every page real.
    for (size_t i = 0; i < size; i += 4093)
        big[i] = (unsigned char)(i ^ (i >> 8));
    big[size - 1] = 0xa5;
    printf("10 MB checksum %08x, last byte %u\n", checksum(big, size), big[size - 1]);
    free(big);

    unsigned char *grown = malloc(100);
    for (int i = 0; i < 100; i++)
        grown[i] = (unsigned char)i;
    size_t length = 100;
    for (int round = 0; round < 8; round++) {
        size_t next = length * 3;
        // A separate pointer keeps the old block reachable when realloc fails, so it can still be
        // freed.
        unsigned char *moved = realloc(grown, next);
        if (!moved) {
            printf("realloc failed\n");
            free(grown);
            return;
        }
        int kept = 1;
        // The expected value follows from the index alone: byte 150 holds 750 mod 256, which is
        // 238, in every later round.
        for (size_t i = 0; i < length; i++)
            kept &= moved[i] == (unsigned char)(i < 100 ? i : i * 5);
        for (size_t i = length; i < next; i++)
            moved[i] = (unsigned char)(i * 5);
        grown = moved;
        printf("realloc to %zu keeps the old contents: %d\n", next, kept);
        length = next;
    }
    free(grown);
}

static void programBreak(void)
{
    char *start = sbrk(0);
    char *previous = sbrk(4096);
    char *after = sbrk(0);
    printf("sbrk returns the old break: %d, grew by %ld\n", previous == start,
           (long)(after - start));
    memset(previous, 0x5a, 4096);
    // sbrk returns the break from before the change, here after; the page at previous must not be
    // touched from now on.
    char *shrunk = sbrk(-4096);
    printf("shrinking returns the grown break: %d, back at start: %d\n", shrunk == after,
           sbrk(0) == start);
    printf("break is page-reachable and above the program: %d\n",
           (uintptr_t)start > (uintptr_t)&programBreak);
}

int main(void)
{
    childThroughPipe();
    allocations();
    programBreak();
    return 0;
}
