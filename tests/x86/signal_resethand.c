/* A one-shot handler: the first SIGUSR1 runs it, the second takes the default action and ends
   the process. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void once(int signo)
{
    printf("one-shot handler: signal %d\n", signo);
}

int main(void)
{
    struct sigaction action, now;
    memset(&action, 0, sizeof action);
    action.sa_handler = once;
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGUSR1, &action, NULL);
    raise(SIGUSR1);
    sigaction(SIGUSR1, NULL, &now);
    printf("action after the first: %s\n", now.sa_handler == SIG_DFL ? "default" : "handler");
    fflush(stdout);
    raise(SIGUSR1);
    printf("still running\n");
    return 0;
}
