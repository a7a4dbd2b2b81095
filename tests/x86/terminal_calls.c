/* Terminal calls on a pseudo-terminal the program opens: isatty of a pipe and of the slave, raw
 * mode set and read back, an output speed, the window size, and bytes waiting on the slave.
 * Prints only what does not depend on the machine. */
#define _XOPEN_SOURCE 600
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

/* Opens a pseudo-terminal pair and checks that settings and data pass between its two ends.
   Attributes are set and read back on the slave, the window size is set on the slave and read from
   the master, and bytes written to the master are read from the slave. Raw mode has to be set
   before that transfer, since the bytes carry no newline and a canonical read would wait for one.
   Any failed step prints its name with errno and ends the program with status 1. */
static void check(int ok, const char *what)
{
    if (!ok) {
        perror(what);
        exit(1);
    }
}

int main(void)
{
    int ends[2];
    check(pipe(ends) == 0, "pipe");
    printf("isatty(pipe) %d\n", isatty(ends[0]));

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    check(master >= 0, "posix_openpt");
    /* The slave cannot be opened until the master has been unlocked. */
    check(grantpt(master) == 0 && unlockpt(master) == 0, "unlockpt");
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    check(slave >= 0, "open slave");
    printf("isatty(slave) %d\n", isatty(slave));

    struct termios attributes;
    check(tcgetattr(slave, &attributes) == 0, "tcgetattr");
    printf("canonical %d, echo %d\n", (attributes.c_lflag & ICANON) != 0,
           (attributes.c_lflag & ECHO) != 0);
    cfmakeraw(&attributes);
    /* With VMIN 1 and VTIME 0 a read waits for at least one byte, with no time limit. */
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    check(cfsetospeed(&attributes, B115200) == 0, "cfsetospeed");
    check(tcsetattr(slave, TCSANOW, &attributes) == 0, "tcsetattr");
    /* tcsetattr reports success even if only some of the changes took effect, so the settings are
       read back. */
    struct termios back;
    check(tcgetattr(slave, &back) == 0, "tcgetattr again");
    printf("raw: canonical %d, echo %d, signals %d, opost %d, cs8 %d\n",
           (back.c_lflag & ICANON) != 0, (back.c_lflag & ECHO) != 0, (back.c_lflag & ISIG) != 0,
           (back.c_oflag & OPOST) != 0, (back.c_cflag & CSIZE) == CS8);
    printf("vmin %d, vtime %d, output speed 115200 %d\n", back.c_cc[VMIN], back.c_cc[VTIME],
           cfgetospeed(&back) == B115200);

    struct winsize size = {24, 100, 0, 0};
    check(ioctl(slave, TIOCSWINSZ, &size) == 0, "TIOCSWINSZ");
    struct winsize got;
    memset(&got, 0, sizeof got);
    check(ioctl(master, TIOCGWINSZ, &got) == 0, "TIOCGWINSZ");
    printf("window %d rows, %d columns\n", got.ws_row, got.ws_col);

    check(write(master, "abc", 3) == 3, "write master");
    check(tcdrain(master) == 0, "tcdrain");
    /* The fourth byte stays zero and terminates the three that are read. */
    char text[4] = {0};
    check(read(slave, text, 3) == 3, "read slave");
    /* Starts at -1 so that a stored count of 0 can be told from no store at all. */
    int waiting = -1;
    check(ioctl(slave, FIONREAD, &waiting) == 0, "FIONREAD");
    printf("read \"%s\", then %d waiting\n", text, waiting);
    close(slave);
    close(master);
    return 0;
}
