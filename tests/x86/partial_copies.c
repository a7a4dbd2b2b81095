/* Calls that move bytes, handed a buffer that runs into an unmapped page: Linux moves what fits
 * before the page and answers that count (EFAULT only when nothing moved), for files, the
 * emulated /proc files, directory listings, vectors and getrandom; /dev/null takes the whole
 * count without looking. An event counter and a timer's expiry count are taken before they are
 * copied: eventfd then answers EFAULT, timerfd the bytes that fit; a count too small for the
 * value is EINVAL before the buffer is looked at. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

/* Places one writable page directly before an unmapped one and aims system calls at the boundary,
   so that tail - n leaves exactly n usable bytes. main has to set this pointer before files,
   directories and emulated run. They print each outcome through show, and often follow it with
   position or a second read to tell whether the call consumed anything. What they create lies in
   the current directory and is removed again. */
static char *tail; /* the first byte of the unmapped page */

/* Takes the result of a call that has just been made: errno is read here, so nothing that may
   change it can come between the call and this function. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%-30s -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%-30s %ld\n", what, result);
}

static long position(int fd)
{
    return lseek(fd, 0, SEEK_CUR);
}

static void files(void)
{
    int fd = open("partial-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    char block[5000];
    memset(block, 'a', sizeof block);
    write(fd, block, sizeof block);
    lseek(fd, 0, SEEK_SET);
    show("read", syscall(SYS_read, fd, tail - 100, 4096));
    show("  position", position(fd));
    /* The 64-bit offset travels as two 32-bit arguments on i386, hence the two zeros. A positioned
       read must leave the file position at 100, where the read before it stopped. */
    show("pread", syscall(SYS_pread64, fd, tail - 50, 4096, 0, 0));
    show("  position", position(fd));
    /* The first entry fits whole and the second for 60 of its 200 bytes, so 160 bytes move and the
       position goes from 100 to 260. The third entry is mapped but lies behind the fault, so it
       must not be filled. */
    struct iovec vector[3] = {{tail - 200, 100}, {tail - 60, 200}, {block, 10}};
    show("readv", syscall(SYS_readv, fd, vector, 3));
    show("  position", position(fd));
    show("preadv", syscall(SYS_preadv, fd, vector, 3, 0, 0));
    show("readv first entry unmapped", syscall(SYS_readv, fd, &(struct iovec){tail, 10}, 1));
    lseek(fd, 0, SEEK_SET);
    memset(tail - 300, 'b', 300);
    show("write", syscall(SYS_write, fd, tail - 30, 4096));
    show("  position", position(fd));
    show("pwrite", syscall(SYS_pwrite64, fd, tail - 20, 4096, 0, 0));
    /* The same vector now serves as the source: 30 bytes written before plus 160 put the position
       at 190, and pwritev must leave it there. */
    show("writev", syscall(SYS_writev, fd, vector, 3));
    show("  position", position(fd));
    show("pwritev", syscall(SYS_pwritev, fd, vector, 3, 0, 0));
    show("  position", position(fd));
    show("writev first entry unmapped", syscall(SYS_writev, fd, &(struct iovec){tail, 10}, 1));
    close(fd);
    unlink("partial-file");
}

/* Counts records until the end of the directory, starting from the descriptor's current position.
   Any failure gives -1, even after records have been counted. */
static int names(int fd, long number, char *buffer, unsigned size)
{
    int seen = 0;
    for (;;) {
        long got = syscall(number, fd, buffer, size);
        if (got <= 0)
            return got < 0 ? -1 : seen;
        for (long at = 0; at < got;) {
            /* The record length sits behind the inode number and offset. In the older i386 layout
               these take 4 bytes each, which puts it at byte 8. */
            unsigned short length = number == SYS_getdents64
                                        ? ((struct dirent64 *)(buffer + at))->d_reclen
                                        : *(unsigned short *)(buffer + at + 8);
            at += length;
            ++seen;
        }
    }
}

static void directories(void)
{
    mkdir("partial-dir", 0700);
    char name[64];
    for (int i = 0; i < 20; ++i) {
        snprintf(name, sizeof name, "partial-dir/entry-%02d", i);
        close(open(name, O_CREAT | O_WRONLY, 0600));
    }
    static char whole[4096];
    const long numbers[2] = {SYS_getdents64, SYS_getdents};
    for (int n = 0; n < 2; ++n) {
        const char *call = n == 0 ? "getdents64" : "getdents";
        int fd = open("partial-dir", O_RDONLY | O_DIRECTORY);
        long first = syscall(numbers[n], fd, tail - 100, 4096);
        /* Which names come first, and so how many bytes their records fill, depends on the file
           system; only the range is printed to keep the output stable. */
        printf("%-30s %s\n", call, first > 0 && first <= 100 ? "some records" : "wrong");
        int rest = names(fd, numbers[n], whole, sizeof whole);
        /* The directory has been read to its end, so this must find no more records. */
        int all = first > 0 ? names(fd, numbers[n], tail - 100, 100) : 0;
        lseek(fd, 0, SEEK_SET);
        /* After the rewind this counts every entry, "." and ".." included: 22. */
        int total = names(fd, numbers[n], whole, sizeof whole);
        printf("%-30s %s (%d in all)\n", "  the rest follows",
               rest > 0 && rest < total && all == 0 ? "yes" : "no", total);
        lseek(fd, 0, SEEK_SET);
        char label[64];
        snprintf(label, sizeof label, "%s no record fits", call);
        /* Eight bytes are less than the smallest record of either layout. The count still says
           4096, so the failure comes from the memory and not from a buffer declared too small. */
        show(label, syscall(numbers[n], fd, tail - 8, 4096));
        snprintf(label, sizeof label, "%s unmapped", call);
        show(label, syscall(numbers[n], fd, tail, 4096));
        close(fd);
    }
    for (int i = 0; i < 20; ++i) {
        snprintf(name, sizeof name, "partial-dir/entry-%02d", i);
        unlink(name);
    }
    rmdir("partial-dir");
}

static void emulated(void)
{
    const char *paths[] = {"/proc/self/stat", "/proc/self/maps", "/proc/self/status"};
    for (int i = 0; i < 3; ++i) {
        int fd = open(paths[i], O_RDONLY);
        show(paths[i], syscall(SYS_read, fd, tail - 10, 4096));
        show("  position", position(fd));
        show("  unmapped", syscall(SYS_read, fd, tail, 4096));
        close(fd);
    }
    show("getrandom", syscall(SYS_getrandom, tail - 10, 4096, 0));
    show("getrandom unmapped", syscall(SYS_getrandom, tail, 4096, 0));
    int null = open("/dev/null", O_WRONLY);
    show("write /dev/null", syscall(SYS_write, null, tail - 10, 4096));
    show("write /dev/null unmapped", syscall(SYS_write, null, tail, 4096));
    close(null);
    /* Without the non-blocking flag, a read of the emptied counter would wait forever instead of
       failing with EAGAIN. */
    int counter = eventfd(5, EFD_NONBLOCK);
    unsigned long long value = 0;
    show("eventfd half a record", syscall(SYS_read, counter, tail - 4, 8));
    /* Tells whether the failed read took the 5: if it did, the counter is empty and this gives
       EAGAIN. */
    show("eventfd after it", read(counter, &value, 8));
    show("eventfd empty, half a record", syscall(SYS_read, counter, tail - 4, 8));
    show("eventfd 4 bytes unmapped", syscall(SYS_read, counter, tail, 4));
    eventfd_write(counter, 3);
    show("eventfd unmapped", syscall(SYS_read, counter, tail, 8));
    show("eventfd after it", read(counter, &value, 8));
    close(counter);
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    /* A zero interval makes the timer fire once, after 1000 ns. The 20 ms sleep lets it expire
       before the read, and once that expiry is taken a second read finds nothing. */
    struct itimerspec once = {{0, 0}, {0, 1000}};
    timerfd_settime(timer, 0, &once, NULL);
    usleep(20000);
    show("timerfd half a record", syscall(SYS_read, timer, tail - 4, 8));
    show("timerfd after it", read(timer, &value, 8));
    close(timer);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Mapping both pages in one call guarantees that they are adjacent. A later mapping could land
       in the gap and make the expected faults disappear, so new code should not map memory after
       this. */
    char *pages = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || munmap(pages + 4096, 4096) != 0) {
        perror("pages");
        return 1;
    }
    tail = pages + 4096;
    files();
    directories();
    emulated();
    return 0;
}
