/* Smallest end-to-end program: prints its argument count. */
#include <stdio.h>

int main(int argc, char **argv)
{
    (void)argv;
    printf("hello from x86: %d arguments\n", argc);
    return 0;
}
