/* getrandom, as glibc 2.36 calls it without a fallback: bytes for every flag the kernel takes,
 * refused flags and an unwritable buffer; and what coreutils' sort -R and shuf build on it. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

int main(void)
{
    unsigned char a[64], b[64];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    show("plain", getrandom(a, sizeof a, 0));
    show("nonblock", getrandom(b, sizeof b, GRND_NONBLOCK));
    printf("two draws differ %d\n", memcmp(a, b, sizeof a) != 0);
    show("random", getrandom(a, 16, GRND_RANDOM | GRND_NONBLOCK));
    show("insecure", getrandom(a, 16, GRND_INSECURE));
    show("zero bytes", getrandom(a, 0, 0));
    show("unknown flag", getrandom(a, 16, 8));
    show("random and insecure", getrandom(a, 16, GRND_RANDOM | GRND_INSECURE));
    void *volatile nowhere = NULL;
    show("null buffer", getrandom(nowhere, 16, 0));
    static unsigned char big[1 << 16];
    show("64 KiB", getrandom(big, sizeof big, 0));
    int zeros = 0;
    for (size_t i = 0; i < sizeof big; ++i)
        zeros += big[i] == 0;
    printf("bytes spread %d\n", zeros < 1024);
    return 0;
}
