/* Calls abort() with a marker filled in at run time in its data: the x86 core file it leaves
 * must hold that content and the registers of the moment of the signal. Prints its pid first,
 * for the core file's name. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

char marker[64];

int main(void)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < 1000; ++i)
        sum = sum * 31 + i;
    snprintf(marker, sizeof marker, "heliart core marker %08x", sum);
    printf("pid %d\n", (int)getpid());
    fflush(stdout);
    abort();
}
