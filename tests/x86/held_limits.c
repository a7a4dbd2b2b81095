/* The address-space, data and stack limits: kept as set (also through a fork and an execve),
 * and obeyed by mmap, mremap, malloc and brk, while the process runs on. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#define MIB (1024u * 1024u)

/* Only the soft limits are printed, rounded down to whole units, so 2 * MIB of stack shows as 2048
   KiB. */
static void showLimits(const char* who)
{
    struct rlimit as, data, stack;
    getrlimit(RLIMIT_AS, &as);
    getrlimit(RLIMIT_DATA, &data);
    getrlimit(RLIMIT_STACK, &stack);
    printf("%s: as %lu MiB, data %lu MiB, stack %lu KiB\n", who, (unsigned long)(as.rlim_cur / MIB),
           (unsigned long)(data.rlim_cur / MIB), (unsigned long)(stack.rlim_cur / 1024));
}

int main(int argc, char** argv)
{
    /* The execl below passes an extra argument, so the new image only reports the limits it
       inherited and does not run the tests again. */
    if (argc > 1) {
        showLimits("after execve");
        return 0;
    }
    /* The hard limit stays infinite through all three calls, which lets the soft limit be raised
       again at the end without privilege. */
    struct rlimit limits = {96 * MIB, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limits) != 0)
        printf("setrlimit AS: %s\n", strerror(errno));
    limits.rlim_cur = 32 * MIB;
    if (setrlimit(RLIMIT_DATA, &limits) != 0)
        printf("setrlimit DATA: %s\n", strerror(errno));
    limits.rlim_cur = 2 * MIB;
    if (setrlimit(RLIMIT_STACK, &limits) != 0)
        printf("setrlimit STACK: %s\n", strerror(errno));
    showLimits("set");

    /* 128 MiB exceeds the 96 MiB address-space limit by itself, whatever is already mapped. */
    void* big = mmap(NULL, 128 * MIB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    printf("mmap of 128 MiB: %s\n", big == MAP_FAILED ? strerror(errno) : "mapped");
    void* small = mmap(NULL, 8 * MIB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    printf("mmap of 8 MiB: %s\n", small == MAP_FAILED ? strerror(errno) : "mapped");
    /* MREMAP_MAYMOVE rules out a refusal for want of adjacent room. A refused call leaves the old
       8 MiB in place for the fixed mapping below. */
    void* grown = mremap(small, 8 * MIB, 120 * MIB, MREMAP_MAYMOVE);
    printf("mremap to 120 MiB: %s\n", grown == MAP_FAILED ? strerror(errno) : "moved");
    /* A fixed mapping over memory the process holds replaces it: no more in all. */
    void* over = mmap(small, 8 * MIB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    printf("fixed mmap over it: %s\n", over == MAP_FAILED ? strerror(errno) : "mapped");
    munmap(small, 8 * MIB);
    /* Private writable memory counts as data; read-only memory does not. */
    void* data = mmap(NULL, 48 * MIB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    /* 48 MiB is over the 32 MiB data limit but under the 96 MiB address-space limit, so the size
       alone breaks only the former. */
    printf("writable mmap of 48 MiB: %s\n", data == MAP_FAILED ? strerror(errno) : "mapped");
    void* text = mmap(NULL, 48 * MIB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    printf("read-only mmap of 48 MiB: %s\n", text == MAP_FAILED ? strerror(errno) : "mapped");
    /* Given back so that it does not use up address space in the heap tests. */
    if (text != MAP_FAILED)
        munmap(text, 48 * MIB);
    void* heap = malloc(200 * MIB);
    printf("malloc of 200 MiB: %s\n", heap ? "got" : "none");
    free(heap);
    /* Read before both calls: a refused sbrk leaves the break alone, so 64 MiB refused and 1 MiB
       granted gives 1024 KiB. */
    void* before = sbrk(0);
    printf("sbrk of 64 MiB: %s\n", sbrk(64 * MIB) == (void*)-1 ? strerror(errno) : "grown");
    printf("sbrk of 1 MiB: %s\n", sbrk(MIB) == (void*)-1 ? strerror(errno) : "grown");
    printf("break moved by %lu KiB\n", (unsigned long)(((char*)sbrk(0) - (char*)before) / 1024));

    /* A refused setrlimit changes nothing, so the child still inherits 96 MiB. */
    limits.rlim_cur = 64 * MIB;
    limits.rlim_max = 32 * MIB;
    printf("soft above hard: %s\n",
           setrlimit(RLIMIT_AS, &limits) == 0 ? "accepted" : strerror(errno));

    /* Text still buffered at the fork would be printed by both processes. */
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        showLimits("child");
        /* execve discards the stdio buffer, so the line must be written out first. */
        fflush(stdout);
        execl("/proc/self/exe", argv[0], "again", (char*)NULL);
        printf("execve: %s\n", strerror(errno));
        _exit(1);
    }
    int status;
    waitpid(child, &status, 0);
    limits.rlim_cur = RLIM_INFINITY;
    limits.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_AS, &limits) != 0)
        printf("lifting: %s\n", strerror(errno));
    showLimits("lifted");
    /* Read-only because the 32 MiB data limit is still in force. */
    big = mmap(NULL, 128 * MIB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    printf("limit lifted, mmap of 128 MiB: %s\n", big == MAP_FAILED ? strerror(errno) : "mapped");
    return 0;
}
