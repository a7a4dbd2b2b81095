/* A fault without a handler ends the process by its signal; with the argument "worker" the
 * NULL write happens in a second thread while the first waits for it. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

static void* writeNull(void* unused)
{
    volatile int* volatile nowhere = 0;
    (void)unused;
    *nowhere = 1;
    return NULL;
}

int main(int argc, char** argv)
{
    volatile int divisor = 0;
    if (argc > 1 && strcmp(argv[1], "divide") == 0) {
        printf("%d\n", 10 / divisor);
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "worker") == 0) {
        pthread_t worker;
        if (pthread_create(&worker, NULL, writeNull, NULL) != 0)
            return 2;
        pthread_join(worker, NULL);
        return 0;
    }
    writeNull(NULL);
    return 0;
}
