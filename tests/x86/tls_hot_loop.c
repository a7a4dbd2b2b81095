/* Thread-local storage as the C library sets it up (set_thread_area, then GS): a hot loop that
   reloads GS with its own selector and reads the thread block through it, and a __thread
   counter. */
#include <stdio.h>

static __thread unsigned counter = 5;

int main(void)
{
    unsigned selector, self = 0, canary = 0, reads = 0;
    __asm__ volatile("movw %%gs, %w0" : "=r"(selector));
    for (unsigned i = 0; i < 200000; ++i) {
        unsigned ax, first, guard;
        __asm__ volatile("movw %%gs, %%ax\n\t"
                         "movw %%ax, %%gs\n\t"
                         "movl %%gs:0, %1\n\t"
                         "movl %%gs:0x14, %2"
                         : "=&a"(ax), "=r"(first), "=r"(guard));
        if (i == 0) {
            self = first;
            canary = guard;
        }
        reads += (first == self) + (guard == canary);
        counter += i & 3;
    }
    printf("selector %s, thread block read %u times alike, counter %u\n",
           (selector & 3) == 3 && selector != 0 ? "user" : "odd", reads, counter);
    return 0;
}
