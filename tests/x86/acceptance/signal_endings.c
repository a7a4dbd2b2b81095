// Ends by a signal: "null" stores to address 0, "abort" calls abort().
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    printf("about to end by %s\n", argc > 1 ? argv[1] : "?");
    fflush(stdout);
    if (argc > 1 && strcmp(argv[1], "abort") == 0)
        abort();
    volatile int *volatile nowhere = 0;
    *nowhere = 1;
    return 0;
}
