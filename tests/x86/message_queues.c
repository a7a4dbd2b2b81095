/* POSIX message queues: priorities received highest first, the attributes, a receive buffer
 * below the message size, a non-blocking receive on an empty queue, and the queue removed; the
 * I/O priority of the process as the host answers. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The call under test is evaluated as the argument, so errno still holds its error when it is read
   here; no other call may come between the two. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    char name[32];
    snprintf(name, sizeof name, "/q%d", (int)getpid());
    struct mq_attr attr = {0};
    attr.mq_maxmsg = 4;
    /* Receive buffers must hold at least these 16 bytes, whatever the length of the message that
       is waiting. */
    attr.mq_msgsize = 16;
    mqd_t q = mq_open(name, O_CREAT | O_EXCL | O_RDWR, 0600, &attr);
    show("open", q == (mqd_t)-1 ? -1 : 0);
    show("send low", mq_send(q, "low", 3, 1));
    show("send high", mq_send(q, "high", 4, 9));
    show("send middle", mq_send(q, "middle", 6, 5));
    struct mq_attr now;
    show("getattr", mq_getattr(q, &now));
    printf("maxmsg %ld msgsize %ld curmsgs %ld\n", now.mq_maxmsg, now.mq_msgsize, now.mq_curmsgs);
    char small[8] = "unset";
    /* 8 bytes are fewer than mq_msgsize, so this is EMSGSIZE and no message leaves the queue: the
       loop below still finds three. */
    show("small buffer", mq_receive(q, small, sizeof small, NULL));
    printf("small %s\n", small);
    for (int i = 0; i < 3; ++i) {
        /* The messages were sent without a terminating zero; the cleared buffer supplies it for
           %s. */
        char text[16] = {0};
        unsigned priority = 0;
        show("receive", mq_receive(q, text, sizeof text, &priority));
        printf("%s %u\n", text, priority);
    }
    /* A receive through q would block forever on the empty queue; this second descriptor answers
       EAGAIN instead. */
    mqd_t nonblocking = mq_open(name, O_RDONLY | O_NONBLOCK);
    char text[16];
    show("empty", mq_receive(nonblocking, text, sizeof text, NULL));
    show("close", mq_close(nonblocking));
    show("close", mq_close(q));
    show("unlink", mq_unlink(name));
    show("unlink again", mq_unlink(name));
    int priority = syscall(SYS_ioprio_get, 1, 0);
    /* The priority depends on the host, so only success is printed. */
    show("ioprio_get", priority >= 0 ? 0 : -1);
    show("ioprio_set", syscall(SYS_ioprio_set, 1, 0, priority));
    show("ioprio_get bad", syscall(SYS_ioprio_get, 99, 0));
    return 0;
}
