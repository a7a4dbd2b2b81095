/* TUNSETIFF on /dev/net/tun with an empty name: the kernel picks a free tunN name and hands it
 * back in the request; the interface goes away with the descriptor. Needs root. */
#include "socket_programs.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>

int main(void)
{
    int fd = open("/dev/net/tun", O_RDWR);
    CHECK(fd >= 0, "open /dev/net/tun");
    struct ifreq request;
    memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    CHECK(ioctl(fd, TUNSETIFF, &request) == 0, "TUNSETIFF");
    printf("TUNSETIFF: name begins with tun: %s, flags kept: %s\n",
           strncmp(request.ifr_name, "tun", 3) == 0 ? "yes" : "no",
           request.ifr_flags == (IFF_TUN | IFF_NO_PI) ? "yes" : "no");
    close(fd);
    return 0;
}
