/* A hot loop that later faults inside its own code: the first rounds run it clean until it is
   hot, the later ones read through a null pointer part way through. The handler reports the
   fault and jumps back out; each round prints its sum or where it faulted. */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

static sigjmp_buf resume;
static volatile unsigned faultIteration;
static volatile unsigned progress;
static int table[64];
static int* pointers[2];

static void onFault(int sig, siginfo_t* info, void* context)
{
    (void)context;
    printf("signal %d, code %d, address %p, at iteration %u\n", sig, info->si_code,
           info->si_addr, progress);
    siglongjmp(resume, 1);
}

static unsigned run(unsigned count, unsigned faultEvery)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i) {
        const int* p = pointers[i % faultEvery == faultEvery - 1];
        if (i & 1)
            sum += (unsigned)table[i & 63] * 3u;
        else
            sum ^= (unsigned)table[(i >> 1) & 63] << (i & 7);
        if ((i & 255) == 0)
            progress = i;
        sum += (unsigned)*p;
    }
    return sum;
}

int main(void)
{
    for (int i = 0; i < 64; ++i)
        table[i] = i * 37 + 5;
    pointers[0] = &table[9];
    pointers[1] = 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, 0);
    for (unsigned round = 0; round < 10; ++round) {
        const unsigned faultEvery = round < 5 ? 1000000u : 7001u + round * 500u;
        if (sigsetjmp(resume, 1) == 0)
            printf("round %u: sum %u\n", round, run(20000, faultEvery));
        else
            printf("round %u: faulted\n", round);
    }
    return 0;
}
