/* A process-shared pthread mutex in a MAP_SHARED anonymous page, locked and unlocked many times
 * by a parent and its forked child, which then both end through exit (atexit and stdio run).
 * The count is exact and both processes end cleanly. qemu-i386 loses updates of memory shared
 * between processes, so the expected output is written out. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kRounds = 3000 };

struct Shared {
    pthread_mutex_t mutex;
    unsigned count;
};

static void work(struct Shared* shared)
{
    for (int i = 0; i < kRounds; ++i) {
        pthread_mutex_lock(&shared->mutex);
        shared->count = shared->count + 1;
        pthread_mutex_unlock(&shared->mutex);
    }
}

int main(void)
{
    struct Shared* shared =
        mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) != 0) {
        printf("no process-shared mutexes\n");
        return 1;
    }
    pthread_mutex_init(&shared->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    work(shared);
    if (child == 0)
        exit(0);
    int status = 0;
    while (waitpid(child, &status, 0) != child)
        ;
    printf("child %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ended cleanly" : "failed");
    printf("count %u\n", shared->count);
    printf("mutex %s\n", pthread_mutex_trylock(&shared->mutex) == 0 ? "free" : "held");
    return 0;
}
