/* A dynamically linked x86 program: its PT_INTERP names the world's loader. */
#include <stdio.h>

int main(void)
{
    puts("dynamic");
    return 0;
}
