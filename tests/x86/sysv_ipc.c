/* SysV message queues, semaphore sets and shared memory through the ipc call: values sent and
 * read back, the errors of short buffers, empty queues and timeouts, records of IPC_STAT, a
 * counter shared with a child, and a receive cut short by an alarm handler. Every object is
 * private to this run and removed before the end. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Exercises the libc SysV functions on private objects, one function per kind of object, and
   prints results through a helper that turns a negative value into the name of errno. Because the
   helper reads errno, it has to follow the call directly. Inside each function the order matters:
   a step relies on the messages, semaphore values or attaches that earlier steps left. Ids and
   addresses vary between runs, so they are reduced to 0, -1 or a truth value before printing. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* An empty handler is enough: it replaces SIGALRM's default action, which would end the process,
   and lets the blocked receive return EINTR. */
static void onAlarm(int signal) { (void)signal; }

/* glibc leaves this union for the program to define; the semctl command decides which member is
   read. */
union semun {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

struct message {
    long type;
    char text[16];
};

static void messages(void)
{
    int q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    show("msgget", q >= 0 ? 0 : -1);
    struct message m = {5, "abc"};
    show("msgsnd", msgsnd(q, &m, 3, 0));
    struct msqid_ds status;
    show("stat", msgctl(q, IPC_STAT, &status));
    printf("qnum %lu cbytes %lu\n", (unsigned long)status.msg_qnum,
           (unsigned long)status.msg_cbytes);
    /* Only 3 bytes are received over this fill, so the text prints as "abcx" and shows that
       nothing behind them was touched. */
    memset(&m, 'x', sizeof m);
    show("msgrcv", msgrcv(q, &m, sizeof m.text, 0, 0));
    printf("type %ld text %.4s\n", m.type, m.text);
    m.type = 7;
    memcpy(m.text, "abcdefgh", 8);
    msgsnd(q, &m, 8, 0);
    /* The 8-byte message does not fit in 4, so the call fails with E2BIG and the message stays
       queued for the next receive. */
    show("short buffer", msgrcv(q, &m, 4, 0, IPC_NOWAIT));
    memset(m.text, 0, sizeof m.text);
    /* MSG_NOERROR shortens the message to "abcd" and drops the rest; the cleared buffer supplies
       the terminating zero. */
    show("cut", msgrcv(q, &m, 4, 7, IPC_NOWAIT | MSG_NOERROR));
    printf("cut text %s\n", m.text);
    show("empty", msgrcv(q, &m, 4, 0, IPC_NOWAIT));
    show("negative size", msgsnd(q, &m, (size_t)-1, 0));
    struct sigaction action = {0};
    action.sa_handler = onAlarm;
    sigaction(SIGALRM, &action, NULL);
    alarm(1);
    /* Without IPC_NOWAIT this blocks on the empty queue until the alarm arrives a second later. */
    show("interrupted", msgrcv(q, &m, 4, 0, 0));
    show("rmid", msgctl(q, IPC_RMID, NULL));
    show("removed", msgsnd(q, &m, 1, 0));
}

static void semaphores(void)
{
    int s = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
    show("semget", s >= 0 ? 0 : -1);
    union semun arg;
    arg.val = 3;
    show("setval", semctl(s, 0, SETVAL, arg));
    show("getval", semctl(s, 0, GETVAL));
    unsigned short values[2] = {4, 9};
    arg.array = values;
    show("setall", semctl(s, 0, SETALL, arg));
    values[0] = values[1] = 0;
    show("getall", semctl(s, 0, GETALL, arg));
    printf("values %u %u\n", values[0], values[1]);
    /* Semaphore 1 holds 9, so taking 10 cannot proceed and IPC_NOWAIT turns the wait into EAGAIN. */
    struct sembuf op = {1, -10, IPC_NOWAIT};
    show("below zero", semop(s, &op, 1));
    op.sem_flg = 0;
    /* 10 ms; nobody raises the semaphore, so the wait runs out. */
    struct timespec limit = {0, 10000000};
    show("timed", semtimedop(s, &op, 1, &limit));
    /* 9 - 2 leaves 7, the value read next. */
    op.sem_op = -2;
    show("take", semop(s, &op, 1));
    show("after take", semctl(s, 1, GETVAL));
    struct semid_ds status;
    arg.buf = &status;
    show("stat", semctl(s, 0, IPC_STAT, arg));
    printf("nsems %lu\n", (unsigned long)status.sem_nsems);
    show("rmid", semctl(s, 0, IPC_RMID));
}

static void sharedMemory(void)
{
    int m = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
    show("shmget", m >= 0 ? 0 : -1);
    volatile int *counter = shmat(m, NULL, 0);
    printf("below the stack: %d\n", (uintptr_t)counter < 0xBF000000u && counter != (void *)-1);
    *counter = 1;
    pid_t child = fork();
    if (child == 0) {
        *counter += 41;
        /* The child's exit also drops its inherited attach, so the count printed later is 1. */
        _exit(0);
    }
    /* Waiting first makes the read see the child's update: 1 + 41 = 42. */
    waitpid(child, NULL, 0);
    printf("counter %d\n", *counter);
    struct shmid_ds status;
    show("stat", shmctl(m, IPC_STAT, &status));
    printf("size %lu attached %lu\n", (unsigned long)status.shm_segsz,
           (unsigned long)status.shm_nattch);
    void *unaligned = (char *)counter + 100;
    show("unaligned", (long)shmat(m, unaligned, 0));
    void *at = (void *)counter;
    show("shmdt", shmdt(at));
    /* With this flag mmap does not replace an existing mapping, so getting the same address shows
       that shmdt really freed the range. */
    void *again = mmap(at, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                       -1, 0);
    printf("reused %d\n", again == at);
    show("rmid", shmctl(m, IPC_RMID, NULL));
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    messages();
    semaphores();
    sharedMemory();
    return 0;
}
