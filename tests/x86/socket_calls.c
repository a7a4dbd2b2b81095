/* Sockets end to end: local stream and datagram sockets by relative, getcwd-based and abstract
 * names, socketpair, TCP and UDP on the loopback address, a routing netlink dump printed for
 * lo, passed descriptors and credentials, options, sendmmsg and recvmmsg. Only what is the same on every run is printed (never port numbers or pids). */
#define _GNU_SOURCE
#include "socket_programs.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

/* The sum wraps modulo 2^32 and depends on byte order: bytes 1, 2 from a sum of 0 give 1 and then
   33, while 2, 1 give 2 and then 63. Passing the previous result back as sum continues it, so data
   hashed in pieces of any size gives the same value as one call over the whole, which receiveAll
   relies on. */
static unsigned checksum(const unsigned char* p, size_t n, unsigned sum)
{
    for (size_t i = 0; i < n; ++i)
        sum = sum * 31 + p[i];
    return sum;
}

/* The i * 7 part alone repeats every 256 bytes, so i >> 9 adds one for each further 512-byte
   block. Byte 0 is 0, but byte 512 is 3584 + 1, which is 1 as a byte, so a block lost or moved by
   512 bytes changes the checksum. Sender and checker both build their data here and must ask for
   the same length. */
static void fill(unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = (unsigned char)(i * 7 + (i >> 9));
}

/* Blocks until the child ends, so a caller that feeds or drains a child over a socket has to
   finish that first. Death by a signal is folded into the same number as 128 plus the signal: 139
   for signal 11. */
static int waitChild(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* Writes `total` bytes in uneven pieces, then shuts the writing side. */
static void sendPattern(int fd, size_t total)
{
    /* The buffer holds 1 MiB, the largest total a caller may pass; tcp uses exactly that much. */
    static unsigned char data[1 << 20];
    fill(data, total);
    size_t sent = 0, piece = 1;
    while (sent < total) {
        /* The last piece is cut to what is left, so the loop ends exactly at total. */
        size_t n = piece < total - sent ? piece : total - sent;
        ssize_t w = send(fd, data + sent, n, 0);
        CHECK(w > 0, "send piece");
        /* A stream send may take fewer bytes than offered, so the position moves by what was
           accepted and the next round resumes there. */
        sent += (size_t)w;
        /* Piece sizes run 1, 4, 13, 40, 121 and so on, wrapping at 65521. The + 1 keeps a piece
           from ever being 0, which would stall the loop. */
        piece = piece * 3 % 65521 + 1;
    }
    /* This is what ends the peer's receiveAll with a 0. Only the writing side closes, so the same
       socket can still receive, as the tcp client does with its echo. */
    CHECK(shutdown(fd, SHUT_WR) == 0, "shutdown");
}

static unsigned receiveAll(int fd, size_t* total)
{
    /* The size matches none of the sender's steps on purpose of the checksum: received chunks may
       straddle sent pieces and the result must not change. */
    unsigned char buffer[7777];
    unsigned sum = 0;
    *total = 0;
    for (;;) {
        ssize_t r = recv(fd, buffer, sizeof buffer, 0);
        CHECK(r >= 0, "recv");
        if (r == 0)
            break;
        sum = checksum(buffer, (size_t)r, sum);
        *total += (size_t)r;
    }
    return sum;
}

/* Runs one bind, connect and transfer for a given address form: the parent serves and checks, a
   forked child is the client. The length matters for an abstract name, where every byte it covers
   belongs to the name; a path ends at its terminator, so callers pass the whole structure for one. */
static void localStream(const char* label, struct sockaddr_un* address, socklen_t length)
{
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    CHECK(server >= 0, "socket");
    CHECK(bind(server, (struct sockaddr*)address, length) == 0, "bind");
    CHECK(listen(server, 2) == 0, "listen");
    struct sockaddr_un name;
    socklen_t nameLength = sizeof name;
    CHECK(getsockname(server, (struct sockaddr*)&name, &nameLength) == 0, "getsockname");
    /* Used both as a flag and as an offset: 1 skips the leading zero byte of an abstract name, 0
       leaves a path as it is. */
    int abstract = address->sun_path[0] == '\0';
    const char* bound = address->sun_path + abstract;
    const char* back = name.sun_path + abstract;
    size_t boundLength = strlen(bound);
    size_t backLength = strlen(back);
    /* Only the end of the name is compared, so "relative.sock" read back with a directory in front
       of it still counts as yes. For an abstract name the answer is yes without any comparison. */
    printf("%s: family %d, name read back ends with the bound one: %s\n", label, name.sun_family,
           abstract || (backLength >= boundLength &&
                        strcmp(back + backLength - boundLength, bound) == 0) ? "yes" : "no");
    /* The fork comes after listen, so the child's connect finds a queue to join even if it runs
       before the parent reaches accept. */
    pid_t child = fork();
    if (child == 0) {
        /* Names that do not depend on the directory are reached from another one. */
        if (address->sun_path[0] != '.' && (abstract || address->sun_path[0] == '/'))
            CHECK(chdir("/") == 0, "chdir");
        int client = socket(AF_UNIX, SOCK_STREAM, 0);
        CHECK(connect(client, (struct sockaddr*)address, length) == 0, "connect");
        sendPattern(client, 100000);
        /* _exit ends the child here without running the parent's exit handlers or returning into
           the parent's remaining tests. */
        _exit(0);
    }
    int peer = accept(server, NULL, NULL);
    CHECK(peer >= 0, "accept");
    size_t total;
    unsigned sum = receiveAll(peer, &total);
    /* The child is waited for only after receiveAll has read to the end. Waiting first could leave
       the child blocked in send on a full socket buffer and neither side would move. */
    printf("%s: %zu bytes, child status %d\n", label, total, waitChild(child));
    static unsigned char expected[100000];
    /* The size of expected has to equal the byte count the child gives sendPattern, or the
       checksums differ even for a perfect transfer. */
    fill(expected, sizeof expected);
    printf("%s: checksum matches: %s\n", label,
           sum == checksum(expected, sizeof expected, 0) ? "yes" : "no");
    close(peer);
    close(server);
}

static void localSockets(void)
{
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strcpy(address.sun_path, "relative.sock");
    localStream("relative", &address, sizeof address);

    /* With at most 89 characters of directory, the 14 of "/absolute.sock" and a terminator, the
       path takes 104 bytes and fits sun_path's 108. A longer directory makes getcwd fail instead
       of overrunning the address. */
    char cwd[90];
    CHECK(getcwd(cwd, sizeof cwd) != NULL, "getcwd");
    /* The directory is copied without its terminator; the strcpy after it writes the suffix at
       that spot and terminates the whole. */
    memcpy(address.sun_path, cwd, strlen(cwd));
    strcpy(address.sun_path + strlen(cwd), "/absolute.sock");
    localStream("getcwd-based", &address, sizeof address);

    /* Clearing the old path gives the leading zero that marks an abstract name. The pid put after
       it keeps concurrent runs from binding the same one. */
    memset(address.sun_path, 0, sizeof address.sun_path);
    snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "heliart-e2e-%d", getpid());
    /* The length stops at the last character of the name. For pid 1234 it is 2 + 1 + 16 = 19;
       passing the full structure size would make the trailing zeros part of the name. */
    localStream("abstract", &address,
                (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 +
                            strlen(address.sun_path + 1)));

    /* A datagram socket bound by a relative name: sendto reaches it, recvfrom names the
     * sender. */
    int receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un in = {.sun_family = AF_UNIX};
    strcpy(in.sun_path, "dgram.sock");
    CHECK(bind(receiver, (struct sockaddr*)&in, sizeof in) == 0, "bind dgram");
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un out = {.sun_family = AF_UNIX};
    strcpy(out.sun_path, "sender.sock");
    CHECK(bind(sender, (struct sockaddr*)&out, sizeof out) == 0, "bind sender");
    CHECK(sendto(sender, "local datagram", 14, 0, (struct sockaddr*)&in, sizeof in) == 14,
          "sendto");
    /* The zeroed buffer supplies the terminator, since the 14 bytes sent carry none. */
    char text[32] = {0};
    struct sockaddr_un from;
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(receiver, text, sizeof text, 0, (struct sockaddr*)&from, &fromLength);
    size_t fromPath = strlen(from.sun_path);
    /* 11 is the length of "sender.sock". The length test comes first so that a shorter name never
       leads to a pointer before the start of the path. */
    printf("datagram: %zd bytes \"%s\", from a name ending in sender.sock: %s\n", got, text,
           fromPath >= 11 && strcmp(from.sun_path + fromPath - 11, "sender.sock") == 0 ? "yes"
                                                                                      : "no");
    close(receiver);
    close(sender);
    /* Closing a socket leaves its file behind, and a bind to an existing path fails, so the names
       are removed for the next run. */
    unlink("relative.sock");
    unlink("absolute.sock");
    unlink("dgram.sock");
    unlink("sender.sock");

    int pair[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "socketpair");
    CHECK(write(pair[0], "over the pair", 13) == 13, "write pair");
    char back[20] = {0};
    /* The read runs while the arguments are evaluated, and back is passed as a pointer, so printf
       sees the bytes already filled in. */
    printf("socketpair: %zd \"%s\"\n", read(pair[1], back, sizeof back), back);
    close(pair[0]);
    close(pair[1]);
}

static void tcp(void)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK(bind(listener, (struct sockaddr*)&address, sizeof address) == 0, "bind tcp");
    CHECK(listen(listener, 4) == 0, "listen tcp");
    socklen_t length = sizeof address;
    /* The bind asked for port 0, so the kernel chose one. Reading it back into address has to
       happen before the fork: the child connects to it, and later steps compare with it and
       connect to it again. */
    CHECK(getsockname(listener, (struct sockaddr*)&address, &length) == 0, "getsockname tcp");
    pid_t child = fork();
    if (child == 0) {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        CHECK(connect(client, (struct sockaddr*)&address, sizeof address) == 0, "connect tcp");
        sendPattern(client, 1 << 20);
        /* The echo comes back whole; then the server's end. */
        size_t total;
        unsigned sum = receiveAll(client, &total);
        static unsigned char data[1 << 20];
        fill(data, sizeof data);
        /* Status 4 means the echo came back with the wrong length or content; the parent prints it
           through waitChild. */
        _exit(total == sizeof data && sum == checksum(data, sizeof data, 0) ? 0 : 4);
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    struct timeval wait = {10, 0};
    /* The 10 seconds are only an upper limit for the child to connect. select and poll both report
       the waiting connection without taking it, so accept4 still finds it. */
    printf("tcp: select on the listener: %d\n", select(listener + 1, &readable, NULL, NULL, &wait));
    struct pollfd p = {listener, POLLIN, 0};
    int ready = poll(&p, 1, 10000);
    printf("tcp: poll on the listener: %d revents %#x\n", ready, p.revents);
    struct sockaddr_in peer;
    socklen_t peerLength = sizeof peer;
    int connection = accept4(listener, (struct sockaddr*)&peer, &peerLength, SOCK_CLOEXEC);
    CHECK(connection >= 0, "accept4");
    /* The flag is set atomically by accept4 and read back here, so 1 is printed. */
    printf("tcp: accept4 close-on-exec %d, peer family %d length %u\n",
           fcntl(connection, F_GETFD) & FD_CLOEXEC, peer.sin_family, peerLength);
    struct sockaddr_in mine;
    socklen_t mineLength = sizeof mine;
    getsockname(connection, (struct sockaddr*)&mine, &mineLength);
    printf("tcp: the accepted end's name is the listener's: %s\n",
           mine.sin_port == address.sin_port && mine.sin_addr.s_addr == address.sin_addr.s_addr
               ? "yes" : "no");
    /* Echo everything back in the pieces it came in. */
    unsigned char buffer[5000];
    size_t total = 0;
    for (;;) {
        ssize_t r = recv(connection, buffer, sizeof buffer, 0);
        CHECK(r >= 0, "recv tcp");
        if (r == 0)
            break;
        total += (size_t)r;
        CHECK(send(connection, buffer, (size_t)r, 0) == r, "echo");
    }
    /* The child reads its echo until end of stream, so this has to come before waitChild;
       otherwise the child waits for more data and the parent waits for the child. */
    shutdown(connection, SHUT_WR);
    printf("tcp: %zu bytes echoed after the peer's shutdown, child status %d\n", total,
           waitChild(child));
    close(connection);

    /* A non-blocking connect: EINPROGRESS (or at once), then writable. */
    int quick = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int r = connect(quick, (struct sockaddr*)&address, sizeof address);
    /* On loopback the connect may finish at once or be in progress; both print the same word so
       the output does not depend on timing. */
    printf("tcp: non-blocking connect %s\n",
           r == 0 || errno == EINPROGRESS ? "started" : "failed");
    struct pollfd w = {quick, POLLOUT, 0};
    /* The kernel completes the handshake from the listener's queue, so the socket becomes writable
       before anyone calls accept. */
    ready = poll(&w, 1, 10000);
    printf("tcp: poll for writing %d revents %#x\n", ready, w.revents & POLLOUT);
    int other = accept(listener, NULL, NULL);
    struct sockaddr_in a, b;
    socklen_t al = sizeof a, bl = sizeof b;
    getsockname(quick, (struct sockaddr*)&a, &al);
    getpeername(other, (struct sockaddr*)&b, &bl);
    /* What one end calls its own name must be what the other end calls its peer. */
    printf("tcp: getsockname and getpeername agree crosswise: %s\n",
           a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr ? "yes" : "no");
    close(quick);
    close(other);
    close(listener);
}

static void udp(void)
{
    int one = socket(AF_INET, SOCK_DGRAM, 0);
    int two = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    CHECK(bind(one, (struct sockaddr*)&address, sizeof address) == 0, "bind udp");
    /* address still holds port 0, since nothing was read back into it, so the second socket gets a
       port of its own. */
    CHECK(bind(two, (struct sockaddr*)&address, sizeof address) == 0, "bind udp 2");
    struct sockaddr_in oneName, twoName;
    socklen_t l1 = sizeof oneName, l2 = sizeof twoName;
    getsockname(one, (struct sockaddr*)&oneName, &l1);
    getsockname(two, (struct sockaddr*)&twoName, &l2);
    CHECK(sendto(one, "hello udp", 9, 0, (struct sockaddr*)&twoName, l2) == 9, "sendto udp");
    char text[16] = {0};
    struct sockaddr_in from;
    socklen_t fromLength = sizeof from;
    ssize_t got = recvfrom(two, text, sizeof text, 0, (struct sockaddr*)&from, &fromLength);
    printf("udp: %zd \"%s\" from the sender: %s, length %u\n", got, text,
           from.sin_port == oneName.sin_port ? "yes" : "no", fromLength);
    /* Connecting sets the default destination for send, and it is also what lets a later ICMP
       refusal be reported on this socket. */
    CHECK(connect(one, (struct sockaddr*)&twoName, l2) == 0, "connect udp");
    CHECK(send(one, "0123456789", 10, 0) == 10, "send udp");
    char small[4];
    /* With MSG_TRUNC the result is the datagram's real length, 10, though only 4 bytes are stored;
       the rest is discarded. */
    printf("udp: MSG_TRUNC into 4 bytes gives %zd\n", recv(two, small, sizeof small, MSG_TRUNC));
    /* A datagram to a port nobody has: the next receive reports the refusal. */
    close(two);
    send(one, "x", 1, 0);
    /* The refusal arrives asynchronously, so it gets a tenth of a second. MSG_DONTWAIT then keeps
       the receive from hanging if none came. */
    usleep(100000);
    ssize_t refused = recv(one, small, sizeof small, MSG_DONTWAIT);
    printf("udp: after a send to a closed port: %zd %s\n", refused,
           refused < 0 && errno == ECONNREFUSED ? "ECONNREFUSED" : "other");
    close(one);
}

/* The routing dump of one request type; `show` prints lo's part of each message. */
static void dump(int fd, int type, void (*show)(struct nlmsghdr*), int useWrite)
{
    struct {
        struct nlmsghdr header;
        struct rtgenmsg family;
    } request = {{sizeof request, (unsigned short)type, NLM_F_REQUEST | NLM_F_DUMP, 1, 0},
                 {AF_UNSPEC}};
    /* Restricts the dump to IPv4, the only family showAddress can format. */
    if (type == RTM_GETADDR)
        request.family.rtgen_family = AF_INET;
    struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
    if (useWrite)
        CHECK(write(fd, &request, sizeof request) == sizeof request, "write request");
    else
        CHECK(sendto(fd, &request, sizeof request, 0, (struct sockaddr*)&kernel,
                     sizeof kernel) == sizeof request, "sendto request");
    static char buffer[32768];
    /* A dump may span several datagrams with several messages in each, so reading goes on until
       NLMSG_DONE. That also leaves the socket drained for the next request on it. NLMSG_NEXT
       lowers n as it steps. */
    for (;;) {
        ssize_t n = useWrite ? read(fd, buffer, sizeof buffer) : recv(fd, buffer, sizeof buffer, 0);
        CHECK(n > 0, "receive dump");
        for (struct nlmsghdr* h = (struct nlmsghdr*)buffer; NLMSG_OK(h, (size_t)n);
             h = NLMSG_NEXT(h, n)) {
            if (h->nlmsg_type == NLMSG_DONE)
                return;
            CHECK(h->nlmsg_type != NLMSG_ERROR, "dump error");
            show(h);
        }
    }
}

/* name points into dump's receive buffer and holds only during this call. RTA_NEXT reduces length
   as it walks the attributes, which is why length is a variable of its own. */
static void showLink(struct nlmsghdr* h)
{
    struct ifinfomsg* link = NLMSG_DATA(h);
    const char* name = "";
    unsigned mtu = 0;
    int length = IFLA_PAYLOAD(h);
    for (struct rtattr* a = IFLA_RTA(link); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFLA_IFNAME)
            name = RTA_DATA(a);
        if (a->rta_type == IFLA_MTU)
            mtu = *(unsigned*)RTA_DATA(a);
    }
    /* Other interfaces differ between machines, so only lo is printed. */
    if (strcmp(name, "lo") == 0)
        printf("link: index %d flags %#x mtu %u name %s\n", link->ifi_index, link->ifi_flags, mtu,
               name);
}

static void showAddress(struct nlmsghdr* h)
{
    struct ifaddrmsg* address = NLMSG_DATA(h);
    char text[INET_ADDRSTRLEN] = "";
    const char* label = "";
    unsigned flags = 0;
    int length = IFA_PAYLOAD(h);
    for (struct rtattr* a = IFA_RTA(address); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        if (a->rta_type == IFA_LOCAL)
            inet_ntop(AF_INET, RTA_DATA(a), text, sizeof text);
        if (a->rta_type == IFA_LABEL)
            label = RTA_DATA(a);
        if (a->rta_type == IFA_FLAGS)
            flags = *(unsigned*)RTA_DATA(a);
    }
    /* The label must be exactly "lo"; an address with no label keeps the empty string and is
       skipped. */
    if (strcmp(label, "lo") == 0)
        printf("address: index %u %s/%u scope %u label %s flags %#x\n", address->ifa_index, text,
               address->ifa_prefixlen, address->ifa_scope, label, flags);
}

static void routeNetlink(void)
{
    for (int useWrite = 0; useWrite < 2; ++useWrite) {
        int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
        CHECK(fd >= 0, "netlink socket");
        printf("netlink by %s:\n", useWrite ? "write and read" : "sendto and recv");
        dump(fd, RTM_GETLINK, showLink, useWrite);
        dump(fd, RTM_GETADDR, showAddress, useWrite);
        close(fd);
    }
}

/* Probes descriptors 0 to 255 without changing them: F_GETFD fails on a closed one. Only the
   difference between two calls is used. */
static int openDescriptorCount(void)
{
    int count = 0;
    for (int fd = 0; fd < 256; ++fd)
        if (fcntl(fd, F_GETFD) >= 0)
            ++count;
    return count;
}

/* A forked child passes a pipe's reading end and a file in one SCM_RIGHTS message. */
static void passDescriptors(void)
{
    int pair[2];
    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "socketpair rights");
    /* The file is created before the fork so that the child's plain open finds it. The parent
       closes its own descriptor, so the one it later uses can only be the one received. */
    int file = open("passed.txt", O_RDWR | O_CREAT | O_TRUNC, 0600);
    CHECK(file >= 0, "open passed.txt");
    close(file);
    pid_t child = fork();
    if (child == 0) {
        int pipeEnds[2];
        CHECK(pipe(pipeEnds) == 0, "pipe");
        /* The bytes wait in the pipe's buffer and outlive the child, because the passed reading
           end keeps the pipe alive. */
        CHECK(write(pipeEnds[1], "pipe data", 9) == 9, "write pipe");
        int passed = open("passed.txt", O_RDWR);
        union {
            char bytes[CMSG_SPACE(2 * sizeof(int))];
            struct cmsghdr align;
        } control;
        memset(&control, 0, sizeof control);
        /* A stream socket needs at least one byte of ordinary data to carry the control message. */
        struct iovec data = {"d", 1};
        struct msghdr message = {0};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        struct cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        /* CMSG_LEN counts the header and the two descriptors without trailing padding, 12 + 8 = 20
           on i386; the buffer itself is sized with CMSG_SPACE, which includes any padding. */
        c->cmsg_len = CMSG_LEN(2 * sizeof(int));
        int fds[2] = {pipeEnds[0], passed};
        memcpy(CMSG_DATA(c), fds, sizeof fds);
        _exit(sendmsg(pair[0], &message, 0) == 1 ? 0 : 5);
    }
    /* Counted after the fork and before recvmsg, so the growth printed below is just what the
       message installed: 2. */
    int before = openDescriptorCount();
    char byte;
    union {
        char bytes[CMSG_SPACE(4 * sizeof(int))];
        struct cmsghdr align;
    } control;
    struct iovec data = {&byte, 1};
    struct msghdr message = {0};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    ssize_t got = recvmsg(pair[1], &message, 0);
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    int fds[2] = {-1, -1};
    if (c != NULL && c->cmsg_type == SCM_RIGHTS)
        memcpy(fds, CMSG_DATA(c), sizeof fds);
    printf("rights: received %zd byte, message length %u, descriptors grew by %d, child %d\n",
           got, c ? (unsigned)c->cmsg_len : 0, openDescriptorCount() - before, waitChild(child));
    char text[16] = {0};
    printf("rights: from the pipe %zd \"%s\"\n", read(fds[0], text, 9), text);
    CHECK(write(fds[1], "file data", 9) == 9, "write passed file");
    /* The write left the offset at 9, the end of the file, so a read without this would return 0. */
    lseek(fds[1], 0, SEEK_SET);
    memset(text, 0, sizeof text);
    printf("rights: the file reads back %zd \"%s\"\n", read(fds[1], text, 9), text);
    close(fds[0]);
    close(fds[1]);
    close(pair[0]);
    close(pair[1]);
    unlink("passed.txt");
}

/* Failures come back as numbers that show in the output: -1000 - errno when the call fails, such
   as -1092 for errno 92, and -2000 when the length is not that of an int. */
static int intOption(int fd, int level, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(fd, level, option, &value, &length) != 0)
        return -1000 - errno;
    return length == sizeof value ? value : -2000;
}

static void options(void)
{
    int tcpSocket = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(tcpSocket, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(tcpSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(tcpSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct linger linger = {1, 7};
    setsockopt(tcpSocket, SOL_SOCKET, SO_LINGER, &linger, sizeof linger);
    struct linger back = {0, 0};
    socklen_t backLength = sizeof back;
    getsockopt(tcpSocket, SOL_SOCKET, SO_LINGER, &back, &backLength);
    printf("options: keepalive %d reuseaddr %d nodelay %d linger %d %d, type %d error %d "
           "acceptconn %d\n",
           intOption(tcpSocket, SOL_SOCKET, SO_KEEPALIVE) != 0,
           intOption(tcpSocket, SOL_SOCKET, SO_REUSEADDR) != 0,
           intOption(tcpSocket, IPPROTO_TCP, TCP_NODELAY) != 0, back.l_onoff, back.l_linger,
           intOption(tcpSocket, SOL_SOCKET, SO_TYPE), intOption(tcpSocket, SOL_SOCKET, SO_ERROR),
           intOption(tcpSocket, SOL_SOCKET, SO_ACCEPTCONN));
    close(tcpSocket);

    int pair[2];
    CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == 0, "socketpair options");
    struct timeval timeout = {0, 250000};
    setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    /* Starts from 9, 9 so that a getsockopt that fills nothing in is visible in the printed
       timeout. */
    struct timeval readBack = {9, 9};
    socklen_t readLength = sizeof readBack;
    getsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &readBack, &readLength);
    char byte;
    errno = 0;
    /* Nothing has been sent, so this blocks for about a quarter of a second and then fails with
       EAGAIN. */
    ssize_t nothing = recv(pair[1], &byte, 1, 0);
    printf("options: timeout %ld.%06ld, recv %zd %s\n", (long)readBack.tv_sec,
           (long)readBack.tv_usec, nothing, errno == EAGAIN ? "EAGAIN" : "other");

    /* Turned on before the send so that the kernel attaches the sender's credentials, although the
       sender passes no control message. */
    setsockopt(pair[1], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
    CHECK(send(pair[0], "c", 1, 0) == 1, "send credentials");
    union {
        char bytes[CMSG_SPACE(sizeof(struct ucred))];
        struct cmsghdr align;
    } control;
    struct iovec data = {&byte, 1};
    struct msghdr message = {0};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    recvmsg(pair[1], &message, 0);
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    struct ucred credentials = {0, 0, 0};
    if (c != NULL && c->cmsg_type == SCM_CREDENTIALS)
        memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
    printf("options: implicit credentials pid %s uid %s gid %s\n",
           credentials.pid == getpid() ? "ours" : "other",
           credentials.uid == getuid() ? "ours" : "other",
           credentials.gid == getgid() ? "ours" : "other");
    close(pair[0]);
    close(pair[1]);

    CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0, "socketpair peer");
    struct ucred peer = {0, 0, 0};
    socklen_t peerLength = sizeof peer;
    /* For a socketpair the peer's credentials are those of the process that created it, so the pid
       is our own. */
    getsockopt(pair[0], SOL_SOCKET, SO_PEERCRED, &peer, &peerLength);
    printf("options: SO_PEERCRED length %u pid %s\n", peerLength,
           peer.pid == getpid() ? "ours" : "other");
    close(pair[0]);
    close(pair[1]);
}

/* Makes the calls by their i386 system call numbers instead of through the library's socket
   functions, which may take another route into the kernel. */
static void directNumbers(void)
{
    int fd = (int)syscall(359, AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    printf("direct: socket %s, bind %ld", fd >= 0 ? "made" : "failed",
           syscall(361, fd, &address, sizeof address));
    socklen_t length = sizeof address;
    long name = syscall(367, fd, &address, &length);
    printf(", getsockname %ld length %u family %d\n", name, length, address.sin_family);
    errno = 0;
    /* 200 is more than the 128 bytes of the largest socket address, so the kernel refuses the
       length with EINVAL before it reads past the 16-byte structure. */
    long bad = syscall(361, fd, &address, 200);
    printf("direct: bind of 200 bytes %ld errno %d\n", bad, errno);
    close(fd);
}

/* sendmmsg of three datagrams on a connected UDP pair, then recvmmsg with MSG_WAITFORONE and a
 * timeout: the three queued ones, then nothing waiting. */
static void multipleMessages(void)
{
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    CHECK(bind(receiver, (struct sockaddr*)&address, length) == 0, "bind mmsg");
    CHECK(getsockname(receiver, (struct sockaddr*)&address, &length) == 0, "getsockname mmsg");
    CHECK(connect(sender, (struct sockaddr*)&address, length) == 0, "connect mmsg");

    const char* texts[3] = {"one", "second", "the third"};
    struct iovec out[3];
    struct mmsghdr sent[3];
    /* Zeroed headers mean no destination and no control data; the connected socket supplies the
       address. */
    memset(sent, 0, sizeof sent);
    for (int i = 0; i < 3; ++i) {
        out[i].iov_base = (void*)texts[i];
        out[i].iov_len = strlen(texts[i]);
        sent[i].msg_hdr.msg_iov = &out[i];
        sent[i].msg_hdr.msg_iovlen = 1;
    }
    int count = sendmmsg(sender, sent, 3, 0);
    printf("mmsg: sendmmsg %d, lengths %u %u %u\n", count, sent[0].msg_len, sent[1].msg_len,
           sent[2].msg_len);

    char buffers[4][16];
    struct iovec in[4];
    struct sockaddr_in from[4];
    /* Four slots for three datagrams: MSG_WAITFORONE stops waiting once one has arrived, so the
       call returns 3 instead of blocking for a fourth. */
    struct mmsghdr received[4];
    memset(received, 0, sizeof received);
    memset(buffers, 0, sizeof buffers);
    for (int i = 0; i < 4; ++i) {
        in[i].iov_base = buffers[i];
        /* One byte is held back so that the zeroed buffer stays terminated even when a datagram
           fills it. */
        in[i].iov_len = sizeof buffers[i] - 1;
        received[i].msg_hdr.msg_iov = &in[i];
        received[i].msg_hdr.msg_iovlen = 1;
        received[i].msg_hdr.msg_name = &from[i];
        received[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    struct timespec timeout = {5, 0};
    count = recvmmsg(receiver, received, 4, MSG_WAITFORONE, &timeout);
    printf("mmsg: recvmmsg %d:", count);
    for (int i = 0; i < count && i < 4; ++i)
        printf(" [%s] %u from loopback %d", buffers[i], received[i].msg_len,
               from[i].sin_addr.s_addr == htonl(INADDR_LOOPBACK));
    printf("\n");
    errno = 0;
    count = recvmmsg(receiver, received, 4, MSG_DONTWAIT, NULL);
    printf("mmsg: with nothing queued %d %s\n", count, errno == EAGAIN ? "EAGAIN" : "other");
    close(sender);
    close(receiver);
}

int main(void)
{
    /* With no buffering, a forked child never inherits output that is still waiting to be written. */
    setvbuf(stdout, NULL, _IONBF, 0);
    localSockets();
    tcp();
    udp();
    routeNetlink();
    passDescriptors();
    options();
    multipleMessages();
    directNumbers();
    return 0;
}
