/* A datagram socket bound to the loopback address shows in /proc/net/udp with the address in
 * the kernel's x86 notation (0100007F) and its port. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Binds a UDP socket to a loopback port chosen by the kernel, learns the port through getsockname
   and looks for the pair in the kernel's socket table. The socket stays open until the table has
   been read, because its entry lasts only as long as the socket. */
int main(void)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, (struct sockaddr*)&address, sizeof address) != 0) {
        perror("bind");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(s, (struct sockaddr*)&address, &length);
    char wanted[32];
    /* The port is written in host order as four uppercase hex digits: port 5000 becomes 1388. */
    snprintf(wanted, sizeof wanted, "0100007F:%04X", ntohs(address.sin_port));

    FILE* table = fopen("/proc/net/udp", "r");
    if (!table) {
        perror("/proc/net/udp");
        return 1;
    }
    char line[512];
    int lines = 0, found = 0;
    char first[16] = "";
    while (fgets(line, sizeof line, table)) {
        if (lines++ == 0)
            sscanf(line, "%15s", first);
        char local[64];
        /* Skips the slot column and takes the local address; the header row yields a word that
           cannot match. */
        if (sscanf(line, "%*s %63s", local) == 1 && strcmp(local, wanted) == 0)
            found = 1;
    }
    fclose(table);
    printf("header begins with: %s\n", first);
    printf("bound socket listed as 0100007F with its port: %s\n", found ? "yes" : "no");
    close(s);
    return 0;
}
