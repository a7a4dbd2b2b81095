/* Socket ioctls end to end on lo: interface flags, index, name, MTU, metric, hardware family and
 * map on an IPv4 and a local datagram socket, the IPv4 address and netmask, the interface list,
 * SIOCATMARK on a connected TCP socket, and UDP control messages (timestamps, packet
 * information, TTL). Only what is the same on every run is printed. */
#define _GNU_SOURCE
#include "socket_programs.h"

#include <net/if.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>

/* Queries the loopback interface through socket ioctls, then checks urgent-mark state and UDP
   ancillary data over loopback connections it sets up itself. main opens one IPv4 and one local
   datagram socket and puts the same interface queries through both, while the address queries use
   the IPv4 one alone. The TCP and UDP sections open and close their own sockets. CHECK exits at
   the first failed call, so later sections then print nothing and open descriptors are left to
   process exit. */
static void request(int fd, unsigned long number, struct ifreq* r, const char* what)
{
    memset(r, 0, sizeof *r);
    /* The kernel looks the interface up by this name and writes its answer into a union behind it,
       so the record is cleared and named again for each request. */
    strcpy(r->ifr_name, "lo");
    CHECK(ioctl(fd, number, r) == 0, what);
}

static void interfaceOf(int fd, const char* label)
{
    struct ifreq r;
    request(fd, SIOCGIFFLAGS, &r, "SIOCGIFFLAGS");
    printf("%s flags up=%d loopback=%d running=%d\n", label, !!(r.ifr_flags & IFF_UP),
           !!(r.ifr_flags & IFF_LOOPBACK), !!(r.ifr_flags & IFF_RUNNING));
    request(fd, SIOCGIFINDEX, &r, "SIOCGIFINDEX");
    /* The index lives in the same union as the other answers, so it is copied out before the
       record is cleared for the reverse lookup. */
    int index = r.ifr_ifindex;
    printf("%s index %d\n", label, index);
    /* This lookup takes an index and returns a name, so it can't go through request(), which would
       fill in "lo" beforehand and hide an answer that was never written. */
    memset(&r, 0, sizeof r);
    r.ifr_ifindex = index;
    CHECK(ioctl(fd, SIOCGIFNAME, &r) == 0, "SIOCGIFNAME");
    printf("%s name of index %d: %s\n", label, index, r.ifr_name);
    request(fd, SIOCGIFMTU, &r, "SIOCGIFMTU");
    printf("%s mtu %d\n", label, r.ifr_mtu);
    request(fd, SIOCGIFMETRIC, &r, "SIOCGIFMETRIC");
    printf("%s metric %d\n", label, r.ifr_metric);
    request(fd, SIOCGIFHWADDR, &r, "SIOCGIFHWADDR");
    printf("%s hardware family %d\n", label, r.ifr_hwaddr.sa_family);
    request(fd, SIOCGIFMAP, &r, "SIOCGIFMAP");
    printf("%s map irq %d dma %d port %d\n", label, r.ifr_map.irq, r.ifr_map.dma,
           r.ifr_map.port);
}

static void addresses(int fd)
{
    struct ifreq r;
    request(fd, SIOCGIFADDR, &r, "SIOCGIFADDR");
    struct sockaddr_in* in = (struct sockaddr_in*)&r.ifr_addr;
    printf("address family %d %s port %d\n", in->sin_family, inet_ntoa(in->sin_addr),
           ntohs(in->sin_port));
    request(fd, SIOCGIFNETMASK, &r, "SIOCGIFNETMASK");
    printf("netmask %s\n", inet_ntoa(((struct sockaddr_in*)&r.ifr_netmask)->sin_addr));

    /* With a null ifc_req the kernel only reports the length the list needs and copies no records. */
    struct ifconf list = {0};
    CHECK(ioctl(fd, SIOCGIFCONF, &list) == 0, "SIOCGIFCONF null");
    int nullLength = list.ifc_len;
    static struct ifreq records[64];
    /* ifc_len works both ways: the buffer's capacity in bytes going in, the bytes filled coming
       out. With 32-byte records, a returned 64 means a count of 2. */
    list.ifc_len = sizeof records;
    list.ifc_req = records;
    CHECK(ioctl(fd, SIOCGIFCONF, &list) == 0, "SIOCGIFCONF");
    int count = list.ifc_len / (int)sizeof(struct ifreq);
    /* The two list calls are separate, so the lengths are compared with >=, which still holds if
       an address goes away in between. */
    printf("list length is whole records: %d, null length covers them: %d\n",
           list.ifc_len % (int)sizeof(struct ifreq) == 0, nullLength >= list.ifc_len);
    /* Other interfaces differ from host to host, so they are passed over and only lo is printed. */
    for (int i = 0; i < count; ++i) {
        if (strcmp(records[i].ifr_name, "lo") == 0)
            printf("listed lo %s\n",
                   inet_ntoa(((struct sockaddr_in*)&records[i].ifr_addr)->sin_addr));
    }
}

static void atMark(void)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    /* sin_port stays zero, so bind picks a free port; getsockname then writes it into the address
       that connect uses. */
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof a;
    CHECK(bind(listener, (struct sockaddr*)&a, size) == 0, "bind");
    CHECK(listen(listener, 1) == 0, "listen");
    CHECK(getsockname(listener, (struct sockaddr*)&a, &size) == 0, "getsockname");
    int client = socket(AF_INET, SOCK_STREAM, 0);
    /* The listen backlog completes the connection before accept runs, which lets one thread play
       both ends without deadlock. */
    CHECK(connect(client, (struct sockaddr*)&a, size) == 0, "connect");
    int server = accept(listener, NULL, NULL);
    CHECK(server >= 0, "accept");
    /* Starts at a value the ioctl doesn't give, so an answer left unwritten would show as -1. No
       urgent data was sent, so Linux answers 0. */
    int mark = -1;
    CHECK(ioctl(server, SIOCATMARK, &mark) == 0, "SIOCATMARK");
    printf("at mark %d\n", mark);
    close(server);
    close(client);
    close(listener);
}

/* A datagram to itself on 127.0.0.1 with timestamps, packet information and TTL asked for. */
static void controlMessages(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    socklen_t size = sizeof a;
    CHECK(bind(fd, (struct sockaddr*)&a, size) == 0, "bind udp");
    CHECK(getsockname(fd, (struct sockaddr*)&a, &size) == 0, "getsockname udp");
    int on = 1;
    /* The options go on before the send, so that they are in force when the datagram is queued. */
    CHECK(setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0, "SO_TIMESTAMP");
    CHECK(setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0, "IP_PKTINFO");
    CHECK(setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on) == 0, "IP_RECVTTL");
    CHECK(sendto(fd, "ping", 4, 0, (struct sockaddr*)&a, size) == 4, "sendto");
    struct timeval before;
    /* Read after the send, so the datagram's stamp may be slightly earlier: 100 s here against 99
       s there gives a gap of 1. The check below allows a minute either way. */
    gettimeofday(&before, NULL);
    char data[16];
    /* The cmsghdr member gives the byte buffer the alignment the CMSG macros need to read headers
       in place. */
    union {
        char bytes[256];
        struct cmsghdr align;
    } control;
    struct iovec v = {data, sizeof data};
    struct msghdr m = {.msg_iov = &v, .msg_iovlen = 1, .msg_control = control.bytes,
                       .msg_controllen = sizeof control.bytes};
    CHECK(recvmsg(fd, &m, 0) == 4, "recvmsg");
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&m); c != NULL; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMP) {
            struct timeval t;
            memcpy(&t, CMSG_DATA(c), sizeof t);
            /* Widened before subtracting, so the difference can't overflow a 32-bit time_t. */
            long long gap = (long long)before.tv_sec - t.tv_sec;
            printf("timestamp length %d, usec below a million %d, within a minute %d\n",
                   (int)c->cmsg_len, t.tv_usec >= 0 && t.tv_usec < 1000000,
                   gap >= -60 && gap <= 60);
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo p;
            memcpy(&p, CMSG_DATA(c), sizeof p);
            printf("packet information length %d, spec_dst %s", (int)c->cmsg_len,
                   inet_ntoa(p.ipi_spec_dst));
            /* inet_ntoa reuses one static buffer, so each address needs its own printf; in a
               shared call both would print alike. */
            printf(", addr %s\n", inet_ntoa(p.ipi_addr));
        } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            /* IP_RECVTTL is the option that asks for this, but the message arrives with type
               IP_TTL and an int payload. */
            int ttl = 0;
            memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            printf("ttl length %d, value %d\n", (int)c->cmsg_len, ttl);
        } else {
            printf("other control message %d %d\n", c->cmsg_level, c->cmsg_type);
        }
    }
    /* MSG_CTRUNC would appear here if the control buffer had been too small. */
    printf("flags %d\n", m.msg_flags);
    close(fd);
}

#ifdef WITH_RESOLVER
/* Names resolved by the world's C library and, for AI_ADDRCONFIG, the interface addresses it
 * reads by netlink (a static program would need the same library at run time). */
static void resolve(const char* name, int flags)
{
    /* Fixing the socket type avoids a repeated entry per address for each type; AF_UNSPEC lets
       both IPv4 and IPv6 through. */
    struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM,
                             .ai_flags = flags};
    struct addrinfo* found = NULL;
    int error = getaddrinfo(name, "80", &hints, &found);
    /* getaddrinfo returns its own error codes, hence gai_strerror. On failure found is still NULL,
       so the loop and the free are skipped. */
    printf("getaddrinfo %s flags %d: %s\n", name, flags, error ? gai_strerror(error) : "ok");
    for (struct addrinfo* f = found; f != NULL; f = f->ai_next) {
        char text[64] = "";
        if (f->ai_family == AF_INET)
            inet_ntop(AF_INET, &((struct sockaddr_in*)f->ai_addr)->sin_addr, text, sizeof text);
        else if (f->ai_family == AF_INET6)
            inet_ntop(AF_INET6, &((struct sockaddr_in6*)f->ai_addr)->sin6_addr, text,
                      sizeof text);
        /* The port sits at the same offset in sockaddr_in and sockaddr_in6, so this cast serves
           both families. */
        printf("  family %d %s port %d\n", f->ai_family, text,
               ntohs(((struct sockaddr_in*)f->ai_addr)->sin_port));
    }
    if (found != NULL)
        freeaddrinfo(found);
}
#endif

int main(void)
{
    int inet = socket(AF_INET, SOCK_DGRAM, 0);
    int local = socket(AF_UNIX, SOCK_DGRAM, 0);
    CHECK(inet >= 0 && local >= 0, "sockets");
    interfaceOf(inet, "inet");
    interfaceOf(local, "local");
    addresses(inet);
    atMark();
    controlMessages();
#ifdef WITH_RESOLVER
    /* The last name is the inet_aton short form: 0x7f is the first byte and 1 fills the other
       three, giving 127.0.0.1. */
    const char* names[] = {"127.0.0.1", "::1", "0x7f.1"};
    for (int i = 0; i < 3; ++i) {
        resolve(names[i], 0);
        resolve(names[i], AI_ADDRCONFIG | AI_NUMERICHOST);
    }
#endif
    close(inet);
    close(local);
    return 0;
}
