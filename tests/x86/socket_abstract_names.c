/* Abstract local socket names read back exactly as they were bound: getsockname, the peer's
 * name in accept and recvfrom give the program's own bytes and length, a name read back
 * reaches its socket (a server's address handed to its clients, a name the kernel chose), and
 * "x" and "/x" are two names. Names carry the pid so that concurrent runs never meet. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static socklen_t abstractAddress(struct sockaddr_un *address, const char *name)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path + 1, name, strlen(name));
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + strlen(name));
}

static const char *same(const struct sockaddr_un *a, socklen_t aLength,
                        const struct sockaddr_un *b, socklen_t bLength)
{
    return aLength == bLength && memcmp(a, b, aLength) == 0 ? "yes" : "no";
}

int main(void)
{
    const char *forms[] = {"hl-abstract-%d", "/hl-abstract-%d", "/tmp/.hl-abstract/%d"};
    for (unsigned i = 0; i < sizeof forms / sizeof forms[0]; i++) {
        char name[64];
        snprintf(name, sizeof name, forms[i], (int)getpid());
        struct sockaddr_un address, back, peer;
        socklen_t length = abstractAddress(&address, name), backLength = sizeof back;
        int server = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(server, (struct sockaddr *)&address, length) != 0 || listen(server, 1) != 0) {
            perror("bind");
            return 1;
        }
        getsockname(server, (struct sockaddr *)&back, &backLength);
        printf("form %u: getsockname gives the bound name: %s\n", i,
               same(&address, length, &back, backLength));
        /* A client reaches the server by the name read back, from a name of its own. */
        char clientName[80];
        snprintf(clientName, sizeof clientName, "%s.client", name);
        struct sockaddr_un own;
        socklen_t ownLength = abstractAddress(&own, clientName);
        int client = socket(AF_UNIX, SOCK_STREAM, 0);
        bind(client, (struct sockaddr *)&own, ownLength);
        int reached = connect(client, (struct sockaddr *)&back, backLength) == 0;
        printf("form %u: the name read back reaches the server: %s\n", i, reached ? "yes" : "no");
        socklen_t peerLength = sizeof peer;
        int accepted = reached ? accept(server, (struct sockaddr *)&peer, &peerLength) : -1;
        if (accepted >= 0) {
            printf("form %u: accept gives the client's name: %s\n", i,
                   same(&own, ownLength, &peer, peerLength));
            close(accepted);
        }
        close(client);
        close(server);
    }
    /* "x" and "/x" are two names; a datagram's sender reads back as it was bound. */
    char plain[64], slashed[64];
    snprintf(plain, sizeof plain, "hl-two-%d", (int)getpid());
    snprintf(slashed, sizeof slashed, "/hl-two-%d", (int)getpid());
    struct sockaddr_un a, b, from;
    socklen_t aLength = abstractAddress(&a, plain), bLength = abstractAddress(&b, slashed);
    int first = socket(AF_UNIX, SOCK_DGRAM, 0), second = socket(AF_UNIX, SOCK_DGRAM, 0);
    int both = bind(first, (struct sockaddr *)&a, aLength) == 0 &&
               bind(second, (struct sockaddr *)&b, bLength) == 0;
    printf("\"x\" and \"/x\" are two names: %s\n", both ? "yes" : "no");
    sendto(second, "d", 1, 0, (struct sockaddr *)&a, aLength);
    char byte;
    socklen_t fromLength = sizeof from;
    recvfrom(first, &byte, 1, 0, (struct sockaddr *)&from, &fromLength);
    printf("recvfrom gives the sender's name: %s\n", same(&b, bLength, &from, fromLength));
    /* A name the kernel chooses (bind with the family alone): five hex digits that reach it. */
    struct sockaddr_un chosen;
    socklen_t chosenLength = sizeof chosen;
    int autobound = socket(AF_UNIX, SOCK_DGRAM, 0);
    sa_family_t family = AF_UNIX;
    int made = bind(autobound, (struct sockaddr *)&family, sizeof family) == 0;
    getsockname(autobound, (struct sockaddr *)&chosen, &chosenLength);
    int hex = chosenLength == offsetof(struct sockaddr_un, sun_path) + 6 && chosen.sun_path[0] == 0;
    for (int k = 1; k < 6 && hex; k++)
        hex = strchr("0123456789abcdef", chosen.sun_path[k]) != NULL;
    printf("an automatic name is five hex digits: %s\n", made && hex ? "yes" : "no");
    int sent = sendto(second, "e", 1, 0, (struct sockaddr *)&chosen, chosenLength) == 1;
    int got = sent && recv(autobound, &byte, 1, 0) == 1 && byte == 'e';
    printf("the automatic name read back reaches its socket: %s\n", got ? "yes" : "no");
    return 0;
}
