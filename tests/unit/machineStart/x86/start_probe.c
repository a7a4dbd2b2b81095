/* A dynamic i686 program for the start-up test: only its headers and loader matter. */
#include <stdio.h>

int main(int argc, char** argv)
{
    printf("%d %s\n", argc, argv[0]);
    return 0;
}
