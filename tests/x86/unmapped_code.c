/* Code reached at an unmapped address: a signal handler placed there, or a call through a
 * pointer to it. The program gets SIGSEGV: by default it dies of it; with a handler the handler
 * sees the address.
 *   unmapped_code handler    SIGUSR1's handler lies at an unmapped address
 *   unmapped_code call       a call to an unmapped address, with a SIGSEGV handler */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define NOWHERE 0x00001000u

static void segv(int signo, siginfo_t* info, void* context)
{
    (void)context;
    printf("signal %d at %#lx\n", signo, (unsigned long)(uintptr_t)info->si_addr);
    fflush(stdout);
    _exit(3);
}

int main(int argc, char** argv)
{
    struct sigaction action;
    setvbuf(stdout, NULL, _IONBF, 0);
    memset(&action, 0, sizeof action);
    if (argc > 1 && strcmp(argv[1], "handler") == 0) {
        action.sa_handler = (void (*)(int))(uintptr_t)NOWHERE;
        sigaction(SIGUSR1, &action, NULL);
        printf("raising\n");
        raise(SIGUSR1);
        printf("not reached\n");
        return 1;
    }
    action.sa_sigaction = segv;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, NULL);
    printf("calling\n");
    ((void (*)(void))(uintptr_t)NOWHERE)();
    printf("not reached\n");
    return 1;
}
