/* Signals delivered to x86 handlers: an SA_SIGINFO handler for raise(), a blocked signal seen
   pending and delivered when unblocked, a handler on an alternate stack, and alarm with pause. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Volatile because handlers change it behind main's back; each handler adds one, so the printed
   totals run 1, 1 while blocked, 2, then 4. */
static volatile int deliveries;
static char alternate[16384];

static void withInfo(int signo, siginfo_t* info, void* context)
{
    printf("handler: signal %d, si_signo %d, si_code %d, own pid %d, context %s\n", signo,
           info->si_signo, info->si_code, info->si_pid == getpid(),
           context != NULL ? "given" : "missing");
    ++deliveries;
}

static void counting(int signo)
{
    printf("counting handler: signal %d\n", signo);
    ++deliveries;
}

static void onAlternateStack(int signo)
{
    /* Its address shows which stack this handler's frame is on, independently of what sigaltstack
       reports. */
    char local;
    stack_t now;
    sigaltstack(NULL, &now);
    printf("alternate handler: signal %d, on the alternate stack %d, SS_ONSTACK %d\n", signo,
           &local >= alternate && &local < alternate + sizeof alternate,
           (now.ss_flags & SS_ONSTACK) != 0);
    ++deliveries;
}

/* For one-argument handlers, so flags must not include SA_SIGINFO. */
static void install(int signo, void (*handler)(int), int flags)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signo, &action, NULL);
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = withInfo;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGUSR1, &action, NULL);
    /* In a single thread, raise returns only after the handler has run, so the count is already 1. */
    raise(SIGUSR1);
    printf("after raise: %d deliveries\n", deliveries);

    install(SIGUSR2, counting, 0);
    sigset_t set, pending;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    sigprocmask(SIG_BLOCK, &set, NULL);
    raise(SIGUSR2);
    sigpending(&pending);
    printf("blocked: pending %d, deliveries %d\n", sigismember(&pending, SIGUSR2), deliveries);
    /* The pending SIGUSR2 is delivered before this call returns, taking the count from 1 to 2. */
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    printf("unblocked: deliveries %d\n", deliveries);

    stack_t stack;
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    stack.ss_flags = 0;
    printf("sigaltstack: %d\n", sigaltstack(&stack, NULL));
    /* Registering the stack is not enough: without SA_ONSTACK the handler would run on the normal
       one. */
    install(SIGHUP, onAlternateStack, SA_ONSTACK);
    raise(SIGHUP);

    /* Must precede the alarm, since SIGALRM's default action ends the process. */
    install(SIGALRM, counting, 0);
    alarm(1);
    pause();
    printf("after pause: deliveries %d\n", deliveries);
    return 0;
}
