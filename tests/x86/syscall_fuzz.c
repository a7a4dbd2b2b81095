/* A seeded random system-call fuzzer for scripts/syscall-fuzz: each batch runs in a child of its
 * own (a session of its own, standard input and output closed, ended by SIGALRM after 10 s or
 * by its parent after 15 s) and makes random calls with random arguments: 0, -1, small numbers,
 * pointers into a buffer, a read-only page, the last bytes before an unmapped page, the top of
 * the space, huge counts.
 * One line per batch says how its child ended. The same seed makes the same calls.
 *
 *   syscall_fuzz SEED BATCHES CALLS
 *
 * Left out: calls that end, replace or stop the child at once, and every call that could reach
 * beyond it (the translator runs them on the host, as root on a test machine): other processes
 * (signals, priorities, their memory, System V objects), the machine (clock, host name, mounts,
 * modules, swap, kernel log, reboot), file changes (writes, creation, removal, modes, owners,
 * sizes, attributes) and watches that could hold other processes' opens. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static const short kLeftOut[] = {
    /* end, replace or stop the process */
    1, 2, 11, 29, 72, 120, 173, 179, 190, 252, 358, 435,
    /* other processes */
    26, 37, 57, 96, 97, 117, 154, 156, 178, 238, 241, 270, 289, 294, 317, 335, 340, 347, 348,
    351, 393, 394, 395, 396, 397, 398, 399, 400, 401, 402, 424, 440, 448,
    /* the machine */
    21, 22, 25, 36, 51, 52, 61, 74, 79, 87, 88, 101, 103, 110, 111, 115, 121, 124, 127, 128,
    129, 131, 134, 169, 217, 264, 283, 343, 350, 354, 357, 428, 429, 430, 431, 432, 433, 442,
    443,
    /* files and descriptors: writes, creation, removal, attributes, watches */
    4, 5, 6, 8, 9, 10, 12, 14, 15, 16, 30, 33, 38, 39, 40, 41, 54, 63, 83, 86, 92, 93, 94, 95,
    133, 146, 181, 182, 187, 193, 194, 198, 207, 212, 226, 227, 228, 229, 230, 231, 232, 233,
    234, 235, 236, 237, 239, 271, 295, 296, 297, 298, 299, 301, 302, 303, 304, 306, 313, 315,
    320, 324, 330, 334, 338, 339, 341, 342, 353, 377, 379, 437,
    /* memory and signal state the loop itself needs */
    45, 67, 90, 91, 123, 125, 150, 151, 152, 153, 163, 172, 174, 175, 186, 192, 219, 243, 257,
    384,
    /* namespaces and the process's own limits */
    34, 75, 310, 346,
};

static uint32_t state;
static char *buffer, *readOnly, *edge;

static uint32_t next(void)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

static int leftOut(int number)
{
    for (unsigned i = 0; i < sizeof kLeftOut / sizeof kLeftOut[0]; ++i)
        if (kLeftOut[i] == number)
            return 1;
    return 0;
}

static long argument(void)
{
    switch (next() % 11) {
    case 0: return 0;
    case 1: return -1;
    case 2: return next() % 64;
    case 3: return (long)buffer + next() % 4096;
    case 4: return (long)readOnly;
    case 5: return (long)edge + 4096 - next() % 16;
    case 6: return (long)(0xffffffffu - next() % 64);
    case 7: return 0x7fffffff;
    case 8: return (long)next();
    case 9: return 16; /* an unmapped page */
    default: return next() % 0x10000;
    }
}

static void batch(unsigned seed, int number, int calls)
{
    state = seed * 2654435761u + (unsigned)number + 1;
    alarm(10);
    setsid();
    close(0);
    close(1);
    for (int i = 0; i < calls; ++i) {
        int call = (int)(next() % 450);
        long a[6];
        for (int k = 0; k < 6; ++k)
            a[k] = argument();
        if (!leftOut(call))
            syscall(call, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    _exit(0);
}

int main(int argc, char **argv)
{
    unsigned seed = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 0) : 1;
    int batches = argc > 2 ? atoi(argv[2]) : 10;
    int calls = argc > 3 ? atoi(argv[3]) : 300;
    setvbuf(stdout, NULL, _IONBF, 0);
    buffer = mmap(NULL, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    readOnly = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    edge = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(edge + 4096, 4096);
    for (int b = 0; b < batches; ++b) {
        pid_t child = fork();
        if (child == 0)
            batch(seed, b, calls);
        /* The child may block or ignore SIGALRM: after 15 s its parent ends it. */
        int status = 0;
        int waited = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (++waited == 150)
                kill(child, SIGKILL);
            usleep(100000);
        }
        if (WIFSIGNALED(status))
            printf("batch %d: signal %d\n", b, WTERMSIG(status));
        else
            printf("batch %d: exit %d\n", b, WEXITSTATUS(status));
    }
    return 0;
}
