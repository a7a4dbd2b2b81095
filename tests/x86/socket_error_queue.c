/* A UDP datagram to a closed port on 127.0.0.1 with IP_RECVERR on: the ICMP port-unreachable
 * error is read back from the error queue with its extended error record and the offender's
 * address. */
#define _GNU_SOURCE
#include "socket_programs.h"

#include <linux/errqueue.h>
#include <poll.h>

int main(void)
{
    /* A port nobody listens on: bound once, then closed. */
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in closed = {.sin_family = AF_INET,
                                 .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof closed;
    CHECK(bind(probe, (struct sockaddr*)&closed, size) == 0, "bind probe");
    CHECK(getsockname(probe, (struct sockaddr*)&closed, &size) == 0, "getsockname");
    close(probe);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    CHECK(setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0, "IP_RECVERR");
    CHECK(sendto(fd, "ping", 4, 0, (struct sockaddr*)&closed, size) == 4, "sendto");
    struct pollfd p = {fd, 0, 0};
    CHECK(poll(&p, 1, -1) == 1, "poll");
    printf("poll error %d\n", !!(p.revents & POLLERR));

    char data[16];
    union {
        char bytes[256];
        struct cmsghdr align;
    } control;
    struct sockaddr_in from;
    struct iovec v = {data, sizeof data};
    struct msghdr m = {.msg_name = &from, .msg_namelen = sizeof from, .msg_iov = &v,
                       .msg_iovlen = 1, .msg_control = control.bytes,
                       .msg_controllen = sizeof control.bytes};
    ssize_t n = recvmsg(fd, &m, MSG_ERRQUEUE);
    printf("error queue gives %d bytes, errqueue flag %d\n", (int)n,
           !!(m.msg_flags & MSG_ERRQUEUE));
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c != NULL; c = CMSG_NXTHDR(&m, c)) {
        printf("level %d type %d length %d\n", c->cmsg_level, c->cmsg_type, (int)c->cmsg_len);
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
            continue;
        struct sock_extended_err e;
        memcpy(&e, CMSG_DATA(c), sizeof e);
        printf("ee_errno %u origin %u type %u code %u\n", e.ee_errno, e.ee_origin, e.ee_type,
               e.ee_code);
        struct sockaddr_in offender;
        memcpy(&offender, CMSG_DATA(c) + sizeof e, sizeof offender);
        printf("offender family %d %s\n", offender.sin_family, inet_ntoa(offender.sin_addr));
    }
    /* The error was taken from the queue: a plain receive has nothing. */
    errno = 0;
    n = recv(fd, data, sizeof data, MSG_DONTWAIT);
    printf("then recv %d errno %d\n", (int)n, errno);
    close(fd);
    return 0;
}
