/* Loads and stores at large displacements from one base register that lie close together, the
 * way position-independent code reaches its constants (-0x34fd4(%ebx), -0x34fd0(%ebx), ...):
 * every 32-bit sum wraps past 4 GB. Neighbours above and below the first access, stores among
 * them, x87 loads of constants, and a neighbour that runs off the end of a mapped page and
 * faults at its own address. The loops run hot so that each block is translated. */
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#define DISPLACEMENT 0x34fd4u /* -DISPLACEMENT(%base) wraps for every base above it */

static int table[64];
static float constants[8] = {0.0625f, 0.5f, 3.0f, 1.25f, 1.0f, 8192.0f, -2.0f, 0.25f};

/* table[4], table[5], table[3] and table[8] through base - DISPLACEMENT + offsets */
static int sumNeighbours(uintptr_t base)
{
    int sum;
    __asm__ volatile("movl -0x34fd4+16(%1), %0\n\t"
                     "addl -0x34fd4+20(%1), %0\n\t"
                     "addl -0x34fd4+12(%1), %0\n\t"
                     "addl -0x34fd4+32(%1), %0"
                     : "=&r"(sum)
                     : "r"(base)
                     : "cc", "memory");
    return sum;
}

/* table[10] += table[9]; table[11] = table[10] - table[12] */
static void storeNeighbours(uintptr_t base)
{
    int scratch;
    __asm__ volatile("movl -0x34fd4+36(%1), %0\n\t"
                     "addl %0, -0x34fd4+40(%1)\n\t"
                     "movl -0x34fd4+40(%1), %0\n\t"
                     "subl -0x34fd4+48(%1), %0\n\t"
                     "movl %0, -0x34fd4+44(%1)"
                     : "=&r"(scratch)
                     : "r"(base)
                     : "cc", "memory");
}

/* ((x * c0 - c2) * x + c3) * x + c4, the constants read through the base */
static double polynomial(uintptr_t base, double x)
{
    double result;
    __asm__ volatile("fldl %2\n\t"
                     "fld %%st(0)\n\t"
                     "fmuls -0x34fd4(%1)\n\t"
                     "fsubs -0x34fd4+8(%1)\n\t"
                     "fmul %%st(1), %%st\n\t"
                     "fadds -0x34fd4+12(%1)\n\t"
                     "fmulp\n\t"
                     "fadds -0x34fd4+16(%1)\n\t"
                     "fstpl %0"
                     : "=m"(result)
                     : "r"(base), "m"(x)
                     : "memory");
    return result;
}

static sigjmp_buf back;
static void* volatile faultAt;

static void onSegv(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    faultAt = info->si_addr;
    siglongjmp(back, 1);
}

int main(void)
{
    for (int i = 0; i < 64; i++)
        table[i] = i * 37 - 500;
    uintptr_t tableBase = (uintptr_t)table + DISPLACEMENT;
    uintptr_t constantBase = (uintptr_t)constants + DISPLACEMENT;
    long long total = 0;
    double values = 0.0;
    for (int round = 0; round < 3000; round++) {
        total += sumNeighbours(tableBase);
        storeNeighbours(tableBase);
        values += polynomial(constantBase, (double)(round & 63));
    }
    printf("sums %lld, table %d %d %d, polynomial %.4f\n", total, table[10], table[11], table[12],
           values);

    /* The page after a mapped one is taken away: the last round's last read steps 4 bytes into
     * it, past three reads of the same block that succeed. */
    unsigned char* pages = mmap(NULL, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                -1, 0);
    if (pages == MAP_FAILED)
        return 1;
    munmap(pages + 0x1000, 0x1000);
    memset(pages, 7, 0x1000);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, NULL);
    for (int round = 0; round < 3000; round++) {
        uintptr_t base = (uintptr_t)(pages + 0x1000 - 16 - 4 * (round < 2999 ? 4 : 0)) -
                         12 + DISPLACEMENT;
        faultAt = NULL;
        if (sigsetjmp(back, 1) == 0) {
            int sum = sumNeighbours(base);
            if (round == 2999 || round == 0)
                printf("round %d: sum %d\n", round, sum);
        } else {
            printf("round %d: fault at page end + %ld\n", round,
                   (long)((unsigned char*)faultAt - (pages + 0x1000)));
        }
    }
    return 0;
}
