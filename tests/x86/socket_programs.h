/* What the socket test programs share: the headers every one of them uses, and CHECK, which
 * prints the failed condition with errno and ends the program. */
#ifndef SOCKET_PROGRAMS_H
#define SOCKET_PROGRAMS_H

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#define CHECK(cond, what)                                                         \
    do {                                                                          \
        if (!(cond)) {                                                            \
            printf("FAILED %s: %s (errno %d)\n", what, #cond, errno);             \
            exit(1);                                                              \
        }                                                                         \
    } while (0)

#endif
