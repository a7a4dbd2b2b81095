/* Prints its pid, then waits for a line on standard input before it exits: while it waits, its
   translator's daemon socket can be looked at from outside. */
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    char line[64];
    printf("%d\n", (int)getpid());
    fflush(stdout);
    if (fgets(line, sizeof line, stdin) == NULL)
        return 2;
    printf("done\n");
    return 0;
}
