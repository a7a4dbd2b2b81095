/* Terminal requests on a pseudo-terminal: exclusive mode, output queue, line discipline,
 * session and soft carrier; and the answer to a terminal request on a file, ENOTTY, which
 * programs test before falling back. (qemu-ppc64 does not serve the host's TIOCGEXCL,
 * TIOCSBRK, TIOCCBRK, TIOCGPKT and TIOCGPTLCK, so they are not asked here.) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

static void report(const char* what, int result, int value)
{
    if (result < 0)
        printf("%s: errno %d\n", what, errno);
    else
        printf("%s: %d value %d\n", what, result, value);
}

#define WORD_REQUEST(fd, name, number)                       \
    do {                                                     \
        int value = -5;                                      \
        int result = ioctl(fd, number, &value);              \
        report(name, result, value);                         \
    } while (0)
#define PLAIN_REQUEST(fd, name, number) report(name, ioctl(fd, number), 0)

int main(void)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("posix_openpt");
        return 1;
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) {
        perror("slave");
        return 1;
    }
    WORD_REQUEST(slave, "TIOCOUTQ", 0x5411);
    WORD_REQUEST(slave, "TIOCGSID (not the controlling terminal)", 0x5429);
    PLAIN_REQUEST(slave, "TIOCEXCL", 0x540c);
    PLAIN_REQUEST(slave, "TIOCNXCL", 0x540d);
    WORD_REQUEST(slave, "TIOCGETD", 0x5424);
    int discipline = 0;
    report("TIOCSETD", ioctl(slave, 0x5423, &discipline), 0);
    WORD_REQUEST(slave, "TIOCGSOFTCAR", 0x5419);
    /* A word that cannot be written: EFAULT, nothing stored. */
    report("TIOCOUTQ bad word", ioctl(slave, 0x5411, (int*)16), 0);

    int file = open("/", O_RDONLY);
    WORD_REQUEST(file, "file TIOCGSID", 0x5429);
    WORD_REQUEST(file, "file TIOCOUTQ", 0x5411);
    WORD_REQUEST(file, "file unknown terminal request", 0x54ff);
    return 0;
}
