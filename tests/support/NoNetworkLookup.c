/* GoogleTest can stream results to a socket, which needs getaddrinfo; a static program cannot
 * use the C library's lookup, so the test library gets these refusing stand-ins instead. */
#include <netdb.h>

int heliartGtestNoGetaddrinfo(const char *node, const char *service,
                              const struct addrinfo *hints, struct addrinfo **res)
{
    (void)node;
    (void)service;
    (void)hints;
    *res = 0;
    return EAI_FAIL;
}

void heliartGtestNoFreeaddrinfo(struct addrinfo *res)
{
    (void)res;
}
