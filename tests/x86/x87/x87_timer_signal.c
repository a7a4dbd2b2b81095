/* x87 conversions of doubles to integers in a loop while a 200 us timer signal keeps arriving:
 * every cast switches the rounding control to truncation and back, and a signal taken anywhere
 * in between must leave the results as they would be without it. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

static volatile unsigned long ticks;

static void onAlarm(int signo)
{
    (void)signo;
    ++ticks;
}

int main(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, 0);
    struct itimerval timer = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &timer, 0);

    volatile double value = 0.37;
    long long sum = 0;
    long rounded = 0;
    for (int i = 0; i < 5000; ++i) {
        sum += (long)value;           /* truncation: FLDCW, FISTP, FLDCW */
        rounded += (long)(value * -1.5);
        value += 0.731;
        if (value > 1000.0)
            value -= 999.123;
    }
    struct itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, 0);
    printf("sum %lld rounded %ld signals %s\n", sum, rounded, ticks > 0 ? "seen" : "none");
    return 0;
}
