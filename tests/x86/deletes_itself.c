/* Removes its own program file, then exits with status 3: the exit status must stay the
   program's although the file it was started from is gone. */
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    (void)argc;
    if (unlink(argv[0]) != 0) {
        perror("unlink");
        return 1;
    }
    return 3;
}
