/* Calls that glibc 2.36 makes with no older form to fall back on: eventfd counters (their
 * byte order, flags, refused sizes, and the descriptor after dup, fork, exec and in poll, select
 * and epoll), memory files (mapping, size, seals, the descriptor's link, refused names),
 * preadv and pwritev (64-bit offsets, emulated files, refused arguments) and getcpu.
 *
 *   calls_without_fallback                 everything
 *   calls_without_fallback inherited FD    reads the eventfd counter FD (the exec'd image) */
#define _GNU_SOURCE
/* Has to stand before the first include. In a 32-bit build it makes off_t 64 bits wide, which the
   offsets past 4 GiB in vectorsAtOffsets depend on. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

/* Prints the name of errno for a negative result, so the call under test must be the last thing
   that could set errno before this runs. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* Reading takes the whole counter and leaves zero, or takes just 1 from a semaphore one. On a
   blocking descriptor the caller must have put a value in first, or the read waits. */
static void showCounter(const char *what, int fd)
{
    uint64_t value = 0;
    ssize_t got = read(fd, &value, sizeof value);
    if (got < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %zd bytes, 0x%llx\n", what, got, (unsigned long long)value);
}

/* Adds to the counter instead of replacing it. The result of the write is dropped, so a refused
   value shows up only in the next read. */
static void put(int fd, uint64_t value)
{
    write(fd, &value, sizeof value);
}

/* Asks poll, select and epoll the same question with a zero timeout, so none of them waits. Poll's
   count is also the return value, which main uses as the exit status of the exec'd image. */
static int readyForReading(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    int polled = poll(&p, 1, 0);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval none = {0, 0};
    int selected = select(fd + 1, &set, NULL, NULL, &none);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {EPOLLIN, {.fd = fd}};
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &event);
    int waited = epoll_wait(ep, &event, 1, 0);
    close(ep);
    printf("ready: poll %d select %d epoll %d\n", polled, selected, waited);
    return polled;
}

static void counters(const char *self)
{
    int e = eventfd(0x01020304, 0);
    showCounter("initial value", e);
    put(e, 3);
    put(e, 4);
    showCounter("3 + 4", e);
    /* Eight different bytes make a wrong byte order visible: swapped, the value would read
       0x807060504030201. */
    eventfd_write(e, 0x0102030405060708ULL);
    eventfd_t value = 0;
    int done = eventfd_read(e, &value);
    printf("eventfd_read: %d 0x%llx\n", done, (unsigned long long)value);
    uint32_t half = 1;
    show("write 4 bytes", write(e, &half, sizeof half));
    /* Leaves 1 in the counter. The 4-byte read is refused without consuming it, so the 16-byte
       read that follows finds a value and does not block; it returns 8 and fills wide[0] only. */
    put(e, 1);
    show("read 4 bytes", read(e, &half, sizeof half));
    uint64_t wide[2] = {0, 0};
    show("read 16 bytes", read(e, wide, sizeof wide));
    printf("  0x%llx 0x%llx\n", (unsigned long long)wide[0], (unsigned long long)wide[1]);
    /* All ones is the one 64-bit value an eventfd refuses with EINVAL; the largest that a counter
       can hold is one less. */
    uint64_t all = ~0ULL;
    show("write all ones", write(e, &all, sizeof all));
    show("unknown flag", eventfd(0, 4));
    printf("cloexec: %d\n", fcntl(e, F_GETFD));
    close(e);

    /* The older system call takes the initial value alone and has no flags argument. */
    int old = syscall(SYS_eventfd, 9);
    showCounter("old eventfd", old);
    close(old);

    int n = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    printf("flags: cloexec %d nonblock %d\n", fcntl(n, F_GETFD),
           (fcntl(n, F_GETFL) & O_NONBLOCK) != 0);
    showCounter("empty", n);
    readyForReading(n);
    /* Fills the counter to its maximum. Adding 1 more then fails with EAGAIN because the
       descriptor is nonblocking; a blocking one would wait here. The read afterwards shows that
       the maximum is still there. */
    put(n, 0xfffffffffffffffeULL);
    readyForReading(n);
    uint64_t one = 1;
    show("overflowing write", write(n, &one, sizeof one));
    showCounter("full", n);
    close(n);

    /* Starting from 2, the first two reads give 1 each and the third finds zero and fails with
       EAGAIN. */
    int s = eventfd(2, EFD_SEMAPHORE | EFD_NONBLOCK);
    showCounter("semaphore", s);
    showCounter("semaphore", s);
    showCounter("semaphore", s);
    close(s);

    int c = eventfd(0, 0);
    int d = dup(c);
    put(c, 2);
    showCounter("through dup", d);
    struct iovec v = {&value, sizeof value};
    /* The iovec points at this same variable, so it is cleared between writev and readv: the 0x55
       printed afterwards can only have come from the counter. */
    value = 0x55;
    show("writev", writev(d, &v, 1));
    value = 0;
    show("readv", readv(c, &v, 1));
    printf("  0x%llx\n", (unsigned long long)value);
    /* The counter is zero and the descriptor blocking by now, so a pread or preadv treated as a
       plain read would hang instead of reporting its error. */
    show("pread", pread(c, &value, sizeof value, 0));
    show("preadv", preadv(c, &v, 1, 0));
    pid_t child = fork();
    if (child == 0) {
        put(c, 6);
        _exit(0);
    }
    waitpid(child, NULL, 0);
    showCounter("from a child", c);
    /* Leaves a nonzero value for the exec'd image to read. The descriptor was made without
       EFD_CLOEXEC, so it survives the exec, and its number travels as decimal text in the second
       argument. */
    put(c, 11);
    child = fork();
    if (child == 0) {
        char number[16];
        snprintf(number, sizeof number, "%d", c);
        execl(self, self, "inherited", number, (char *)NULL);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    /* The image exits with poll's count, so 1 means that its counter was readable again; 127 means
       that the exec failed. */
    printf("exec'd image: %d\n", WEXITSTATUS(status));
    close(c);
    close(d);
}

static void memoryFiles(void)
{
    int m = memfd_create("heliart test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    printf("memfd: %s, cloexec %d\n", m >= 0 ? "made" : strerrorname_np(errno),
           fcntl(m, F_GETFD));
    show("write", write(m, "memory file", 11));
    /* Grows the file from 11 bytes to two pages of 4096; the new part reads as zeros. */
    show("ftruncate", ftruncate(m, 8192));
    struct stat st;
    fstat(m, &st);
    printf("size %lld, regular %d\n", (long long)st.st_size, S_ISREG(st.st_mode));
    char *p = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, m, 0);
    printf("mapped: %.11s\n", p == MAP_FAILED ? "failed" : p);
    /* A store to the second page through the shared mapping must be seen by pread on the
       descriptor. */
    p[4096] = 'x';
    char back = 0;
    show("pread", pread(m, &back, 1, 4096));
    printf("  %c\n", back);
    munmap(p, 8192);
    char link[64], name[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", m);
    ssize_t length = readlink(link, name, sizeof name - 1);
    /* readlink adds no terminator, which is why one byte of the buffer was held back; a failed
       call gives an empty string. */
    name[length > 0 ? length : 0] = '\0';
    printf("link: %s\n", name);
    show("add seals", fcntl(m, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW));
    /* Gives 6, F_SEAL_SHRINK (2) plus F_SEAL_GROW (4). Cutting the file from 8192 to 100 bytes
       then fails with EPERM. */
    show("get seals", fcntl(m, F_GET_SEALS));
    show("shrink sealed", ftruncate(m, 100));
    close(m);

    /* Without MFD_ALLOW_SEALING the file starts with F_SEAL_SEAL set, so its seals read as 1 and
       no other can be added. */
    int plain = memfd_create("plain", 0);
    show("seals of a plain one", fcntl(plain, F_GET_SEALS));
    show("add seal to a plain one", fcntl(plain, F_ADD_SEALS, F_SEAL_WRITE));
    printf("cloexec %d\n", fcntl(plain, F_GETFD));
    close(plain);

    /* The kernel puts "memfd:" in front of the name and keeps the total within 255 bytes, so 249
       is the longest accepted and 250 is refused. The terminator is moved by one byte between the
       two calls. */
    memset(name, 'n', sizeof name);
    name[249] = '\0';
    int longest = memfd_create(name, 0);
    printf("249 bytes: %s\n", longest >= 0 ? "made" : strerrorname_np(errno));
    close(longest);
    name[249] = 'n';
    name[250] = '\0';
    show("250 bytes", memfd_create(name, 0));
    show("null name", memfd_create(NULL, 0));
    show("unknown flag", memfd_create("x", 0x100));
    long page = sysconf(_SC_PAGESIZE);
    /* Maps two pages and drops the second, so that the four letters at the end of the first have
       no terminator before the hole. Reading the name must end in EFAULT. */
    char *area = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(area + page, page);
    memset(area + page - 4, 'z', 4);
    show("name into an unmapped page", memfd_create(area + page - 4, 0));
    munmap(area, page);
}

static void vectorsAtOffsets(void)
{
    int f = open("vectors_file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    char a[4] = "abcd", b[6] = "efghij";
    struct iovec out[2] = {{a, sizeof a}, {b, sizeof b}};
    /* Ten bytes land at offsets 3 to 12, behind three zero bytes; the descriptor's own offset
       stays 0. */
    show("pwritev", pwritev(f, out, 2, 3));
    show("offset unchanged", lseek(f, 0, SEEK_CUR));
    /* The offset is 0x140000001. If its high half were lost, the data would go to 0x40000001 and
       the read above 4 GiB below would not find it. The file stays sparse. */
    show("pwritev above 4 GiB", pwritev(f, out, 2, (5LL << 30) + 1));
    char x[3] = {0}, y[8] = {0};
    struct iovec in[2] = {{x, sizeof x}, {y, sizeof y}};
    /* Starts one byte before the data, so x gets a zero byte, 'a' and 'b', and y gets "cdefghij".
       The leading zero makes %.3s print nothing, hence the x + 1 in the next print. */
    show("preadv", preadv(f, in, 2, 2));
    printf("  [%.3s] [%.8s]\n", x, y);
    memset(y, 0, sizeof y);
    show("preadv above 4 GiB", preadv(f, in, 2, (5LL << 30)));
    printf("  [%.2s] [%.8s]\n", x + 1, y);
    show("preadv at the end", preadv(f, in, 2, (6LL << 30)));
    show("negative offset", preadv(f, in, 2, -1));
    /* The raw call passes the count and the two offset words as they are. 1025 is one above the
       kernel's limit of 1024 entries and is refused before the array, which has only two, is read. */
    show("negative count", syscall(SYS_preadv, f, in, -1, 0, 0));
    show("too many", syscall(SYS_preadv, f, in, 1025, 0, 0));
    show("no entries", preadv(f, in, 0, 0));
    show("array unmapped", syscall(SYS_preadv, f, 8, 1, 0, 0));
    struct iovec bad = {(void *)8, 4};
    show("buffer unmapped", preadv(f, &bad, 1, 0));
    show("write buffer unmapped", pwritev(f, &bad, 1, 0));
    show("closed", preadv(1000, in, 2, 0));
    close(f);
    f = open("vectors_file", O_RDONLY);
    show("pwritev read-only", pwritev(f, out, 2, 0));
    close(f);
    unlink("vectors_file");
    int ends[2];
    pipe(ends);
    show("pipe", pwritev(ends[1], out, 2, 0));
    close(ends[0]);
    close(ends[1]);

    /* An emulated /proc entry gives through preadv what pread gives. */
    int c = open("/proc/self/cmdline", O_RDONLY);
    /* The two parts add up to the 64 bytes of the whole, and all are zeroed, so the comparison
       also holds for the tail behind a short read. */
    char whole[64] = {0}, first[5] = {0}, rest[59] = {0};
    ssize_t direct = pread(c, whole, sizeof whole, 2);
    struct iovec parts[2] = {{first, sizeof first}, {rest, sizeof rest}};
    ssize_t vector = preadv(c, parts, 2, 2);
    printf("cmdline: same length %d, same bytes %d, offset %ld\n", direct == vector,
           memcmp(whole, first, 5) == 0 && memcmp(whole + 5, rest, sizeof rest) == 0,
           (long)lseek(c, 0, SEEK_CUR));
    close(c);
}

static void processor(void)
{
    /* The start values stand for "not written". The processor is checked against the affinity
       mask, not against a number, as the process may move between calls but only within the mask. */
    unsigned cpu = ~0u, node = ~0u;
    show("getcpu", getcpu(&cpu, &node));
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    printf("  in the affinity mask %d, node set %d\n", CPU_ISSET(cpu, &allowed), node != ~0u);
    show("cpu only", getcpu(&cpu, NULL));
    show("node only", getcpu(NULL, &node));
    show("neither", getcpu(NULL, NULL));
    show("cpu unmapped", syscall(SYS_getcpu, 8, &node, 0));
    show("node unmapped", syscall(SYS_getcpu, &cpu, 8, 0));
    printf("sched_getcpu in the mask %d\n", CPU_ISSET(sched_getcpu(), &allowed));
}

int main(int argc, char **argv)
{
    /* Without buffering, no pending output is copied into forked children or lost at exec. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 3 && strcmp(argv[1], "inherited") == 0) {
        /* The counter's value is not shown: qemu-ppc64, which runs the translator on the test
         * machine, converts an eventfd's counter only for descriptors it made itself, so after
         * an exec the emulated host hands over its own byte order. */
        int fd = atoi(argv[2]);
        uint64_t value = 0;
        printf("inherited: %zd bytes, value set %d\n", read(fd, &value, sizeof value), value != 0);
        /* The read above emptied the counter; this makes it readable again for the three checks. */
        put(fd, 1);
        return readyForReading(fd);
    }
    counters(argv[0]);
    memoryFiles();
    vectorsAtOffsets();
    processor();
    return 0;
}
