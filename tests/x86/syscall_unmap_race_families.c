/* One thread unmaps, maps again and protects a page over and over while the other hands the
 * kernel records in it, one call of each family that copies: reads into the page (an emulated
 * /proc file, a vector read, directory entries), file and time records, poll and select sets,
 * a futex word, signal actions, socket messages and names, an ioctl's word, wait and usage
 * records, a path to create. Linux answers each call with its result, its usual refusal or
 * EFAULT, and never raises a signal for it; the translator must not end or raise one either.
 * The program never reads the page itself. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ROUNDS 300

static char *page;
static volatile int stop;
static volatile int strayFaults;
static int pipeFds[2];

static void onFault(int sig, siginfo_t *info, void *context)
{
    (void)sig, (void)info, (void)context;
    strayFaults++;
}

/* Offsets of the records in the page. */
enum {
    kReadBuffer = 0,      /* 256 bytes */
    kDirents = 256,       /* 512 */
    kStat = 768,          /* 144 */
    kPollSet = 912,       /* 8 */
    kSelectSet = 928,     /* 128 */
    kSelectTime = 1056,   /* 8 */
    kFutexWord = 1072,    /* 4 */
    kNewAction = 1088,    /* 20 */
    kOldAction = 1120,    /* 20 */
    kMessage = 1152,      /* 28 */
    kMessageVector = 1184,/* 8 */
    kMessageData = 1200,  /* 16 */
    kIoctlWord = 1232,    /* 4 */
    kTime = 1248,         /* 8 */
    kWaitStatus = 1264,   /* 4 */
    kUsage = 1280,        /* 72 */
    kReadVector = 1360,   /* 8 */
    kVectorData = 1376,   /* 64 */
    kAffinity = 1440,     /* 128 */
    kCwd = 1568,          /* 200 */
    kSystemInfo = 1776,   /* 64 */
    kTimes = 1840,        /* 16 */
    kName = 1856,         /* 112 */
    kNameLength = 1968,   /* 4 */
    kWriteData = 1984,    /* 64 */
    kSleep = 2048,        /* 8 */
    kPath = 2064,         /* 64 */
};

static const char createdName[] = "unmap-race-created-file-with-a-name-of-many-bytes";

static void put32(int offset, unsigned value)
{
    memcpy(page + offset, &value, 4);
}

static void fill(void)
{
    put32(kPollSet, (unsigned)pipeFds[0]);
    put32(kPollSet + 4, POLLIN);
    put32(kSelectSet, 1u << pipeFds[0]);
    put32(kFutexWord, 7);
    put32(kNewAction, (unsigned)(unsigned long)SIG_IGN);
    put32(kMessage + 8, (unsigned)(unsigned long)(page + kMessageVector)); /* msg_iov */
    put32(kMessage + 12, 1);                                                  /* msg_iovlen */
    put32(kMessageVector, (unsigned)(unsigned long)(page + kMessageData));
    put32(kMessageVector + 4, 16);
    put32(kReadVector, (unsigned)(unsigned long)(page + kVectorData));
    put32(kReadVector + 4, 64);
    put32(kNameLength, 112);
    /* The name's first byte goes in last: a path read while the copy runs is then empty, never
     * a prefix that ends in the fresh page's zeros (Linux would create that file too). */
    memcpy(page + kPath + 1, createdName + 1, sizeof createdName - 1);
    __sync_synchronize();
    page[kPath] = createdName[0];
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

struct Probe {
    const char *name;
    int allowed; /* an errno the call may answer besides EFAULT */
};

static const struct Probe probes[] = {
    {"pread64 /proc", 0},  {"getdents64", 0},    {"fstat64", 0},       {"poll", 0},
    {"select", 0},         {"futex", EAGAIN},    {"rt_sigaction", 0},  {"sendmsg", EAGAIN},
    {"recvmsg", EAGAIN},   {"ioctl", 0},         {"clock_gettime", 0}, {"wait4", ECHILD},
    {"getrusage", 0},      {"readv", 0},         {"sched_getaffinity", 0},
    {"getcwd", 0},         {"sysinfo", 0},       {"times", 0},         {"getsockname", 0},
    {"write", EAGAIN},     {"nanosleep", 0},     {"open", ENOENT},
};
#define PROBES (int)(sizeof probes / sizeof probes[0])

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
    if (pipe2(pipeFds, O_NONBLOCK) != 0)
        return 1;
    page = mmap(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    fill();
    int proc = open("/proc/self/stat", O_RDONLY);
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    int zero = open("/dev/zero", O_RDONLY);
    int pair[2];
    socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair);
    pthread_t thread;
    pthread_create(&thread, NULL, flipper, NULL);
    int unexpected[PROBES];
    memset(unexpected, 0, sizeof unexpected);
    for (int i = 0; i < ROUNDS; i++) {
        long results[PROBES];
        int errors[PROBES];
        int k = 0;
#define PROBE(call)                                                                            \
    do {                                                                                       \
        errno = 0;                                                                             \
        results[k] = (call);                                                                   \
        errors[k] = errno;                                                                     \
        k++;                                                                                   \
    } while (0)
        PROBE(syscall(SYS_pread64, proc, page + kReadBuffer, 256, 0, 0));
        lseek(dir, 0, SEEK_SET);
        PROBE(syscall(SYS_getdents64, dir, page + kDirents, 512));
        PROBE(syscall(SYS_fstat64, proc, page + kStat));
        PROBE(syscall(SYS_poll, page + kPollSet, 1, 0));
        PROBE(syscall(SYS__newselect, pipeFds[0] + 1, page + kSelectSet, 0, 0,
                      page + kSelectTime));
        PROBE(syscall(SYS_futex, page + kFutexWord, FUTEX_WAIT, 12345, page + kSelectTime, 0, 0));
        PROBE(syscall(SYS_rt_sigaction, SIGUSR1, page + kNewAction, page + kOldAction, 8));
        PROBE(syscall(SYS_sendmsg, pair[0], page + kMessage, MSG_DONTWAIT));
        PROBE(syscall(SYS_recvmsg, pair[1], page + kMessage, MSG_DONTWAIT));
        PROBE(syscall(SYS_ioctl, pair[1], FIONREAD, page + kIoctlWord));
        PROBE(syscall(SYS_clock_gettime, CLOCK_MONOTONIC, page + kTime));
        PROBE(syscall(SYS_wait4, -1, page + kWaitStatus, WNOHANG, page + kUsage));
        PROBE(syscall(SYS_getrusage, RUSAGE_SELF, page + kUsage));
        PROBE(syscall(SYS_readv, zero, page + kReadVector, 1));
        PROBE(syscall(SYS_sched_getaffinity, 0, 128, page + kAffinity));
        PROBE(syscall(SYS_getcwd, page + kCwd, 200));
        PROBE(syscall(SYS_sysinfo, page + kSystemInfo));
        PROBE(syscall(SYS_times, page + kTimes));
        PROBE(syscall(SYS_getsockname, pair[0], page + kName, page + kNameLength));
        PROBE(syscall(SYS_write, pipeFds[1], page + kWriteData, 64));
        PROBE(syscall(SYS_nanosleep, page + kSleep, 0));
        PROBE(syscall(SYS_open, page + kPath, O_CREAT | O_WRONLY, 0600));
        if (results[k - 1] >= 0)
            close((int)results[k - 1]);
        unlink(createdName);
        char drain[256];
        while (read(pipeFds[0], drain, sizeof drain) > 0)
            ;
        for (int p = 0; p < PROBES; p++)
            if (results[p] == -1 && errors[p] != EFAULT &&
                !(probes[p].allowed != 0 && errors[p] == probes[p].allowed))
                unexpected[p]++;
    }
    stop = 1;
    pthread_join(thread, NULL);
    /* A path whose page went away while it was read is refused, never cut short: no file may
     * carry a prefix of the name. */
    int cutNames = 0;
    DIR *here = opendir(".");
    for (struct dirent *entry; here != NULL && (entry = readdir(here)) != NULL;)
        if (strncmp(entry->d_name, "unmap-race-", 11) == 0) {
            fprintf(stderr, "left behind: %s\n", entry->d_name);
            unlink(entry->d_name);
            cutNames++;
        }
    if (here != NULL)
        closedir(here);
    int total = 0;
    for (int p = 0; p < PROBES; p++) {
        if (unexpected[p] != 0)
            fprintf(stderr, "%s: %d unexpected answers\n", probes[p].name, unexpected[p]);
        total += unexpected[p];
    }
    printf("%s no signal raised for a record the kernel could not reach\n",
           strayFaults == 0 ? "PASS" : "FAIL");
    printf("%s every call answered its result, its refusal or EFAULT\n",
           total == 0 ? "PASS" : "FAIL");
    printf("%s no file made under a path cut short\n", cutNames == 0 ? "PASS" : "FAIL");
    if (strayFaults)
        fprintf(stderr, "stray faults %d\n", strayFaults);
    return 0;
}
