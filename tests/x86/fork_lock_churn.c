/* Forks (and vforks) in a loop while other threads keep the translator busy: one rewrites and
 * calls a piece of code (translation, the code cache, invalidation), one opens, maps and
 * changes handlers (descriptor table, regions, signal table), one makes and joins threads
 * (thread creation, the thread map), one makes requests the translator does not serve (its
 * log). Every child does a little of the same work and exits; a child that does not end within
 * its time is reported as hung and killed, so a lock the child inherited held shows as a line
 * of output, not as a stalled run. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kDefaultForks = 16, kChildExit = 7, kChildSeconds = 30 };

static volatile int stopping;
static unsigned char* code;

/* mov eax, imm32; ret: rewritten with a new immediate before every call, so that the page's
 * translation is thrown away and made again. */
static uint32_t callRewritten(uint32_t value)
{
    code[0] = 0xb8;
    memcpy(code + 1, &value, 4);
    code[5] = 0xc3;
    __sync_synchronize();
    return ((uint32_t(*)(void))code)();
}

static int rewriteAndCall(uint32_t round)
{
    return callRewritten(round * 3u + 1u) == round * 3u + 1u;
}

static void onUser(int signo)
{
    (void)signo;
}

static int touchDescriptorsAndRegions(uint32_t round)
{
    int fd = open("/dev/zero", O_RDONLY);
    if (fd < 0)
        return 0;
    char byte;
    int ok = read(fd, &byte, 1) == 1;
    int copy = dup(fd);
    ok = ok && copy >= 0;
    close(copy);
    close(fd);
    void* page = mmap(0, 4096 * (1 + round % 3), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 0;
    ((volatile char*)page)[0] = (char)round;
    ok = ok && mprotect(page, 4096, PROT_READ) == 0;
    munmap(page, 4096 * (1 + round % 3));
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = (round & 1) ? onUser : SIG_IGN;
    ok = ok && sigaction(SIGUSR1, &action, 0) == 0;
    return ok;
}

static void* shortThread(void* arg)
{
    return (void*)((uintptr_t)arg + 1);
}

static int makeAndJoinThread(uint32_t round)
{
    pthread_t thread;
    void* result = 0;
    if (pthread_create(&thread, 0, shortThread, (void*)(uintptr_t)round) != 0)
        return 0;
    pthread_join(thread, &result);
    return (uintptr_t)result == round + 1u;
}

/* A call a kernel without it refuses: the translator answers ENOSYS and logs. */
static int askUnserved(void)
{
    return syscall(86, "/nonexistent") == -1 && errno == ENOSYS;
}

static void* codeWriter(void* arg)
{
    (void)arg;
    for (uint32_t round = 0; !stopping; ++round)
        if (!rewriteAndCall(round)) {
            printf("rewritten code gave a wrong value in round %u\n", round);
            break;
        }
    return 0;
}

static void* callMaker(void* arg)
{
    (void)arg;
    for (uint32_t round = 0; !stopping; ++round)
        if (!touchDescriptorsAndRegions(round) || !askUnserved()) {
            printf("a call failed in round %u: %s\n", round, strerror(errno));
            break;
        }
    return 0;
}

static void* threadMaker(void* arg)
{
    (void)arg;
    for (uint32_t round = 0; !stopping; ++round)
        if (!makeAndJoinThread(round)) {
            printf("a thread failed in round %u\n", round);
            break;
        }
    return 0;
}

/* The child makes no thread: qemu, under which these tests run, aborts a thread made in the
 * forked child of a threaded process (it reuses a processor number the parent's threads held). */
static void childWork(uint32_t round)
{
    int ok = touchDescriptorsAndRegions(round) && askUnserved() && rewriteAndCall(round);
    _exit(ok ? kChildExit : 1);
}

/* The child's end within its time, or "hung" (the child is then killed). */
static const char* awaitChild(pid_t child)
{
    struct timespec pause = {0, 2000000};
    for (long waited = 0; waited < kChildSeconds * 500L; ++waited) {
        int status = 0;
        pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == kChildExit ? 0 : "ended badly";
        if (got < 0 && errno != EINTR)
            return "lost";
        nanosleep(&pause, 0);
    }
    kill(child, SIGKILL);
    waitpid(child, 0, 0);
    return "hung";
}

int main(int argc, char** argv)
{
    int forks = argc > 1 ? atoi(argv[1]) : kDefaultForks;
    code = mmap(0, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (code == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    void* (*bodies[])(void*) = {codeWriter, callMaker, threadMaker};
    enum { kBusy = sizeof bodies / sizeof bodies[0] };
    pthread_t busy[kBusy];
    for (int i = 0; i < kBusy; ++i)
        pthread_create(&busy[i], 0, bodies[i], 0);
    int good = 0;
    for (int i = 0; i < forks; ++i) {
        pid_t child = (i % 4 == 3) ? vfork() : fork();
        if (child == 0) {
            if (i % 4 == 3)
                _exit(kChildExit);
            childWork((uint32_t)i);
        }
        if (child < 0) {
            printf("fork %d failed: %s\n", i, strerror(errno));
            continue;
        }
        const char* fault = awaitChild(child);
        if (fault != 0)
            printf("child %d %s\n", i, fault);
        else
            ++good;
    }
    stopping = 1;
    for (int i = 0; i < kBusy; ++i)
        pthread_join(busy[i], 0);
    printf("%d children of %d ended well\n", good, forks);
    return 0;
}
