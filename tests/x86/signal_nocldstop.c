/* SA_NOCLDSTOP: a child stopped and continued sends its parent no SIGCHLD; its end still does.
   Without the flag, each of the three sends one, with its si_code. (qemu-i386 sends them despite
   the flag: the expectation is what i386 Linux prints.) */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile int codes[8], count;

static void onChild(int signo, siginfo_t *info, void *context)
{
    (void)signo;
    (void)context;
    if (count < 8)
        codes[count++] = info->si_code;
}

static void waitForCount(int wanted)
{
    for (int spin = 0; spin < 2000 && count < wanted; ++spin)
        usleep(1000);
}

int main(void)
{
    for (int flag = 0; flag < 2; ++flag) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onChild;
        action.sa_flags = SA_SIGINFO | SA_RESTART | (flag ? SA_NOCLDSTOP : 0);
        sigaction(SIGCHLD, &action, NULL);
        count = 0;
        const pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        int status = 0;
        kill(child, SIGSTOP);
        waitpid(child, &status, WUNTRACED);
        if (!flag)
            waitForCount(1);
        kill(child, SIGCONT);
        waitpid(child, &status, WCONTINUED);
        if (!flag)
            waitForCount(2);
        usleep(20000);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        waitForCount(flag ? 1 : 3);
        usleep(20000);
        printf("%s: %d SIGCHLD:", flag ? "SA_NOCLDSTOP" : "plain", count);
        for (int i = 0; i < count; ++i)
            printf(" %d", codes[i]);
        printf("\n");
    }
    return 0;
}
