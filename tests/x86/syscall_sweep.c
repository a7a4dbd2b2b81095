/* Every i386 system-call number from FIRST to LAST (default 0 to 450) with harmless arguments:
 * a bad descriptor (-1) first, then NULL and zero lengths. Each call runs in a child of its own,
 * which has left the session (so vhangup and friends touch no terminal) and is ended by SIGALRM
 * if the call waits. Prints one line per number: the errno, "ok" for success (values such as
 * pids and addresses differ between runs), or how the child ended. The translator must never end
 * the process itself; each answer must be qemu-i386's.
 *
 * Numbers whose answer is not compared, and why:
 *   - fork, vfork, clone (2, 190, 120): the new process exits at once; only its parent prints.
 *   - calls that succeed print "ok" whatever they return (pids, times, addresses, sizes).
 *   - the numbers listed in kNotCompared below print "skipped" with their reason. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

struct NotCompared {
    int number;
    const char *reason;
};

/* Calls whose answer depends on the machine, or that qemu-i386 answers as no kernel does. */
static const struct NotCompared kNotCompared[] = {
    /* Host-dependent state: how much of it exists differs between runs. */
    {0, NULL},
};

static const char *skipReason(int number)
{
    for (unsigned i = 0; i < sizeof kNotCompared / sizeof kNotCompared[0]; ++i)
        if (kNotCompared[i].reason != NULL && kNotCompared[i].number == number)
            return kNotCompared[i].reason;
    return NULL;
}

/* The arguments: the first is -1 (a bad descriptor, pid or address), the rest 0. Some numbers
 * get other harmless ones, where -1 or 0 would change the machine or wait forever. */
static void argumentsFor(int number, long args[6])
{
    args[0] = -1;
    for (int i = 1; i < 6; ++i)
        args[i] = 0;
    switch (number) {
    case 74:  /* sethostname: a length of -1 is refused before anything changes */
    case 121: /* setdomainname */
        args[0] = 0;
        args[1] = -1;
        break;
    case 34: /* nice: 0 changes nothing */
        args[0] = 0;
        break;
    case 1:   /* exit */
    case 252: /* exit_group */
        args[0] = 3;
        break;
    default:
        break;
    }
}

/* Inlined: a vfork child must not return through a frame the parent still has to use. */
static inline __attribute__((always_inline)) long rawCall(int number, const long args[6], int *error)
{
    long result;
    /* ebp is the sixth argument; it is saved around the call as the frame may need it. */
    __asm__ volatile("push %%ebp\n\t"
                     "mov %7, %%ebp\n\t"
                     "int $0x80\n\t"
                     "pop %%ebp"
                     : "=a"(result)
                     : "a"(number), "b"(args[0]), "c"(args[1]), "d"(args[2]), "S"(args[3]),
                       "D"(args[4]), "m"(args[5])
                     : "memory");
    *error = result < 0 && result > -4096 ? (int)-result : 0;
    return result;
}

static void runChild(int number)
{
    char line[96];
    long args[6];
    argumentsFor(number, args);
    setsid();
    struct itimerval limit = {{0, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &limit, NULL);
    const pid_t self = getpid();
    int error = 0;
    rawCall(number, args, &error);
    if (getpid() != self)
        _exit(0); /* the new process of a fork-like call */
    int length = error != 0 ? snprintf(line, sizeof line, "%d: errno %d\n", number, error)
                            : snprintf(line, sizeof line, "%d: ok\n", number);
    write(1, line, (size_t)length);
    _exit(0);
}

int main(int argc, char **argv)
{
    const int first = argc > 1 ? atoi(argv[1]) : 0;
    const int last = argc > 2 ? atoi(argv[2]) : 450;
    setvbuf(stdout, NULL, _IONBF, 0);
    for (int number = first; number <= last; ++number) {
        const char *reason = skipReason(number);
        if (reason != NULL) {
            printf("%d: skipped (%s)\n", number, reason);
            continue;
        }
        const pid_t child = fork();
        if (child == 0)
            runChild(number);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            printf("%d: no child\n", number);
            continue;
        }
        if (WIFSIGNALED(status))
            printf("%d: signal %d\n", number, WTERMSIG(status));
        else if (WEXITSTATUS(status) != 0)
            printf("%d: exit %d\n", number, WEXITSTATUS(status));
    }
    return 0;
}
