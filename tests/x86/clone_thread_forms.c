// Threads made by a bare clone, as language runtimes make them: without glibc's thread id words
// or TLS, with CHILD_SETTID alone, and on a stack pointer outside every mapping (the thread
// takes SIGSEGV at its first push, which ends its process, as on Linux).
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#define THREAD_CORE 0x00050f00u /* VM | FS | FILES | SIGHAND | THREAD | SYSVSEM */
#define CHILD_SETTID 0x01000000u

static volatile int ran;
static volatile int childTid;
static char stack[16384] __attribute__((aligned(16)));

// Clones with the given flags; the new thread sets `ran` and ends itself (exit, not
// exit_group), or on a bad stack pushes at once.
static long bareClone(unsigned flags, unsigned long stackTop, volatile int* tidWord)
{
    long result;
    __asm__ volatile("int $0x80\n\t"
                     "test %%eax, %%eax\n\t"
                     "jnz 1f\n\t"
                     "push %%eax\n\t"
                     "movl $1, ran\n\t"
                     "movl $1, %%eax\n\t"
                     "xorl %%ebx, %%ebx\n\t"
                     "int $0x80\n"
                     "1:"
                     : "=a"(result)
                     : "0"(120L), "b"(flags), "c"(stackTop), "d"(0), "S"(0), "D"(tidWord)
                     : "memory");
    return result;
}

static void bareThread(const char* name, unsigned flags)
{
    ran = 0;
    childTid = 0;
    long tid = bareClone(flags, (unsigned long)(stack + sizeof stack), &childTid);
    if (tid < 0) {
        printf("%s: clone failed %ld\n", name, -tid);
        return;
    }
    for (int i = 0; i < 200000000 && !ran; i++)
        sched_yield();
    usleep(20000);
    printf("%s: ran %d, child tid word %s\n", name, ran,
           childTid == 0 ? "untouched" : childTid == tid ? "the tid" : "other");
}

int main(void)
{
    bareThread("bare", THREAD_CORE);
    bareThread("child settid", THREAD_CORE | CHILD_SETTID);
    static const unsigned long badStacks[] = {0x1000, 0xbffff000ul, 0};
    for (int i = 0; badStacks[i] != 0; i++) {
        fflush(stdout);
        pid_t child = fork();
        if (child == 0) {
            long tid = bareClone(THREAD_CORE, badStacks[i], 0);
            if (tid < 0) {
                printf("clone failed %ld\n", -tid);
                fflush(stdout);
                _exit(3);
            }
            for (;;)
                pause();
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            printf("stack %#lx: ended by signal %d\n", badStacks[i], WTERMSIG(status));
        else
            printf("stack %#lx: exited %d\n", badStacks[i], WEXITSTATUS(status));
    }
    return 0;
}
