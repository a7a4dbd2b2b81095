/* getppid as the translator answers it: the first program and its threads see the init process
 * as their parent, a forked child sees the first program. qemu-i386 shows the real parent, so
 * the expected output is fixed. */
#include <pthread.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static void *fromThread(void *unused)
{
    (void)unused;
    printf("thread's parent is init: %d\n", getppid() == 1);
    return NULL;
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("parent is init: %d\n", getppid() == 1);
    pthread_t thread;
    if (pthread_create(&thread, NULL, fromThread, NULL) != 0 || pthread_join(thread, NULL) != 0)
        return 1;
    const pid_t self = getpid();
    pid_t child = fork();
    if (child == 0) {
        printf("child's parent is the first program: %d\n", getppid() == self);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
