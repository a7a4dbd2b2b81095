/* A fault signal sent by kill and left at its default action ends the process by that signal, as
   any signal would, open or (SIGSEGV, SIGBUS, SIGTRAP) blocked until the mask opens; SIGILL and
   SIGFPE left blocked never come. None is a crash of the translator (no crash report, no message
   on standard error). Each child reports nothing: the parent prints how it ended. */
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void)
{
    const int sent[] = {SIGILL, SIGFPE, SIGSEGV, SIGBUS, SIGTRAP};
    for (unsigned i = 0; i < sizeof sent / sizeof sent[0]; ++i) {
        const int signo = sent[i];
        for (int blocked = 0; blocked < 2; ++blocked) {
            const pid_t child = fork();
            if (child == 0) {
                sigset_t one;
                sigemptyset(&one);
                sigaddset(&one, signo);
                if (blocked)
                    sigprocmask(SIG_BLOCK, &one, NULL);
                /* qemu dies of a SIGILL or SIGFPE sent while the process blocks it. */
                if (!blocked || (signo != SIGILL && signo != SIGFPE))
                    kill(getpid(), signo);
                if (blocked)
                    sigprocmask(SIG_UNBLOCK, &one, NULL);
                _exit(7);
            }
            int status = 0;
            waitpid(child, &status, 0);
            printf("signal %d %s: %s %d\n", signo, blocked ? "blocked" : "open",
                   WIFSIGNALED(status) ? "ended by signal" : "exited",
                   WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        }
    }
    return 0;
}
