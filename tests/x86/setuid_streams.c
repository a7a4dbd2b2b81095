/* A root program gives up its identity for another account's: its standard streams carry its
 * own lines alone, whatever the translator has to write afterwards (it keeps the log it opened
 * before the change). Run by another account, the change fails alike on both sides. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    const int wasRoot = geteuid() == 0;
    const int changed = setresuid(65534, 65534, 65534);
    printf("identity changed: %s\n", changed == 0 || !wasRoot ? "as expected" : strerror(errno));
    fprintf(stderr, "the program's own line on standard error\n");
    /* Enough work after the change for the translator to have something to count. */
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < 200000; ++i)
        sum += i * i;
    printf("sum %u\n", sum);
    return 0;
}
