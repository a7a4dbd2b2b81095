/* read() from a queue into a buffer whose tail runs into an unmapped page. Linux copies whole
 * buffers of the queue: when the queued bytes reach past the usable part, a pipe or a stream
 * socket answers EFAULT and keeps them all, and a datagram socket drops the datagram with
 * EFAULT; what fits before the page is read as usual. The expected output is native i386's
 * (qemu-i386 refuses any buffer that is not wholly mapped). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

static void show(const char* what, long result)
{
    if (result < 0)
        printf("%-34s %s\n", what, errno == EFAULT ? "EFAULT" : errno == EAGAIN ? "EAGAIN"
                                                                                  : "other");
    else
        printf("%-34s %ld\n", what, result);
}

int main(void)
{
    char* area = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(area + 4096, 4096);
    char* usable100 = area + 4096 - 100;
    static char big[2000];
    memset(big, 'q', sizeof big);

    int pipeEnds[2], stream[2], datagram[2];
    pipe2(pipeEnds, O_NONBLOCK);
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, stream);
    socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, datagram);
    struct {
        const char* name;
        int reader, writer;
    } queues[] = {
        {"pipe", pipeEnds[0], pipeEnds[1]},
        {"stream", stream[0], stream[1]},
        {"datagram", datagram[0], datagram[1]},
    };
    for (unsigned i = 0; i < 3; i++) {
        char what[64];
        const int in = queues[i].reader, out = queues[i].writer;
        /* More queued than the buffer's usable part, then another record. */
        write(out, big, 1000);
        write(out, big, 30);
        snprintf(what, sizeof what, "%s, 1000 queued, 100 usable", queues[i].name);
        show(what, read(in, usable100, 1000));
        snprintf(what, sizeof what, "%s, then", queues[i].name);
        show(what, read(in, big, sizeof big));
        show(what, read(in, big, sizeof big));
        /* Less than the usable part. */
        write(out, big, 60);
        snprintf(what, sizeof what, "%s, 60 queued, 100 usable", queues[i].name);
        show(what, read(in, usable100, 1000));
        snprintf(what, sizeof what, "%s, nothing queued", queues[i].name);
        show(what, read(in, usable100, 1000));
    }
    close(pipeEnds[1]);
    show("pipe at its end", read(pipeEnds[0], usable100, 1000));
    return 0;
}
