/* Prints a loopback TCP port that the kernel chose for a bind to port 0, then lets it go: the
 * busybox servers of a case take it next (their addresses are given as ports, never as
 * descriptors), so no case names a fixed port. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, length) != 0 ||
        getsockname(fd, (struct sockaddr*)&address, &length) != 0) {
        perror("free_port");
        return 1;
    }
    printf("%d\n", ntohs(address.sin_port));
    close(fd);
    return 0;
}
