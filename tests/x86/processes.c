/* Processes and threads: a forked child talking through a pipe, vfork, a raw clone the way the
 * C library's posix_spawn makes one (shared memory, parent suspended, a stack of its own),
 * threads that return values and share a counter, and which ids agree in which thread. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Creates children and threads in several ways and prints their results as comparisons and fixed
   values, so the output does not depend on actual ids. main runs fork with a pipe, vfork followed
   by a mapping and a thread, a raw clone, and then a group of threads on one counter.
   countUnderLock serves both the single thread after vfork and the group, so main sets counter
   back to 0 in between. A thread's result travels as an integer inside the pointer that
   pthread_join hands back. */
enum { THREADS = 4, ROUNDS = 100000 };

static pthread_mutex_t counterLock = PTHREAD_MUTEX_INITIALIZER;
static unsigned counter;

static void printStatus(const char *what, int status)
{
    if (WIFEXITED(status))
        printf("%s: exited %d\n", what, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        printf("%s: killed by signal %d\n", what, WTERMSIG(status));
    else
        printf("%s: status 0x%x\n", what, (unsigned)status);
}

static void forkPipeAndWait(void)
{
    int ends[2];
    if (pipe(ends) != 0) {
        perror("pipe");
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        static const char message[] = "written by the child";
        close(ends[0]);
        if (write(ends[1], message, sizeof message - 1) != (ssize_t)sizeof message - 1)
            _exit(1);
        /* _exit skips the flushing of stdio, so text the child inherited in its copy of the buffer
           is not printed twice. */
        _exit(7);
    }
    /* The read loop ends at end of file, which comes once no write end is open; the parent's own
       copy would keep it waiting. */
    close(ends[1]);
    char text[64];
    ssize_t length, total = 0;
    /* A pipe may deliver the text in pieces. The count leaves one byte for the terminator, and
       with a full buffer it becomes 0, which also ends the loop. */
    while ((length = read(ends[0], text + total, sizeof text - 1 - total)) > 0)
        total += length;
    text[total] = 0;
    close(ends[0]);
    int status = -1;
    pid_t reaped = waitpid(child, &status, 0);
    printf("fork: read \"%s\", reaped the child: %d\n", text, reaped == child);
    printStatus("fork", status);
}

static void *countUnderLock(void *argument)
{
    unsigned index = (unsigned)(size_t)argument;
    for (unsigned i = 0; i < ROUNDS; ++i) {
        pthread_mutex_lock(&counterLock);
        ++counter;
        pthread_mutex_unlock(&counterLock);
    }
    /* Index 9 returns 91; the group's indexes 0 to 3 return 1, 11, 21 and 31. */
    return (void *)(size_t)(index * 10 + 1);
}

static void *reportIds(void *unused)
{
    (void)unused;
    printf("thread: getpid == gettid %d\n", getpid() == (pid_t)syscall(SYS_gettid));
    return NULL;
}

static void vforkThenMapAndStartThread(void)
{
    fflush(stdout);
    pid_t child = vfork();
    /* The vfork child runs on the parent's memory and stack while the parent is held, so it must
       leave by _exit and not return from this function. */
    if (child == 0)
        _exit(3);
    int status = -1;
    pid_t reaped = waitpid(child, &status, 0);
    printf("vfork: reaped the child: %d\n", reaped == child);
    printStatus("vfork", status);

    char *area = mmap(NULL, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) {
        perror("mmap");
        return;
    }
    memset(area, 0x5a, 65536);
    printf("after vfork: mapped and wrote %d\n", area[65535] == 0x5a);
    munmap(area, 65536);
    pthread_t thread;
    /* The preset 1 differs from the 91 the thread returns, so a thread that did not run shows in
       the output. */
    void *result = (void *)1;
    if (pthread_create(&thread, NULL, countUnderLock, (void *)(size_t)9) == 0)
        pthread_join(thread, &result);
    printf("after vfork: thread returned %u\n", (unsigned)(size_t)result);
}

/* clone(CLONE_VM | CLONE_VFORK | SIGCHLD) on a new stack: the child runs no C code (it shares
 * the parent's memory and has no thread set-up), it ends at once with status 5. */
static void cloneVforkOnNewStack(void)
{
    /* clone gets the address past the end of this array, as the stack grows downwards. */
    static unsigned char stack[16384] __attribute__((aligned(16)));
    fflush(stdout);
    long result;
    /* Parent and child both come out of the first int $0x80. The parent has the child's pid (or an
       error) in EAX and jumps to 1; the child has 0 and falls into exit(5). Registers are not
       shared, so the child's loads leave the parent's values alone. */
    __asm__ volatile("int $0x80\n\t"
                     "test %%eax, %%eax\n\t"
                     "jnz 1f\n\t"
                     "mov $1, %%eax\n\t" /* exit(5) in the child */
                     "mov $5, %%ebx\n\t"
                     "int $0x80\n"
                     "1:"
                     : "=a"(result)
                     : "0"(SYS_clone), "b"(CLONE_VM | CLONE_VFORK | SIGCHLD),
                       "c"(stack + sizeof stack), "d"(0), "S"(0), "D"(0)
                     : "memory", "cc");
    /* A raw call returns the negated error number and does not set errno. */
    if (result < 0) {
        printf("clone: error %ld\n", -result);
        return;
    }
    int status = -1;
    pid_t reaped = waitpid((pid_t)result, &status, 0);
    printf("clone: reaped the child: %d\n", reaped == (pid_t)result);
    printStatus("clone", status);
}

static void threadsJoinAndCount(void)
{
    pthread_t threads[THREADS];
    for (unsigned i = 0; i < THREADS; ++i)
        if (pthread_create(&threads[i], NULL, countUnderLock, (void *)(size_t)i) != 0) {
            printf("pthread_create failed\n");
            return;
        }
    for (unsigned i = 0; i < THREADS; ++i) {
        void *result = NULL;
        pthread_join(threads[i], &result);
        printf("thread %u returned %u\n", i, (unsigned)(size_t)result);
    }
    /* Four threads of 100000 rounds give 400000; a lost update would make it less. */
    printf("counter: %u\n", counter);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    forkPipeAndWait();
    vforkThenMapAndStartThread();
    cloneVforkOnNewStack();
    counter = 0;
    threadsJoinAndCount();
    printf("main: getpid == gettid %d\n", getpid() == (pid_t)syscall(SYS_gettid));
    pthread_t thread;
    if (pthread_create(&thread, NULL, reportIds, NULL) == 0)
        pthread_join(thread, NULL);
    return 0;
}
