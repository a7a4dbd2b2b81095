/* Event descriptors as Linux serves them. signalfd: a blocked signal sent to the process is
 * read as a 128-byte little-endian signalfd_siginfo (its number, code, sender and queued value).
 * timerfd: a read gives the 8-byte expiration count, and the settings travel as two 32-bit
 * timespecs (timerfd_settime, timerfd_gettime) or two 64-bit ones (the time64 calls). poll,
 * select and epoll see both ready only when there is something to read. readv of a signalfd,
 * timerfd or eventfd is one read of its entries together (Linux's read_iter): a record may be
 * split over short entries, and only entries totalling under a record are refused; an eventfd's
 * writev writes entry by entry, and inotify reads entry by entry. F_GETPIPE_SZ and
 * F_SETPIPE_SZ answer a pipe's size in bytes. Refused arguments get Linux's errno in Linux's
 * order. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>

/* Drives signalfd, timerfd, eventfd, inotify and pipe descriptors through good and refused calls
   and prints each result, so that the output can be compared with what Linux gives. main runs five
   groups in turn, each with its own descriptors. Within a group the order matters: a refused read
   must leave its data for the next read, and a drained descriptor must then show as not ready. The
   signals blocked by the first group stay blocked for the rest of the run. */
static void show(const char *what, long result)
{
    /* errno still belongs to the call made in the argument, since nothing else runs between that
       call and this test. Callers that pass a comparison instead print 1 or 0, which keeps varying
       descriptor numbers out of the output. */
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* Asks the three interfaces with a zero timeout and reads nothing, so the caller can still read
   the same data afterwards. A ready descriptor prints poll 1 revents 0x1, select 1, epoll 1 data
   7; an idle one prints zeros throughout. */
static void showReady(const char *what, int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int polled = poll(&p, 1, 0);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval none = {0, 0};
    int selected = select(fd + 1, &set, NULL, NULL, &none);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    /* The 7 is only a tag that epoll must hand back unchanged. It is printed only when an event
       arrived, so a lost or altered tag shows up next to a correct count. */
    struct epoll_event event = {EPOLLIN, {.u32 = 7}};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &event);
    struct epoll_event got = {0, {0}};
    int waited = epoll_wait(ep, &got, 1, 0);
    close(ep);
    printf("%s: poll %d revents 0x%x, select %d, epoll %d data %u\n", what, polled, p.revents,
           selected, waited, waited > 0 ? got.data.u32 : 0);
}

/* The record's bytes as they lie in memory: the byte order is part of what is checked. */
static void showRecordBytes(const unsigned char *record)
{
    /* The first 12 bytes are the signal number, errno and code, four bytes each. For the queued
       value 0x12345678 the bytes at 44 read 78 56 34 12. */
    printf("record bytes:");
    for (int i = 0; i < 12; ++i)
        printf(" %02x", record[i]);
    printf(" ... int at 44: %02x %02x %02x %02x, ptr at 48: %02x %02x %02x %02x %02x %02x %02x %02x\n",
           record[44], record[45], record[46], record[47], record[48], record[49], record[50],
           record[51], record[52], record[53], record[54], record[55]);
}

/* Sender and user are compared with this process and printed as 1 or 0, because the raw ids change
   from run to run. A signal sent by the forked child therefore shows "from us 0". */
static void showRecord(const struct signalfd_siginfo *info)
{
    printf("signo %u errno %d code %d from us %d uid ours %d int 0x%x ptr 0x%llx\n",
           info->ssi_signo, info->ssi_errno, info->ssi_code, info->ssi_pid == (uint32_t)getpid(),
           info->ssi_uid == (uint32_t)getuid(), info->ssi_int, (unsigned long long)info->ssi_ptr);
}

static void signalDescriptors(void)
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGUSR2);
    sigaddset(&mask, SIGALRM);
    /* Blocking has to come before the first raise: the default action of these signals ends the
       process, and only a signal that stays pending can be read from the descriptor. */
    sigprocmask(SIG_BLOCK, &mask, NULL);
    int fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    show("signalfd", fd >= 0);
    unsigned char record[256];
    show("read with nothing pending", read(fd, record, sizeof record));
    showReady("signalfd idle", fd);

    raise(SIGUSR1);
    showReady("signalfd with SIGUSR1 pending", fd);
    /* 100 bytes cannot hold a 128-byte record, so the read is refused without taking the signal.
       The 256-byte read that follows has room for two records but finds one, and returns 128. */
    show("read of 100 bytes", read(fd, record, 100));
    memset(record, 0xee, sizeof record);
    show("read of 256 bytes", read(fd, record, sizeof record));
    showRecordBytes(record);
    showRecord((const struct signalfd_siginfo *)record);
    showReady("signalfd drained", fd);

    union sigval value = {.sival_int = 0x12345678};
    /* Real-time signals would do, but qemu-i386 reports them under other numbers. */
    sigqueue(getpid(), SIGALRM, (union sigval){.sival_int = -2});
    /* SIGALRM is queued first, but Linux hands out the lower signal number first. SIGUSR2 (12)
       with 0x12345678 thus comes from the readv, and SIGALRM (14) with -2, shown as 0xfffffffe,
       from the read after it. */
    sigqueue(getpid(), SIGUSR2, value);
    struct iovec halves[2] = {{record, 64}, {record + 64, 64}};
    show("readv of 64 + 64 bytes", readv(fd, halves, 2));
    showRecordBytes(record);
    showRecord((const struct signalfd_siginfo *)record);
    show("read of the other queued one", read(fd, record, 128));
    showRecord((const struct signalfd_siginfo *)record);

    /* A blocking read waits for a signal that another process sends. */
    int blocking = signalfd(-1, &mask, 0);
    pid_t parent = getpid();
    /* The delay normally lets the parent reach its read first. If it does not, the blocked signal
       waits as pending and the read still returns it. The child leaves by _exit so that it never
       runs the parent's remaining checks. */
    if (fork() == 0) {
        usleep(50000);
        kill(parent, SIGUSR1);
        _exit(0);
    }
    show("blocking read", read(blocking, record, 128));
    showRecord((const struct signalfd_siginfo *)record);
    close(blocking);

    sigset_t other;
    sigemptyset(&other);
    sigaddset(&other, SIGHUP);
    sigaddset(&other, SIGKILL);
    /* Passing an existing signalfd replaces its mask and returns the same number, so this prints
       1. SIGKILL cannot be caught or blocked, and Linux drops it from the mask silently instead of
       refusing the call. */
    show("signalfd changes the mask", signalfd(fd, &other, 0) == fd);
    raise(SIGUSR1);
    showReady("SIGUSR1 outside the new mask", fd);
    /* SIGHUP was not in the first mask, so it must be blocked here before it is raised. SIGUSR1 is
       pending at the same time but outside the descriptor's mask: the read must skip it, and
       sigpending must still report it. */
    sigprocmask(SIG_BLOCK, &other, NULL);
    raise(SIGHUP);
    show("read after SIGHUP", read(fd, record, 128));
    showRecord((const struct signalfd_siginfo *)record);
    sigset_t pending;
    sigpending(&pending);
    printf("SIGUSR1 still pending %d\n", sigismember(&pending, SIGUSR1));

    /* Raw calls are used because the kernel also takes the mask's size, 8 bytes for 64 signals,
       which the library wrapper does not expose. Address 16 serves as an unmapped pointer and 200
       as a descriptor that is not open. */
    show("signalfd4 bad flags", syscall(SYS_signalfd4, -1, &mask, 8, 1));
    show("signalfd4 bad mask", syscall(SYS_signalfd4, -1, (void *)16, 8, 0));
    show("signalfd4 closed descriptor", syscall(SYS_signalfd4, 200, &mask, 8, 0));
    show("signalfd4 on standard input", syscall(SYS_signalfd4, 0, &mask, 8, 0));
    show("signalfd old call", syscall(SYS_signalfd, -1, &mask, 8) >= 0);
    show("write to a signalfd", write(fd, record, 128));
    show("lseek on a signalfd", lseek(fd, 0, SEEK_SET));
    close(fd);
}

static void showCount(const char *what, int fd)
{
    unsigned char bytes[8];
    /* The 0xee fill makes bytes that the read did not write stand out. A count of one prints as 01
       followed by seven 00. */
    memset(bytes, 0xee, sizeof bytes);
    ssize_t got = read(fd, bytes, sizeof bytes);
    if (got < 0) {
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
        return;
    }
    printf("%s: %zd bytes:", what, got);
    for (int i = 0; i < 8; ++i)
        printf(" %02x", bytes[i]);
    printf("\n");
}

/* Both structures follow the kernel's layout, interval before value, in 16 and 32 bytes. They go
   straight to the raw calls, so the order and width of the fields must not change, whatever width
   the library's own time type has. */
struct OldSetting {
    int32_t intervalSeconds, intervalNanoseconds, valueSeconds, valueNanoseconds;
};
struct Time64Setting {
    int64_t intervalSeconds, intervalNanoseconds, valueSeconds, valueNanoseconds;
};

static void timerDescriptors(void)
{
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    show("timerfd_create", fd >= 0);
    showCount("read of an unarmed timer", fd);
    showReady("timerfd unarmed", fd);

    /* A zero interval makes this a single expiry after 20 ms, and the 60 ms sleep leaves a wide
       margin. The 4-byte read is refused because the count needs 8, and the count of 1 stays for
       the next read, which clears it. */
    struct itimerspec once = {{0, 0}, {0, 20000000}};
    show("timerfd_settime", timerfd_settime(fd, 0, &once, NULL));
    showReady("timerfd before expiry", fd);
    usleep(60000);
    showReady("timerfd after expiry", fd);
    unsigned char small[4];
    show("read of 4 bytes", read(fd, small, sizeof small));
    showCount("read of the count", fd);
    showReady("timerfd read", fd);

    /* Two expirations in 16 bytes split as 4 + 12. */
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* The first expiry is the moment just read from the clock, so it has passed when the timer is
       set; the next follows 10 ms later. After 15 ms of sleep at least two are counted, and a late
       wakeup can only add more. */
    struct itimerspec absolute = {{0, 10000000}, now};
    show("timerfd_settime absolute, already past", timerfd_settime(fd, TFD_TIMER_ABSTIME, &absolute, NULL));
    usleep(15000);
    unsigned char parts[16];
    memset(parts, 0, sizeof parts);
    struct iovec pieces[2] = {{parts, 4}, {parts + 4, 12}};
    ssize_t got = readv(fd, pieces, 2);
    uint64_t count = 0;
    /* The 8-byte count fills the first entry and four bytes of the second, ending at parts[7]. The
       12-byte entry has room left, but a second count must not be written there, so parts[8] stays
       zero. */
    memcpy(&count, parts, 8);
    printf("readv of 4 + 12 bytes: %zd, count at least 2 %d, bytes 8.. untouched %d\n", got,
           count >= 2, parts[8] == 0);
    /* A zero value disarms the timer. Otherwise the 10 ms interval would keep running. */
    struct itimerspec off = {{0, 0}, {0, 0}};
    timerfd_settime(fd, 0, &off, NULL);

    /* The 32-bit form, raw. */
    struct OldSetting wanted = {5, 250000000, 100, 0}, old, now32;
    show("timerfd_settime (325)", syscall(SYS_timerfd_settime, fd, 0, &wanted, NULL));
    show("timerfd_gettime (326)", syscall(SYS_timerfd_gettime, fd, &now32));
    /* The 100 seconds have just started to run down, so the rest is 99 and a fraction, or exactly
       100.0 if no time has visibly passed. The interval must come back unchanged as 5.250000000. */
    printf("interval %d.%09d, value within (99, 100] %d\n", now32.intervalSeconds,
           now32.intervalNanoseconds,
           now32.valueSeconds == 99 || (now32.valueSeconds == 100 && now32.valueNanoseconds == 0));
    struct OldSetting later = {0, 0, 200, 0};
    show("timerfd_settime (325) with the old one", syscall(SYS_timerfd_settime, fd, 0, &later, &old));
    printf("old interval %d.%09d\n", old.intervalSeconds, old.intervalNanoseconds);

    /* The 64-bit form, raw. */
    struct Time64Setting wanted64 = {3, 500, 0x100000000LL, 0}, now64, old64;
    show("timerfd_settime64", syscall(SYS_timerfd_settime64, fd, 0, &wanted64, &old64));
    printf("old value within (199, 200] %d\n", old64.valueSeconds == 199 || old64.valueSeconds == 200);
    show("timerfd_gettime64", syscall(SYS_timerfd_gettime64, fd, &now64));
    printf("interval %lld.%09lld, value above 2^32 - 1 s %d\n", (long long)now64.intervalSeconds,
           (long long)now64.intervalNanoseconds, now64.valueSeconds >= 0xffffffffLL);

    show("timerfd_settime bad flags", syscall(SYS_timerfd_settime, fd, 8, &wanted, NULL));
    struct OldSetting negative = {0, 0, 0, -1};
    show("timerfd_settime bad nanoseconds", syscall(SYS_timerfd_settime, fd, 0, &negative, NULL));
    show("timerfd_settime bad setting", syscall(SYS_timerfd_settime, fd, 0, (void *)16, NULL));
    show("timerfd_settime closed descriptor", syscall(SYS_timerfd_settime, 200, 0, &wanted, NULL));
    /* Both arguments are wrong here, which shows the order of the checks: Linux tests flags and
       times before it looks up the descriptor, so this gives EINVAL where the call above gives
       EBADF. */
    show("timerfd_settime closed descriptor, bad flags", syscall(SYS_timerfd_settime, 200, 8, &wanted, NULL));
    show("timerfd_settime on standard input", syscall(SYS_timerfd_settime, 0, 0, &wanted, NULL));
    /* The old setting is copied out last, so the timer has already been set when this call fails. */
    show("timerfd_settime bad old setting", syscall(SYS_timerfd_settime, fd, 0, &wanted, (void *)16));
    show("timerfd_gettime bad setting", syscall(SYS_timerfd_gettime, fd, (void *)16));
    show("timerfd_gettime on standard input", syscall(SYS_timerfd_gettime, 0, &now32));
    show("timerfd_create bad clock", syscall(SYS_timerfd_create, 99, 0));
    show("timerfd_create bad flags", syscall(SYS_timerfd_create, CLOCK_MONOTONIC, 1));
    show("write to a timerfd", write(fd, parts, 8));
    show("pread of a timerfd", pread(fd, parts, 8, 0));
    close(fd);

    /* A blocking read waits for the expiry. */
    int blocking = timerfd_create(CLOCK_REALTIME, 0);
    struct itimerspec soon = {{0, 0}, {0, 30000000}};
    timerfd_settime(blocking, 0, &soon, NULL);
    showCount("blocking read", blocking);
    close(blocking);
}

static void showBytes(const char *what, const unsigned char *bytes, int count)
{
    printf("%s:", what);
    for (int i = 0; i < count; ++i)
        printf(" %02x", bytes[i]);
    printf("\n");
}

static void counterVectors(void)
{
    /* eventfd takes a 32-bit start value, so the upper half is added by a write. The counter
       becomes 0x0102030405060708, and the two 4-byte entries must read 08 07 06 05 and 04 03 02
       01. */
    int fd = eventfd(0x0102030405060708ULL & 0xffffffffu, EFD_NONBLOCK);
    uint64_t high = 0x0102030400000000ULL;
    write(fd, &high, sizeof high);
    unsigned char a[4], b[4], c[16];
    memset(c, 0xee, sizeof c);
    struct iovec halves[2] = {{a, 4}, {b, 4}};
    show("readv of 4 + 4 bytes", readv(fd, halves, 2));
    showBytes("first entry", a, 4);
    showBytes("second entry", b, 4);
    uint64_t one = 1;
    write(fd, &one, sizeof one);
    /* Five bytes in total are refused and the counter keeps its 1. The next vector offers 16 bytes
       behind an empty entry: the count fills the first 8 and the others keep 0xee. */
    struct iovec tooShort[2] = {{a, 2}, {b, 3}};
    show("readv of 2 + 3 bytes", readv(fd, tooShort, 2));
    struct iovec emptyFirst[3] = {{a, 0}, {c, 3}, {c + 3, 13}};
    show("readv of 0 + 3 + 13 bytes", readv(fd, emptyFirst, 3));
    showBytes("the 16 bytes", c, 16);
    show("readv with nothing counted", readv(fd, halves, 2));
    struct iovec empty[1] = {{a, 0}};
    show("readv of one empty entry", readv(fd, empty, 1));
    show("readv of no entries", readv(fd, empty, 0));

    unsigned char two[8] = {2, 0, 0, 0, 0, 0, 0, 0};
    /* Writing goes entry by entry, so the first 4-byte entry is refused although the total is 8.
       In the 8 + 4 case the first entry adds 2 and the second fails, which leaves a result of 8
       and a counter of 2. */
    struct iovec writeHalves[2] = {{two, 4}, {two + 4, 4}};
    show("writev of 4 + 4 bytes", writev(fd, writeHalves, 2));
    struct iovec writeWhole[2] = {{two, 8}, {two, 4}};
    show("writev of 8 + 4 bytes", writev(fd, writeWhole, 2));
    uint64_t counter = 0;
    show("read", read(fd, &counter, sizeof counter));
    printf("counter %llu\n", (unsigned long long)counter);
    close(fd);
}

static void inotifyVectors(void)
{
    char directory[] = "/tmp/record-reads-XXXXXX";
    mkdtemp(directory);
    /* Non-blocking mode matters for the second readv: once the large entry has taken the only
       event, the small one finds an empty queue and must not wait. */
    int fd = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(fd, directory, IN_CREATE);
    char path[64];
    snprintf(path, sizeof path, "%s/a", directory);
    close(open(path, O_CREAT | O_WRONLY, 0600));
    unsigned char small[8], large[64];
    /* The event takes 32 bytes: a 16-byte header and the name "a" padded to 16. The 8-byte entry
       cannot hold it, so the call fails and the event stays queued for the next readv. */
    struct iovec smallFirst[2] = {{small, 8}, {large, sizeof large}};
    show("inotify readv, first entry too small", readv(fd, smallFirst, 2));
    struct iovec largeFirst[2] = {{large, sizeof large}, {small, 8}};
    long got = readv(fd, largeFirst, 2);
    show("inotify readv, first entry large enough", got);
    const struct inotify_event *event = (const struct inotify_event *)large;
    printf("event mask 0x%x length %u name %s\n", event->mask, event->len, event->name);
    close(fd);
    unlink(path);
    rmdir(directory);
}

static void pipeSizes(void)
{
    int ends[2];
    pipe(ends);
    show("F_GETPIPE_SZ", fcntl(ends[0], F_GETPIPE_SZ));
    /* Linux rounds up to a power of two of pages, so with 4096-byte pages 100000 becomes 131072.
       The size belongs to the pipe, so the other end reports it too. A request of 0 gives one
       page, while -1 is refused. */
    show("F_SETPIPE_SZ 100000", fcntl(ends[0], F_SETPIPE_SZ, 100000));
    show("F_GETPIPE_SZ of the other end", fcntl(ends[1], F_GETPIPE_SZ));
    show("F_SETPIPE_SZ 0", fcntl(ends[1], F_SETPIPE_SZ, 0));
    show("F_GETPIPE_SZ", fcntl(ends[0], F_GETPIPE_SZ));
    show("F_SETPIPE_SZ -1", fcntl(ends[0], F_SETPIPE_SZ, -1));
    int counter = eventfd(0, 0);
    show("F_GETPIPE_SZ of an eventfd", fcntl(counter, F_GETPIPE_SZ));
    show("F_SETPIPE_SZ of an eventfd", fcntl(counter, F_SETPIPE_SZ, 4096));
    show("F_GETPIPE_SZ of a closed descriptor", fcntl(200, F_GETPIPE_SZ));
}

int main(void)
{
    /* Each line is written out before the next call, so the output up to that point survives if a
       signal ends the process. */
    setvbuf(stdout, NULL, _IONBF, 0);
    signalDescriptors();
    timerDescriptors();
    counterVectors();
    inotifyVectors();
    pipeSizes();
    return 0;
}
