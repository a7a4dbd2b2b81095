/* A fault without a handler ends the process by its signal. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    volatile int divisor = 0;
    volatile int* volatile nowhere = 0;
    if (argc > 1 && strcmp(argv[1], "divide") == 0) {
        printf("%d\n", 10 / divisor);
        return 0;
    }
    *nowhere = 1;
    return 0;
}
