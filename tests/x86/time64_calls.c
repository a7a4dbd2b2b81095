/* The i386 time64 calls (403 to 423), which glibc 2.34 and later tries before the 32-bit ones
 * and which alone reach past 2038. Built with 64-bit time: each call straight by its number, in
 * a table of rows with its error cases (bad nanoseconds, bad pointers, bad ids), then what needs
 * the 64-bit record: a file time after 2106 set by utimensat_time64 and read back, a timer set
 * past 2038, clock_nanosleep_time64 cut short by a handler (EINTR and the remainder), waits that
 * time out (futex_time64 relative and absolute, ppoll_time64, pselect6_time64,
 * rt_sigtimedwait_time64, mq_timedreceive_time64), and the glibc calls that use them. Only what
 * is the same on every run is printed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <mqueue.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

/* The kernel's 64-bit records, whatever glibc's time_t is. */
struct ts64 {
    int64_t sec;
    /* Valid from 0 to 999999999; the error rows use the values just outside that range. */
    int64_t nsec;
};
struct its64 {
    /* A zero interval makes the timer fire once instead of repeating. */
    struct ts64 interval;
    struct ts64 value;
};

/* The calls that try to read or write through it are expected to give EFAULT. */
#define BAD ((void *)16)  /* an unmapped address */
#define NS_PER_S 1000000000LL
/* Cut to 32 bits this would become 12345, so a call that loses the high word gives a visibly wrong
   time. */
#define AFTER_2106 0x100003039LL /* 2^32 + 12345 seconds */

/* Reads errno, so nothing that may change it can stand between the tested call and this one. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* Time since an arbitrary start, as one 64-bit count of nanoseconds; only differences between two
   results mean anything. */
static int64_t monotonicNs(void)
{
    struct ts64 now;
    syscall(__NR_clock_gettime64, CLOCK_MONOTONIC, &now);
    return now.sec * NS_PER_S + now.nsec;
}

/* Does nothing, but having a handler keeps SIGALRM from ending the process and makes a sleep
   return EINTR. */
static void onAlarm(int signo)
{
    (void)signo;
}

/* Receives records whose contents the table does not print; only the return value matters there. */
static struct ts64 scratch;
/* One more than the largest valid nanosecond count. */
static struct ts64 badNs = {1, NS_PER_S};
static struct ts64 negativeNs = {0, -1};
static struct ts64 negativeSec = {-1, 0};
static struct ts64 aMillisecond = {0, 1000000};
/* Serves as an absolute time long past, and in the rt_sigtimedwait rows as an empty 8-byte signal
   set. */
static struct ts64 zero = {0, 0};
/* The bad nanoseconds make the kernel refuse the record, so this row cannot move the real clock. */
static struct ts64 settimeBadNs = {AFTER_2106, NS_PER_S};
static struct timex adjust;
/* Must be 0 when a wait expecting 0 starts; otherwise the kernel returns EAGAIN without sleeping. */
static uint32_t futexWord;

/* One direct call: its number, its arguments and what it is meant to show. */
struct Row {
    const char *what;
    long number;
    /* Arguments that a row leaves out are initialised to 0. */
    long a1, a2, a3, a4, a5, a6;
};

/* Pointers and plain numbers share the long argument slots; on i386 both are 32 bits wide. */
#define A(x) ((long)(x))

static void directCalls(void)
{
    /* Rows run in order and share the static records above. futexWord is 0 here, so the wait that
       expects 7 returns EAGAIN at once, while the one that expects 0 sleeps until its 1 ms is
       over. The 8 in the ppoll and rt_sigtimedwait rows is the kernel's signal set size in bytes. */
    const struct Row rows[] = {
        {"clock_gettime64 realtime", __NR_clock_gettime64, CLOCK_REALTIME, A(&scratch)},
        {"clock_gettime64 bad record", __NR_clock_gettime64, CLOCK_MONOTONIC, A(BAD)},
        {"clock_gettime64 bad clock", __NR_clock_gettime64, -100, A(&scratch)},
        {"clock_getres_time64 monotonic", __NR_clock_getres_time64, CLOCK_MONOTONIC, A(&scratch)},
        {"clock_getres_time64 no record", __NR_clock_getres_time64, CLOCK_REALTIME, 0},
        {"clock_getres_time64 bad clock", __NR_clock_getres_time64, -100, A(&scratch)},
        {"clock_settime64 bad nanoseconds", __NR_clock_settime64, CLOCK_REALTIME,
         A(&settimeBadNs)},
        {"clock_settime64 bad record", __NR_clock_settime64, CLOCK_REALTIME, A(BAD)},
        {"clock_settime64 monotonic", __NR_clock_settime64, CLOCK_MONOTONIC, A(&aMillisecond)},
        {"clock_adjtime64 bad record", __NR_clock_adjtime64, CLOCK_REALTIME, A(BAD)},
        {"clock_adjtime bad record", __NR_clock_adjtime, CLOCK_REALTIME, A(BAD)},
        {"clock_nanosleep_time64 1 ms", __NR_clock_nanosleep_time64, CLOCK_MONOTONIC, 0,
         A(&aMillisecond), 0},
        {"clock_nanosleep_time64 past", __NR_clock_nanosleep_time64, CLOCK_MONOTONIC,
         TIMER_ABSTIME, A(&zero), 0},
        {"clock_nanosleep_time64 bad nanoseconds", __NR_clock_nanosleep_time64, CLOCK_MONOTONIC,
         0, A(&badNs), 0},
        {"clock_nanosleep_time64 negative nanoseconds", __NR_clock_nanosleep_time64,
         CLOCK_MONOTONIC, 0, A(&negativeNs), 0},
        {"clock_nanosleep_time64 negative seconds", __NR_clock_nanosleep_time64, CLOCK_MONOTONIC,
         0, A(&negativeSec), 0},
        {"clock_nanosleep_time64 bad record", __NR_clock_nanosleep_time64, CLOCK_MONOTONIC, 0,
         A(BAD), 0},
        {"clock_nanosleep_time64 bad clock", __NR_clock_nanosleep_time64, -100, 0,
         A(&aMillisecond), 0},
        {"timer_gettime64 bad timer", __NR_timer_gettime64, 12345, A(&scratch)},
        {"sched_rr_get_interval_time64 bad record", __NR_sched_rr_get_interval_time64, 0, A(BAD)},
        {"sched_rr_get_interval_time64 bad pid", __NR_sched_rr_get_interval_time64, -1,
         A(&scratch)},
        {"futex_time64 wait other value", __NR_futex_time64, A(&futexWord), FUTEX_WAIT, 7,
         A(&aMillisecond)},
        {"futex_time64 wait 1 ms", __NR_futex_time64, A(&futexWord), FUTEX_WAIT, 0,
         A(&aMillisecond)},
        {"futex_time64 wait bad nanoseconds", __NR_futex_time64, A(&futexWord), FUTEX_WAIT, 0,
         A(&badNs)},
        {"futex_time64 wait bad record", __NR_futex_time64, A(&futexWord), FUTEX_WAIT, 0, A(BAD)},
        {"futex_time64 bitset past", __NR_futex_time64, A(&futexWord), FUTEX_WAIT_BITSET, 0,
         A(&zero), 0, FUTEX_BITSET_MATCH_ANY},
        {"futex_time64 wake", __NR_futex_time64, A(&futexWord), FUTEX_WAKE, 1},
        {"utimensat_time64 bad nanoseconds", __NR_utimensat_time64, AT_FDCWD, A("."),
         A(&badNs), 0},
        {"utimensat_time64 bad record", __NR_utimensat_time64, AT_FDCWD, A("."), A(BAD), 0},
        {"ppoll_time64 bad nanoseconds", __NR_ppoll_time64, 0, 0, A(&badNs), 0, 8},
        {"ppoll_time64 bad record", __NR_ppoll_time64, 0, 0, A(BAD), 0, 8},
        {"ppoll_time64 no records 1 ms", __NR_ppoll_time64, 0, 0, A(&aMillisecond), 0, 8},
        {"pselect6_time64 bad nanoseconds", __NR_pselect6_time64, 0, 0, 0, 0, A(&badNs), 0},
        {"pselect6_time64 bad record", __NR_pselect6_time64, 0, 0, 0, 0, A(BAD), 0},
        {"rt_sigtimedwait_time64 bad nanoseconds", __NR_rt_sigtimedwait_time64, A(&zero), 0,
         A(&badNs), 8},
        {"rt_sigtimedwait_time64 bad record", __NR_rt_sigtimedwait_time64, A(&zero), 0, A(BAD),
         8},
        {"mq_timedreceive_time64 bad descriptor", __NR_mq_timedreceive_time64, 999, A(&scratch),
         16, 0, A(&aMillisecond)},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const struct Row *r = &rows[i];
        errno = 0;
        /* All six slots are passed whatever the call; the kernel reads only those the call takes. */
        show(r->what, syscall(r->number, r->a1, r->a2, r->a3, r->a4, r->a5, r->a6));
    }
}

/* The values the rows read, judged rather than printed: they differ from run to run. */
static void readings(void)
{
    struct ts64 now64;
    struct timespec now;
    /* Taken before the libc reading, so its seconds should not be ahead of it; the comparison
       allows one. */
    syscall(__NR_clock_gettime64, CLOCK_REALTIME, &now64);
    clock_gettime(CLOCK_REALTIME, &now);
    printf("clock_gettime64 agrees with clock_gettime: %d\n",
           now64.sec - (int64_t)now.tv_sec <= 1 && now64.sec >= 1600000000 &&
               now64.nsec >= 0 && now64.nsec < NS_PER_S);
    /* -1 is no valid resolution, so a record left unwritten would show in the output. */
    struct ts64 resolution = {-1, -1};
    syscall(__NR_clock_getres_time64, CLOCK_MONOTONIC, &resolution);
    printf("monotonic resolution %lld.%09lld\n", (long long)resolution.sec,
           (long long)resolution.nsec);
    struct ts64 slice = {-1, -1};
    /* Pid 0 stands for the calling thread. */
    show("sched_rr_get_interval_time64",
         syscall(__NR_sched_rr_get_interval_time64, 0, &slice));
    printf("slice in range: %d\n", slice.sec >= 0 && slice.nsec >= 0 && slice.nsec < NS_PER_S);
    /* The 32-bit and the 64-bit timex give the host's same state. */
    memset(&adjust, 0, sizeof adjust);
    /* The cleared record has modes 0, which only reads the clock state: it needs no privilege and
       changes nothing. */
    long state64 = syscall(__NR_clock_adjtime64, CLOCK_REALTIME, &adjust);
    /* Saved now because the same record is reused for adjtimex. */
    long tick64 = adjust.tick;
    int64_t seconds64 = adjust.time.tv_sec;
    /* Cleared again so that modes is 0 and the tick compared below comes from the second call. */
    memset(&adjust, 0, sizeof adjust);
    long state = adjtimex(&adjust);
    printf("clock_adjtime64 %ld adjtimex %ld, tick %ld %ld, time near %d\n", state64, state,
           tick64, (long)adjust.tick, seconds64 - (int64_t)now.tv_sec <= 2);
    show("clock_adjtime64 bad clock", syscall(__NR_clock_adjtime64, -100, &adjust));
}

static void fileTimesAfter2106(void)
{
    char name[64];
    /* The pid keeps runs in the same directory from using each other's file. */
    snprintf(name, sizeof name, "time64-%d", (int)getpid());
    int fd = open(name, O_CREAT | O_WRONLY | O_TRUNC, 0600);
    /* The two entries differ in both seconds and nanoseconds, so swapped or shortened times would
       show: atime should read 4294979641.000000500 and mtime 4294979642.000000700. */
    struct ts64 times[2] = {{AFTER_2106, 500}, {AFTER_2106 + 1, 700}};
    show("utimensat_time64 after 2106", syscall(__NR_utimensat_time64, AT_FDCWD, name, times, 0));
    struct stat st;
    show("stat", stat(name, &st));
    printf("atime %lld.%09ld mtime %lld.%09ld\n", (long long)st.st_atim.tv_sec,
           st.st_atim.tv_nsec, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    /* UTIME_OMIT leaves the access time as set above and ignores its seconds; only the
       modification time changes, to 5.000000006. */
    struct ts64 omit[2] = {{0, UTIME_OMIT}, {5, 6}};
    /* With a null path the call applies to the file behind the descriptor. */
    show("utimensat_time64 on the descriptor",
         syscall(__NR_utimensat_time64, fd, NULL, omit, 0));
    show("fstat", fstat(fd, &st));
    printf("atime %lld.%09ld mtime %lld.%09ld\n", (long long)st.st_atim.tv_sec,
           st.st_atim.tv_nsec, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    /* glibc's own call with 64-bit time. */
    struct timespec glibcTimes[2] = {{AFTER_2106 + 2, 9}, {AFTER_2106 + 3, 10}};
    /* New values again, so the stat that follows cannot be satisfied by times left from the raw
       calls. */
    show("utimensat", utimensat(AT_FDCWD, name, glibcTimes, 0));
    show("stat", stat(name, &st));
    printf("atime %lld.%09ld mtime %lld.%09ld\n", (long long)st.st_atim.tv_sec,
           st.st_atim.tv_nsec, (long long)st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    close(fd);
    unlink(name);
}

static void timerPast2038(void)
{
    timer_t timer;
    struct sigevent event;
    memset(&event, 0, sizeof event);
    /* Expiry delivers nothing; the timer exists only to be set and read. */
    event.sigev_notify = SIGEV_NONE;
    show("timer_create", timer_create(CLOCK_MONOTONIC, &event, &timer));
    /* Flags 0 below make this relative: 4294979641 seconds from now. */
    struct its64 setting = {{0, 0}, {AFTER_2106, 0}};
    /* The timer has not been armed yet, so the call should replace these marks with zeros. */
    struct its64 old = {{-1, -1}, {-1, -1}};
    show("timer_settime64 past 2106", syscall(__NR_timer_settime64, timer, 0, &setting, &old));
    printf("old %lld %lld\n", (long long)old.value.sec, (long long)old.value.nsec);
    struct its64 now = {{-1, -1}, {-1, -1}};
    show("timer_gettime64", syscall(__NR_timer_gettime64, timer, &now));
    /* The time left has shrunk slightly since arming. It must not exceed the value set, and the
       12345 seconds above 2^32 leave ample room for the delay. */
    printf("interval %lld.%09lld, value past 2^32 s: %d\n", (long long)now.interval.sec,
           (long long)now.interval.nsec,
           now.value.sec > 0xFFFFFFFFLL && now.value.sec <= AFTER_2106);
    struct its64 bad = {{0, 0}, {1, NS_PER_S}};
    show("timer_settime64 bad nanoseconds", syscall(__NR_timer_settime64, timer, 0, &bad, NULL));
    show("timer_settime64 bad record", syscall(__NR_timer_settime64, timer, 0, BAD, NULL));
    /* The new setting is valid, so only the pointer for the old one can cause the failure. */
    show("timer_settime64 bad old record", syscall(__NR_timer_settime64, timer, 0, &setting, BAD));
    show("timer_gettime64 bad record", syscall(__NR_timer_gettime64, timer, BAD));
    /* glibc's timer_settime with 64-bit time: past 2038 without EOVERFLOW. */
    struct itimerspec glibcSetting = {{0, 0}, {AFTER_2106, 0}};
    show("timer_settime", timer_settime(timer, 0, &glibcSetting, NULL));
    struct itimerspec glibcNow;
    show("timer_gettime", timer_gettime(timer, &glibcNow));
    printf("value past 2^32 s: %d\n", (long long)glibcNow.it_value.tv_sec > 0xFFFFFFFFLL);
    /* Deletes the timer while it is still armed. */
    show("timer_delete", timer_delete(timer));
}

static void interruptedSleep(void)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    /* Fires once after 100 ms and does not repeat, so it has to be armed again before each of the
       later sleeps. */
    struct itimerval alarmIn = {{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &alarmIn, NULL);
    /* The signal arrives after about 0.1 s of the 3, which leaves roughly 2.9 s. */
    struct ts64 request = {3, 0};
    struct ts64 left = {-1, -1};
    /* Kept in a variable, but show still follows directly so that errno belongs to this call. */
    long result = syscall(__NR_clock_nanosleep_time64, CLOCK_MONOTONIC, 0, &request, &left);
    show("clock_nanosleep_time64 cut short", result);
    /* If the remainder were not written, the -1 marks would give a negative sum and fail the range
       test. */
    int64_t leftNs = left.sec * NS_PER_S + left.nsec;
    printf("remainder between 2 and 3 s: %d\n", leftNs > 2 * NS_PER_S && leftNs < 3 * NS_PER_S);
    /* An absolute sleep leaves the record alone. */
    setitimer(ITIMER_REAL, &alarmIn, NULL);
    struct ts64 until;
    syscall(__NR_clock_gettime64, CLOCK_MONOTONIC, &until);
    /* An absolute deadline 3 s ahead, again far beyond the 100 ms alarm. */
    until.sec += 3;
    /* Must still read -1 -1 afterwards: with a fixed deadline the caller can simply sleep again
       with the same request. */
    struct ts64 untouched = {-1, -1};
    result = syscall(__NR_clock_nanosleep_time64, CLOCK_MONOTONIC, TIMER_ABSTIME, &until,
                     &untouched);
    show("clock_nanosleep_time64 absolute cut short", result);
    printf("record %lld %lld\n", (long long)untouched.sec, (long long)untouched.nsec);
    /* glibc's nanosleep with 64-bit time. */
    setitimer(ITIMER_REAL, &alarmIn, NULL);
    struct timespec glibcRequest = {3, 0};
    struct timespec glibcLeft = {-1, -1};
    /* libc's wrapper has to report the same interruption, with a remainder of 2 whole seconds and
       a fraction. */
    show("nanosleep cut short", nanosleep(&glibcRequest, &glibcLeft));
    printf("remainder between 2 and 3 s: %d\n",
           glibcLeft.tv_sec == 2 && glibcLeft.tv_nsec >= 0 && glibcLeft.tv_nsec < NS_PER_S);
}

static void futexTimeouts(void)
{
    /* The waits below expect 0 in the word and nobody wakes them, so they can end only by their
       time-out. */
    futexWord = 0;
    int64_t start = monotonicNs();
    struct ts64 wait = {0, 50000000};
    show("futex_time64 wait 50 ms", syscall(__NR_futex_time64, &futexWord, FUTEX_WAIT_PRIVATE, 0,
                                            &wait, NULL, 0));
    /* The bound is 10 ms under the requested 50, leaving slack for the clock readings around the
       call. */
    printf("waited at least 40 ms: %d\n", monotonicNs() - start >= 40000000);
    /* FUTEX_WAIT_BITSET's time is absolute, on the monotonic clock by default. */
    struct ts64 deadline;
    syscall(__NR_clock_gettime64, CLOCK_MONOTONIC, &deadline);
    deadline.nsec += 50000000;
    /* Carries into the seconds: 970000000 + 50000000 = 1020000000 becomes one more second and
       20000000. Without this the record would be refused as invalid. */
    if (deadline.nsec >= NS_PER_S) {
        deadline.nsec -= NS_PER_S;
        deadline.sec += 1;
    }
    /* Measured afresh, after the deadline was built; the 10 ms of slack covers the small gap
       between the two readings. */
    start = monotonicNs();
    show("futex_time64 bitset until 50 ms from now",
         syscall(__NR_futex_time64, &futexWord, FUTEX_WAIT_BITSET_PRIVATE, 0, &deadline, NULL,
                 FUTEX_BITSET_MATCH_ANY));
    printf("waited at least 40 ms: %d\n", monotonicNs() - start >= 40000000);
    /* 1000 seconds after the epoch, long past on the real-time clock, so a wait until then times
       out at once. */
    struct ts64 realtimePast = {1000, 0};
    show("futex_time64 bitset realtime past",
         syscall(__NR_futex_time64, &futexWord, FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME, 0,
                 &realtimePast, NULL, FUTEX_BITSET_MATCH_ANY));
    /* FUTEX_LOCK_PI: a free word is taken; its owner asking again deadlocks. */
    futexWord = 0;
    /* Succeeds despite the past deadline, because a free word is taken without waiting. */
    show("futex_time64 lock_pi free", syscall(__NR_futex_time64, &futexWord, FUTEX_LOCK_PI, 0,
                                              &realtimePast, NULL, 0));
    /* The kernel stores the owner's thread id in the word, so the lock calls below see this thread
       as owner. */
    printf("owner is this thread: %d\n", futexWord == (uint32_t)gettid());
    show("futex_time64 lock_pi again", syscall(__NR_futex_time64, &futexWord, FUTEX_LOCK_PI, 0,
                                               &realtimePast, NULL, 0));
    /* The time record is copied in before the word is examined, so this gives EFAULT rather than
       the deadlock error. */
    show("futex_time64 lock_pi bad record", syscall(__NR_futex_time64, &futexWord, FUTEX_LOCK_PI,
                                                    0, BAD, NULL, 0));
    /* There are no waiters, so unlocking puts the word back to 0. */
    show("futex_time64 unlock_pi", syscall(__NR_futex_time64, &futexWord, FUTEX_UNLOCK_PI, 0,
                                           NULL, NULL, 0));
    printf("word %u\n", futexWord);
    /* glibc's semaphore with a deadline in the past: through futex_time64. */
    sem_t semaphore;
    /* A count of 0 forces the timed wait to look at its deadline. */
    sem_init(&semaphore, 0, 0);
    struct timespec past = {1000, 0};
    show("sem_timedwait past", sem_timedwait(&semaphore, &past));
    sem_destroy(&semaphore);
}

static void waits(void)
{
    /* The pipe's state drives this function: empty for the first wait, holding one byte for the
       middle ones, then drained for the last. The calls without a time-out would hang if they ran
       while it was empty. */
    int pipeEnds[2];
    pipe(pipeEnds);
    struct pollfd record = {pipeEnds[0], POLLIN, 0};
    struct ts64 timeout = {0, 20000000};
    show("ppoll_time64 nothing to read", syscall(__NR_ppoll_time64, &record, 1, &timeout, NULL, 8));
    /* The raw call writes the unused time back into its record, so after a full wait this is zero. */
    printf("time left %lld.%09lld\n", (long long)timeout.sec, (long long)timeout.nsec);
    write(pipeEnds[1], "x", 1);
    /* Set again because the previous call used the record up. */
    timeout.sec = 5;
    timeout.nsec = 0;
    show("ppoll_time64 readable", syscall(__NR_ppoll_time64, &record, 1, &timeout, NULL, 8));
    /* The byte is already there, so nearly all of the 5 s remain: either 4 and a fraction, or
       exactly 5 if no time was counted. */
    printf("revents %#x, time left above 4 s: %d\n", record.revents,
           timeout.sec == 4 || (timeout.sec == 5 && timeout.nsec == 0));
    /* Cleared so that the next output shows what the next call wrote. */
    record.revents = 0;
    /* Returns at once only because the byte has not been read yet. */
    show("ppoll_time64 without time-out", syscall(__NR_ppoll_time64, &record, 1, NULL, NULL, 8));
    printf("revents %#x\n", record.revents);

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(pipeEnds[0], &readable);
    timeout.sec = 5;
    timeout.nsec = 0;
    /* The first argument is the highest descriptor plus one; the null last argument leaves the
       signal mask alone. */
    show("pselect6_time64 readable", syscall(__NR_pselect6_time64, pipeEnds[0] + 1, &readable,
                                             NULL, NULL, &timeout, NULL));
    printf("set %d, time left above 4 s: %d\n", FD_ISSET(pipeEnds[0], &readable),
           timeout.sec == 4 || (timeout.sec == 5 && timeout.nsec == 0));
    /* The call overwrites the set with the ready descriptors, so it is built anew before the next
       one. */
    FD_ZERO(&readable);
    FD_SET(pipeEnds[0], &readable);
    show("pselect6_time64 without time-out",
         syscall(__NR_pselect6_time64, pipeEnds[0] + 1, &readable, NULL, NULL, NULL, NULL));
    char byte;
    /* Takes the only byte, so the following waits find nothing and time out. */
    read(pipeEnds[0], &byte, 1);
    FD_ZERO(&readable);
    FD_SET(pipeEnds[0], &readable);
    timeout.sec = 0;
    timeout.nsec = 20000000;
    show("pselect6_time64 nothing to read", syscall(__NR_pselect6_time64, pipeEnds[0] + 1,
                                                    &readable, NULL, NULL, &timeout, NULL));
    /* On a time-out the descriptor's bit is cleared and no time is left. */
    printf("set %d, time left %lld.%09lld\n", FD_ISSET(pipeEnds[0], &readable),
           (long long)timeout.sec, (long long)timeout.nsec);
    /* glibc's ppoll and pselect with 64-bit time. */
    struct timespec glibcTimeout = {0, 1000000};
    record.revents = 0;
    show("ppoll", ppoll(&record, 1, &glibcTimeout, NULL));
    /* The raw call above left the set empty, so this only waits out its 1 ms. libc's ppoll does
       not write to its time-out, which is why the record can be used again. */
    show("pselect", pselect(pipeEnds[0] + 1, &readable, NULL, NULL, &glibcTimeout, NULL));
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

static void signalWaits(void)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    /* Blocking comes first: unblocked, the raised SIGUSR1 would end the process instead of staying
       pending. */
    sigprocmask(SIG_BLOCK, &set, NULL);
    /* The kernel's set has signal n in bit n - 1; SIGUSR1 is 10 on x86, so the mask is 0x200, and
       its size is passed as 8 bytes. */
    uint64_t mask = 1ull << (SIGUSR1 - 1);
    struct ts64 timeout = {0, 1000000};
    show("rt_sigtimedwait_time64 nothing pending",
         syscall(__NR_rt_sigtimedwait_time64, &mask, NULL, &timeout, 8));
    /* Stays pending for this thread until the next wait takes it. */
    raise(SIGUSR1);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    show("rt_sigtimedwait_time64 pending",
         syscall(__NR_rt_sigtimedwait_time64, &mask, &info, &timeout, 8));
    /* raise sends the signal through tgkill, so the code is SI_TKILL, -6. */
    printf("signal %d code %d\n", info.si_signo, info.si_code);
    struct timespec glibcTimeout = {0, 1000000};
    /* The earlier wait consumed the signal, so this one runs out with EAGAIN. */
    show("sigtimedwait", sigtimedwait(&set, NULL, &glibcTimeout));
}

static void messageQueues(void)
{
    char name[32];
    /* The pid makes the name differ between runs, and O_EXCL refuses a queue that already exists. */
    snprintf(name, sizeof name, "/t64-%d", (int)getpid());
    struct mq_attr attr = {0};
    /* Room for a single message, so a second send finds the queue full. */
    attr.mq_maxmsg = 1;
    /* A receive buffer must hold at least this many bytes; text is exactly that size. */
    attr.mq_msgsize = 16;
    mqd_t q = mq_open(name, O_CREAT | O_EXCL | O_RDWR, 0600, &attr);
    show("mq_open", q == (mqd_t)-1 ? -1 : 0);
    char text[16];
    /* A deadline already past matters only when the call would have to wait. An empty receive and
       a full send give ETIMEDOUT at once, while a call that can proceed succeeds. */
    struct ts64 past = {1000, 0};
    show("mq_timedreceive_time64 empty", syscall(__NR_mq_timedreceive_time64, q, text,
                                                 sizeof text, NULL, &past));
    show("mq_timedreceive_time64 bad nanoseconds",
         syscall(__NR_mq_timedreceive_time64, q, text, sizeof text, NULL, &badNs));
    show("mq_timedreceive_time64 bad record",
         syscall(__NR_mq_timedreceive_time64, q, text, sizeof text, NULL, BAD));
    /* The queue is empty, so the message goes in despite the old deadline, with priority 3. */
    show("mq_timedsend_time64", syscall(__NR_mq_timedsend_time64, q, "hello", 5, 3, &past));
    show("mq_timedsend_time64 full", syscall(__NR_mq_timedsend_time64, q, "again", 5, 3, &past));
    /* Still full from the first send, so the time record has to be looked at and its nanoseconds
       are refused. */
    show("mq_timedsend_time64 bad nanoseconds",
         syscall(__NR_mq_timedsend_time64, q, "again", 5, 3, &badNs));
    unsigned priority = 0;
    /* Only 5 bytes arrive, without a terminator; the cleared buffer makes them printable as a
       string. */
    memset(text, 0, sizeof text);
    show("mq_timedreceive_time64", syscall(__NR_mq_timedreceive_time64, q, text, sizeof text,
                                           &priority, &past));
    printf("%s %u\n", text, priority);
    struct timespec glibcPast = {1000, 0};
    /* The receive above emptied the queue, so libc's version must time out as well. */
    show("mq_timedreceive", mq_timedreceive(q, text, sizeof text, NULL, &glibcPast));
    mq_close(q);
    /* Closing alone would leave the named queue in the system after the program ends. */
    mq_unlink(name);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Prints 8 when built with 64-bit time, which the libc comparisons in the functions below
       depend on. */
    printf("time_t bytes %zu\n", sizeof(time_t));
    directCalls();
    readings();
    fileTimesAfter2106();
    timerPast2038();
    interruptedSleep();
    futexTimeouts();
    waits();
    signalWaits();
    messageQueues();
    return 0;
}
