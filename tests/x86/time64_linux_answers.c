/* Time records where qemu-i386 does not answer as Linux: recvmmsg_time64 (which it does not
 * serve) and recvmmsg write back what is left of their time limit once datagrams came, and
 * refuse a bad limit (EINVAL, EFAULT); clock_getres in both widths answers EFAULT for a record
 * it cannot write. Built with 64-bit time, so glibc's recvmmsg is recvmmsg_time64. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define BAD ((void *)16)  /* an unmapped address */
#define NS_PER_S 1000000000LL

struct ts64 {
    int64_t sec;
    int64_t nsec;
};
struct ts32 {
    int32_t sec;
    int32_t nsec;
};

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

static int ends[2];
static struct mmsghdr messages[4];
static char buffers[4][8];
static struct iovec vectors[4];

static void queueTwo(void)
{
    send(ends[1], "one", 3, 0);
    send(ends[1], "two", 3, 0);
    memset(buffers, 0, sizeof buffers);
    for (int i = 0; i < 4; ++i) {
        vectors[i].iov_base = buffers[i];
        vectors[i].iov_len = sizeof buffers[i];
        memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
}

static void drain(void)
{
    char byte[8];
    while (recv(ends[0], byte, sizeof byte, MSG_DONTWAIT) > 0) {
    }
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    socketpair(AF_UNIX, SOCK_DGRAM, 0, ends);

    struct ts64 limit64 = {5, 0};
    queueTwo();
    show("recvmmsg_time64 two queued",
         syscall(__NR_recvmmsg_time64, ends[0], messages, 4, MSG_WAITFORONE, &limit64));
    printf("[%s] [%s], left above 4 s: %d\n", buffers[0], buffers[1],
           limit64.sec == 4 && limit64.nsec >= 0 && limit64.nsec < NS_PER_S);
    struct ts32 limit32 = {5, 0};
    queueTwo();
    show("recvmmsg two queued",
         syscall(__NR_recvmmsg, ends[0], messages, 4, MSG_WAITFORONE, &limit32));
    printf("[%s] [%s], left above 4 s: %d\n", buffers[0], buffers[1],
           limit32.sec == 4 && limit32.nsec >= 0 && limit32.nsec < NS_PER_S);
    struct timespec glibcLimit = {5, 0};
    queueTwo();
    show("glibc recvmmsg two queued",
         recvmmsg(ends[0], messages, 4, MSG_WAITFORONE, &glibcLimit));
    printf("left above 4 s: %d\n", glibcLimit.tv_sec == 4);

    /* Nothing received: the limit is left alone. */
    limit64.sec = 5;
    limit64.nsec = 0;
    show("recvmmsg_time64 nothing queued",
         syscall(__NR_recvmmsg_time64, ends[0], messages, 4, MSG_DONTWAIT, &limit64));
    printf("limit %lld.%09lld\n", (long long)limit64.sec, (long long)limit64.nsec);

    struct ts64 badNs = {0, NS_PER_S};
    struct ts64 negative = {-1, 0};
    struct Row {
        const char *what;
        int fd;
        void *limit;
    } rows[] = {
        {"recvmmsg_time64 bad nanoseconds", ends[0], &badNs},
        {"recvmmsg_time64 negative seconds", ends[0], &negative},
        {"recvmmsg_time64 bad record", ends[0], BAD},
        {"recvmmsg_time64 bad descriptor", 999, &limit64},
    };
    queueTwo();
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        errno = 0;
        show(rows[i].what, syscall(__NR_recvmmsg_time64, rows[i].fd, messages, 4,
                                   MSG_WAITFORONE, rows[i].limit));
    }
    drain();

    show("clock_getres_time64 bad record", syscall(__NR_clock_getres_time64, CLOCK_REALTIME, BAD));
    show("clock_getres bad record", syscall(__NR_clock_getres, CLOCK_REALTIME, BAD));
    return 0;
}
