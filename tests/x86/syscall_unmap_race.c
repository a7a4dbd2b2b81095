/* One thread unmaps, maps again and protects a page over and over while the other hands the
 * kernel records that lie in it: uname's fields, a socket name to bind, a stat buffer, a time,
 * signal sets, a link text. Linux answers each call with its result or EFAULT and never raises a
 * signal for it. With argument "handler" a SIGSEGV handler that returns is installed first
 * (which also makes the translator run with precise exceptions); without it a stray SIGSEGV
 * ends the program. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#define ROUNDS 1500

static char *page;
static volatile int stop;
static volatile int strayFaults;

static void onFault(int sig, siginfo_t *info, void *context)
{
    (void)sig, (void)info, (void)context;
    strayFaults++;
}

static void fill(void)
{
    struct sockaddr_un *name = (struct sockaddr_un *)(page + 512);
    name->sun_family = AF_UNIX;
    strcpy(name->sun_path, "unmap-race-socket");
}

static void *flipper(void *unused)
{
    (void)unused;
    while (!stop) {
        munmap(page, 4096);
        if (mmap(page, 4096, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
                 0) != MAP_FAILED)
            fill();
        mprotect(page, 4096, PROT_NONE);
        mprotect(page, 4096, PROT_READ | PROT_WRITE);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "handler") == 0) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &action, NULL);
        sigaction(SIGBUS, &action, NULL);
    }
    page = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    fill();
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    pthread_t thread;
    pthread_create(&thread, NULL, flipper, NULL);
    int unexpected = 0;
    for (int i = 0; i < ROUNDS; i++) {
        long results[6];
        int errors[6];
        results[0] = syscall(SYS_uname, page);
        errors[0] = errno;
        results[1] = bind(sock, (struct sockaddr *)(page + 512), sizeof(struct sockaddr_un));
        errors[1] = errno;
        unlink("unmap-race-socket");
        results[2] = syscall(SYS_stat64, "/", page + 1024);
        errors[2] = errno;
        results[3] = syscall(SYS_gettimeofday, page + 2048, 0);
        errors[3] = errno;
        results[4] = syscall(SYS_rt_sigprocmask, SIG_BLOCK, page + 3072, page + 3200, 8);
        errors[4] = errno;
        results[5] = syscall(SYS_readlink, "/proc/self/exe", page + 3300, 200);
        errors[5] = errno;
        for (int k = 0; k < 6; k++)
            if (results[k] < 0 && errors[k] != EFAULT && !(k == 1 && errors[k] == EINVAL))
                unexpected++;
    }
    stop = 1;
    pthread_join(thread, NULL);
    close(sock);
    printf("%s no signal raised for a record the kernel could not reach\n",
           strayFaults == 0 ? "PASS" : "FAIL");
    printf("%s every call answered its result or EFAULT\n", unexpected == 0 ? "PASS" : "FAIL");
    if (strayFaults || unexpected)
        fprintf(stderr, "stray faults %d unexpected answers %d\n", strayFaults, unexpected);
    return 0;
}
