// A tracer restarts its tracee with a signal at stops that are not a signal's own: the SIGTRAP
// stop after an exec without the exec event, and the syscall stops. The signal reaches the
// tracee as on Linux (here SIGUSR1, whose default action ends it).
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

static void describe(const char* what, int status)
{
    if (WIFSTOPPED(status))
        printf("%s: stopped by %d\n", what, WSTOPSIG(status));
    else if (WIFSIGNALED(status))
        printf("%s: ended by signal %d\n", what, WTERMSIG(status));
    else
        printf("%s: exited %d\n", what, WEXITSTATUS(status));
    fflush(stdout);
}

static void tracedExec(const char* self, int atSyscalls)
{
    pid_t child = fork();
    if (child == 0) {
        ptrace(PTRACE_TRACEME, 0, 0, 0);
        raise(SIGSTOP);
        execl(self, self, "sleeper", (char*)0);
        _exit(9);
    }
    int status;
    waitpid(child, &status, 0);
    describe("first", status);
    int stops = 0;
    ptrace(atSyscalls ? PTRACE_SYSCALL : PTRACE_CONT, child, 0, 0);
    for (;;) {
        waitpid(child, &status, 0);
        if (!WIFSTOPPED(status))
            break;
        stops++;
        if (WSTOPSIG(status) == SIGTRAP) {
            describe("trap", status);
            // The restart's signal takes the place of the trap.
            ptrace(PTRACE_CONT, child, 0, (void*)SIGUSR1);
            continue;
        }
        ptrace(atSyscalls ? PTRACE_SYSCALL : PTRACE_CONT, child, 0,
               (void*)(long)WSTOPSIG(status));
    }
    describe("end", status);
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "sleeper") == 0) {
        sleep(5);
        printf("sleeper was not stopped\n");
        return 0;
    }
    tracedExec(argv[0], 0);
    tracedExec(argv[0], 1);
    return 0;
}
