// Prints the argument count, every argument and every environment string, in order.
#include <stdio.h>

extern char **environ;

int main(int argc, char **argv)
{
    printf("argc=%d\n", argc);
    for (int i = 0; i < argc; i++)
        printf("argv[%d]=[%s]\n", i, argv[i]);
    int count = 0;
    for (char **e = environ; *e; e++, count++)
        printf("env[%d]=[%s]\n", count, *e);
    printf("environment strings: %d\n", count);
    return argc == 1 ? 0 : 3;
}
