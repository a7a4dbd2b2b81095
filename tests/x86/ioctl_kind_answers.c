/* What each kind of descriptor answers to ioctl requests that no layer of it knows (ENOTTY;
 * an epoll instance's own ioctl says EINVAL), one unknown number per type byte the requests'
 * families use; and the requests every kind or some kinds share: FIOQSIZE (the bytes allocated
 * to a file or a directory), TIOCGPTPEER on a pty master, the file flags under the 64-bit
 * numbers, and an interface list asked with a negative length. The expected output is native
 * i386's: qemu-i386 answers ENOSYS for a request it does not know. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

struct kind {
    const char* name;
    int fd;
};

static const char* answer(long result)
{
    static char text[16];
    if (result >= 0)
        return "ok";
    snprintf(text, sizeof text, "%s", errno == ENOTTY ? "ENOTTY" : errno == EINVAL ? "EINVAL"
                                      : errno == EIO ? "EIO" : "other");
    if (errno != ENOTTY && errno != EINVAL && errno != EIO)
        snprintf(text, sizeof text, "errno %d", errno);
    return text;
}

/* FIOQSIZE counts allocated blocks, as fstat's st_blocks. */
static void queueSize(const struct kind* k)
{
    long long size = -1;
    long result = syscall(SYS_ioctl, k->fd, 0x5460, &size);
    if (result < 0) {
        printf("%-9s FIOQSIZE %s\n", k->name, answer(result));
        return;
    }
    struct stat st;
    fstat(k->fd, &st);
    printf("%-9s FIOQSIZE ok, %s the allocated bytes\n", k->name,
           size == (long long)st.st_blocks * 512 ? "is" : "is not");
}

int main(void)
{
    char directory[] = "/tmp/ioctl-kindsXXXXXX";
    if (!mkdtemp(directory))
        return 1;
    char path[64];
    snprintf(path, sizeof path, "%s/file", directory);
    int file = open(path, O_RDWR | O_CREAT, 0600);
    char block[8192];
    memset(block, 'x', sizeof block);
    write(file, block, sizeof block);
    fsync(file);
    int pipeEnds[2], stream[2];
    pipe(pipeEnds);
    socketpair(AF_UNIX, SOCK_STREAM, 0, stream);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    int memory = memfd_create("kinds", 0);
    write(memory, block, 100);
    const struct kind kinds[] = {
        {"file", file},
        {"directory", open(directory, O_RDONLY | O_DIRECTORY)},
        {"pipe", pipeEnds[0]},
        {"unix", stream[0]},
        {"udp", socket(AF_INET, SOCK_DGRAM, 0)},
        {"null", open("/dev/null", O_RDWR)},
        {"ptmaster", master},
        {"ptslave", slave},
        {"eventfd", eventfd(0, 0)},
        {"timerfd", timerfd_create(CLOCK_MONOTONIC, 0)},
        {"signalfd", signalfd(-1, &set, 0)},
        {"epoll", epoll_create1(0)},
        {"inotify", inotify_init1(0)},
        {"memfd", memory},
    };
    const unsigned nkinds = sizeof kinds / sizeof kinds[0];
    /* The type bytes of the families: sound, cdrom/STREAMS, SCSI, tape, clocks, input, frame
     * buffer, keyboard, terminals, loop, device mapper, Bluetooth, sockets, file flags. */
    const unsigned char types[] = {'P', 'Q', 'M', 'S', 'm', 0x22, 'p', 'E', 'F', 'K', 'V',
                                   'L', 0xfd, 'H', 'B', 'R', 't', 'T', 0x89, 0x12, 'f', 'v'};
    for (unsigned i = 0; i < nkinds; i++) {
        /* Each kind's answers, and each type byte whose answer differs from the first's. */
        long word = 0;
        long first = syscall(SYS_ioctl, kinds[i].fd, (types[0] << 8) | 0xee, &word);
        printf("%-9s unknown requests: %s", kinds[i].name, answer(first));
        int firstErrno = errno;
        for (unsigned j = 1; j < sizeof types; j++) {
            long result = syscall(SYS_ioctl, kinds[i].fd, (types[j] << 8) | 0xee, &word);
            if (result != first || (result < 0 && errno != firstErrno))
                printf(", type 0x%02x %s", types[j], answer(result));
        }
        printf("\n");
    }
    for (unsigned i = 0; i < nkinds; i++)
        queueSize(&kinds[i]);
    long long unreachable = syscall(SYS_ioctl, file, 0x5460, (void*)16);
    printf("FIOQSIZE into an unmapped word: %s\n", answer(unreachable));

    /* The master opens its slave with the flags given; the slave and a file cannot. */
    int peer = syscall(SYS_ioctl, master, 0x5441, O_RDWR | O_NOCTTY | O_CLOEXEC);
    printf("TIOCGPTPEER on the master: %s\n", answer(peer));
    if (peer >= 0) {
        printf("  close-on-exec %d, access mode %d\n", fcntl(peer, F_GETFD) & FD_CLOEXEC,
               fcntl(peer, F_GETFL) & O_ACCMODE);
        write(master, "ping\n", 5);
        char got[8] = {0};
        printf("  the peer reads %zd\n", read(peer, got, sizeof got - 1));
        struct stat a, b;
        fstat(peer, &a);
        fstat(slave, &b);
        printf("  the same device as the slave: %d\n", a.st_rdev == b.st_rdev);
        close(peer);
    }
    printf("TIOCGPTPEER on the slave: %s\n", answer(syscall(SYS_ioctl, slave, 0x5441, O_RDWR)));
    printf("TIOCGPTPEER on a file: %s\n", answer(syscall(SYS_ioctl, file, 0x5441, O_RDWR)));

    /* The flags requests under the x86-64 numbers (FS_IOC_GETFLAGS, FS_IOC_GETVERSION). */
    int flags = -1;
    long got = syscall(SYS_ioctl, memory, 0x80086601, &flags);
    printf("64-bit GETFLAGS on the memfd: %s value %d\n", answer(got), flags);
    printf("64-bit GETFLAGS on the pipe: %s\n",
           answer(syscall(SYS_ioctl, pipeEnds[0], 0x80086601, &flags)));

    /* SIOCGIFCONF with a negative length: an empty list. */
    struct {
        int length;
        void* buffer;
    } list = {-8, block};
    long result = syscall(SYS_ioctl, kinds[4].fd, 0x8912, &list);
    printf("SIOCGIFCONF, negative length: %s, length %d\n", answer(result), list.length);

    unlink(path);
    rmdir(directory);
    return 0;
}
