/* Message passing with plain stores: each sender writes a data word, then a flag; its receiver
 * waits for the flag and reads the word. Pairs of threads (argument: 2 or 4 threads) pass a
 * number of messages; every message must arrive with its data. */
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

enum { kMessages = 300, kMaxPairs = 2 };

struct Channel {
    volatile unsigned data;
    volatile unsigned full;
    unsigned wrong;
    unsigned sum;
};

static struct Channel channels[kMaxPairs];

static void* sender(void* arg)
{
    struct Channel* c = arg;
    for (unsigned i = 1; i <= kMessages; ++i) {
        while (c->full)
            sched_yield();
        c->data = i * 7;
        __asm__ volatile("" ::: "memory");
        c->full = 1;
    }
    return 0;
}

static void* receiver(void* arg)
{
    struct Channel* c = arg;
    for (unsigned i = 1; i <= kMessages; ++i) {
        while (!c->full)
            sched_yield();
        unsigned value = c->data;
        if (value != i * 7)
            ++c->wrong;
        c->sum += value;
        __asm__ volatile("" ::: "memory");
        c->full = 0;
    }
    return 0;
}

int main(int argc, char** argv)
{
    int threads = argc > 1 ? atoi(argv[1]) : 2;
    int pairs = threads / 2;
    if (pairs < 1 || pairs > kMaxPairs)
        return 2;
    pthread_t ids[2 * kMaxPairs];
    for (int p = 0; p < pairs; ++p) {
        pthread_create(&ids[2 * p], 0, receiver, &channels[p]);
        pthread_create(&ids[2 * p + 1], 0, sender, &channels[p]);
    }
    for (int i = 0; i < 2 * pairs; ++i)
        pthread_join(ids[i], 0);
    for (int p = 0; p < pairs; ++p)
        printf("pair %d: sum %u, wrong %u\n", p, channels[p].sum, channels[p].wrong);
    return 0;
}
