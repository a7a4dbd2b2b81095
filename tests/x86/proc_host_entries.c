/* /proc entries the translator does not emulate are the host's own: the network tables and
 * the security attributes are reached, opened and read as a kernel shows them (whether a read
 * gives anything is printed, not what). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    static const char *const paths[] = {"/proc/net/netlink", "/proc/net/unix",
                                        "/proc/self/attr/current", "/proc/self/attr/exec",
                                        "/proc/net/tcp", "/proc/self/net/route"};
    for (unsigned i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
        errno = 0;
        int reachable = access(paths[i], R_OK) == 0 ? 0 : errno;
        int fd = open(paths[i], O_RDONLY);
        int opened = fd >= 0 ? 0 : errno;
        char buffer[64];
        long got = fd >= 0 ? (long)read(fd, buffer, sizeof buffer) : -1;
        printf("%s: access %d, open %d, read %s\n", paths[i], reachable, opened,
               got > 0 ? "some" : got == 0 ? "nothing" : "an error");
        if (fd >= 0)
            close(fd);
    }
    return 0;
}
