/* The record a handler gets for a signal queued with rt_sigqueueinfo and rt_tgsigqueueinfo
   (the calling thread, then a second thread): each si_code in the form the kernel writes,
   the value for the queued forms and zeros for the kill and poll forms, never what an earlier
   frame left in the same place. (SI_TKILL and codes Linux never makes are left out: qemu-ppc64
   passes the first on without its value and refuses the others.) */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define QUEUED 45

static volatile int gotCode, gotValue, gotSelfPid, gotInThread;
static volatile pid_t receiverTid;

static void onQueued(int signo, siginfo_t* info, void* context)
{
    (void)signo;
    (void)context;
    gotValue = info->si_value.sival_int;
    gotSelfPid = info->si_pid == getpid();
    gotInThread = syscall(SYS_gettid) == receiverTid;
    __sync_synchronize();
    gotCode = info->si_code;
}

static volatile int stop;

static void* receiver(void* unused)
{
    (void)unused;
    receiverTid = syscall(SYS_gettid);
    while (!stop)
        usleep(1000);
    return NULL;
}

static void send(const char* how, int code, int value, pid_t tid)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_signo = QUEUED;
    info.si_code = code;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = value;
    gotCode = gotValue = gotSelfPid = gotInThread = -1;
    long result = tid == 0 ? syscall(SYS_rt_sigqueueinfo, getpid(), QUEUED, &info)
                           : syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, QUEUED, &info);
    for (int i = 0; i < 2000 && gotCode == -1 && result == 0; ++i)
        usleep(1000);
    printf("%s code %d: %ld, code %d value %d from self %d in thread %d\n", how, code, result,
           gotCode, gotValue, gotSelfPid, gotInThread);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = onQueued;
    action.sa_flags = SA_SIGINFO;
    sigaction(QUEUED, &action, NULL);
    static const int codes[] = {SI_QUEUE, SI_USER, 1, SI_TIMER, SI_MESGQ, SI_ASYNCIO, -60};
    const int count = sizeof codes / sizeof codes[0];
    receiverTid = syscall(SYS_gettid);
    for (int i = 0; i < count; ++i)
        send("sigqueueinfo", codes[i], 100 + i, 0);
    for (int i = 0; i < count; ++i)
        send("tgsigqueueinfo here", codes[i], 200 + i, (pid_t)syscall(SYS_gettid));
    /* The other thread alone lets the signal in. */
    pthread_t thread;
    pthread_create(&thread, NULL, receiver, NULL);
    while (receiverTid == (pid_t)syscall(SYS_gettid))
        usleep(1000);
    sigset_t queued;
    sigemptyset(&queued);
    sigaddset(&queued, QUEUED);
    pthread_sigmask(SIG_BLOCK, &queued, NULL);
    for (int i = 0; i < count; ++i)
        send("tgsigqueueinfo thread", codes[i], 300 + i, receiverTid);
    stop = 1;
    pthread_join(thread, NULL);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_code = SI_QUEUE;
    printf("own translator thread: %ld\n",
           syscall(SYS_rt_tgsigqueueinfo, getpid(), 999999, QUEUED, &info));
    return 0;
}
