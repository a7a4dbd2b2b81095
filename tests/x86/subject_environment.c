/* The environment a program sees: the strings its starter gave, in order, none of the
 * translator's own (its settings, its daemon's place, the host emulator's settings), and after
 * an execve exactly the strings passed to it, while the new program still starts. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static void show(const char* when)
{
    printf("%s:\n", when);
    for (char** e = environ; *e != NULL; ++e)
        printf("  %s\n", *e);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "again") == 0) {
        show("after execve");
        return 0;
    }
    show("at start");
    char* again[] = {argv[0], "again", NULL};
    char* passed[] = {"ONE=1", "QEMU_OF_THE_PROGRAM=kept", "PATH=/bin", NULL};
    execve(argv[0], again, passed);
    perror("execve");
    return 1;
}
