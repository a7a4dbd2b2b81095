/* Descriptor control through the C library: status and descriptor flags, duplicates, a record
 * lock seen from another process, terminal questions asked of a pipe, bytes waiting in a pipe,
 * sendfile and fsync. Prints only what does not depend on the machine. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

/* Writes a 16-byte scratch file and passes its descriptor through the flag, lock and copy steps;
   the terminal and byte-count questions use a pipe of their own. Steps that must succeed go
   through this helper, which prints the errno text and exits with 1 when its condition is false.
   The status flags set in the first step stay on the descriptor for the later ones. */
static void check(int ok, const char *what)
{
    if (!ok) {
        perror(what);
        exit(1);
    }
}

static void flags(int fd)
{
    int status = fcntl(fd, F_GETFL);
    check(status >= 0, "F_GETFL");
    printf("access mode %d, append %d, nonblock %d\n", status & O_ACCMODE,
           (status & O_APPEND) != 0, (status & O_NONBLOCK) != 0);
    /* F_SETFL replaces the changeable flags as a set, so the old ones are read first and ORed in. */
    check(fcntl(fd, F_SETFL, status | O_NONBLOCK | O_APPEND) == 0, "F_SETFL");
    status = fcntl(fd, F_GETFL);
    printf("after F_SETFL: append %d, nonblock %d\n", (status & O_APPEND) != 0,
           (status & O_NONBLOCK) != 0);
    printf("close-on-exec %d\n", fcntl(fd, F_GETFD));
    check(fcntl(fd, F_SETFD, FD_CLOEXEC) == 0, "F_SETFD");
    printf("close-on-exec %d\n", fcntl(fd, F_GETFD));
    /* Takes the lowest free number from 20 up. The duplicate starts with close-on-exec clear,
       although fd has it set by now. */
    int dup = fcntl(fd, F_DUPFD, 20);
    printf("F_DUPFD from 20: %d, close-on-exec %d\n", dup >= 20, fcntl(dup, F_GETFD));
    int dupCloexec = fcntl(fd, F_DUPFD_CLOEXEC, 30);
    printf("F_DUPFD_CLOEXEC from 30: %d, close-on-exec %d\n", dupCloexec >= 30,
           fcntl(dupCloexec, F_GETFD));
    check(fcntl(fd, F_SETOWN, getpid()) == 0, "F_SETOWN");
    printf("owner is this process: %d\n", fcntl(fd, F_GETOWN) == getpid());
    /* Must come before the record lock is taken: closing any descriptor of a file drops the
       process's record locks on it. */
    close(dup);
    close(dupCloexec);
}

/* Locks bytes 2 to 4 here and probes them from a forked child, since a process never conflicts
   with its own record locks. */
static void lockSeenFromAChild(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 2;
    lock.l_len = 3;
    check(fcntl(fd, F_SETLK, &lock) == 0, "F_SETLK");
    pid_t parent = getpid();
    /* Empties the buffer before the fork; otherwise the child's own flush would print the same
       text again. */
    fflush(stdout);
    pid_t child = fork();
    check(child >= 0, "fork");
    if (child == 0) {
        struct flock probe;
        memset(&probe, 0, sizeof probe);
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_END;
        probe.l_start = -14; /* byte 2 of 16 */
        probe.l_len = 2;
        /* On a conflict the kernel overwrites probe with the lock it found: the range asked for
           was bytes 2 and 3, the answer is start 2, length 3. */
        check(fcntl(fd, F_GETLK, &probe) == 0, "F_GETLK");
        printf("child sees type %s, start %ld, length %ld, holder is parent %d\n",
               probe.l_type == F_WRLCK ? "write" : "other", (long)probe.l_start,
               (long)probe.l_len, probe.l_pid == parent);
        probe.l_type = F_WRLCK;
        /* Tries the range F_GETLK just filled in. F_SETLK fails at once instead of waiting, so the
           child cannot hang. */
        int refused = fcntl(fd, F_SETLK, &probe) == -1;
        printf("child F_SETLK fails: %d (%s)\n", refused,
               errno == EAGAIN || errno == EACCES ? "busy" : strerror(errno));
        /* _exit does not flush stdio, so the child's lines would be lost without this. */
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    check(waitpid(child, &status, 0) == child, "waitpid");
    lock.l_type = F_UNLCK;
    check(fcntl(fd, F_SETLK, &lock) == 0, "unlock");
    check(flock(fd, LOCK_EX) == 0 && flock(fd, LOCK_UN) == 0, "flock");
    printf("flock taken and given back\n");
}

static void pipeQuestions(void)
{
    int ends[2];
    check(pipe(ends) == 0, "pipe");
    /* Cleared so that an errno left by an earlier call cannot pass for this one's. */
    errno = 0;
    int answer = isatty(ends[0]);
    printf("isatty(pipe) %d, errno ENOTTY %d\n", answer, errno == ENOTTY);
    struct termios attributes;
    errno = 0;
    answer = tcgetattr(ends[0], &attributes);
    printf("tcgetattr(pipe) %d, errno ENOTTY %d\n", answer, errno == ENOTTY);
    check(write(ends[1], "seven!!", 7) == 7, "write");
    int waiting = -1;
    check(ioctl(ends[0], FIONREAD, &waiting) == 0, "FIONREAD");
    printf("FIONREAD %d\n", waiting);
    errno = 0;
    long position = (long)lseek(ends[0], 0, SEEK_CUR);
    printf("lseek(pipe) %ld, errno ESPIPE %d\n", position, errno == ESPIPE);
    close(ends[0]);
    close(ends[1]);
}

static void copies(int fd)
{
    int out = open("copy.txt", O_CREAT | O_TRUNC | O_RDWR, 0644);
    check(out >= 0, "open copy");
    off_t offset = 4;
    /* Copies bytes 4 to 9, "456789", and moves offset to 10; given an offset pointer, sendfile
       leaves fd's own position alone. */
    ssize_t sent = sendfile(out, fd, &offset, 6);
    printf("sendfile %d, offset now %ld\n", (int)sent, (long)offset);
    check(fsync(out) == 0, "fsync");
    check(fdatasync(out) == 0, "fdatasync");
    char text[16] = {0};
    /* Asks for 15 bytes, so getting 6 also shows the copy is no longer than that; the zeroed
       buffer ends the string. */
    check(pread(out, text, sizeof text - 1, 0) == 6, "pread");
    printf("copied \"%s\"\n", text);
    close(out);
    unlink("copy.txt");
}

int main(void)
{
    int fd = open("control.txt", O_CREAT | O_TRUNC | O_RDWR, 0644);
    check(fd >= 0, "open");
    check(write(fd, "0123456789abcdef", 16) == 16, "write");
    flags(fd);
    lockSeenFromAChild(fd);
    pipeQuestions();
    copies(fd);
    close(fd);
    unlink("control.txt");
    return 0;
}
