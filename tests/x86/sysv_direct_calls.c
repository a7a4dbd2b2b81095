/* The direct SysV IPC calls (393 to 402, and semtimedop_time64, 420) next to the ipc call: each object made one way is used
 * the other way, so both reach the same sets, segments and queues. Records come back in the
 * IPC_64 layout; semctl takes its argument itself. Every object is private and removed. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Drives semaphores, shared memory and message queues by raw call number and cross-checks them
   through the libc functions on the same objects. The enumerators count up from SEMGET, so their
   order is the numbering: MSGCTL comes out as 402. The three test functions share no objects;
   within one, the steps depend on the state left by earlier ones, and the last steps use an id
   already removed. Results go through show, which prints a value or the name of errno. */
enum { SEMGET = 393, SEMCTL, SHMGET, SHMCTL, SHMAT, SHMDT, MSGGET, MSGSND, MSGRCV, MSGCTL };
enum { SEMTIMEDOP_TIME64 = 420 };

/* errno is read here, so the call under test must be the last one made before show. */
static void show(const char *what, long result)
{
    if (result < 0)
        printf("%-26s -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%-26s %ld\n", what, result);
}

static void semaphores(void)
{
    long set = syscall(SEMGET, IPC_PRIVATE, 3, IPC_CREAT | 0600);
    /* The id differs between runs, so only success or failure is printed. */
    show("semget", set >= 0 ? 0 : -1);
    show("semctl SETVAL", syscall(SEMCTL, set, 1, SETVAL, 7));
    show("semctl GETVAL", syscall(SEMCTL, set, 1, GETVAL, 0));
    show("libc GETVAL", semctl(set, 1, GETVAL));
    unsigned short values[3] = {4, 5, 6};
    show("semctl SETALL", syscall(SEMCTL, set, 0, SETALL, values));
    /* Cleared so that the 4, 5, 6 printed below can only come from GETALL. */
    memset(values, 0, sizeof values);
    show("libc GETALL", semctl(set, 0, GETALL, values));
    printf("values %u %u %u\n", values[0], values[1], values[2]);
    struct semid_ds record;
    /* The 0xee fill makes a field that the call leaves unwritten stand out in the output. */
    memset(&record, 0xee, sizeof record);
    show("semctl IPC_STAT", syscall(SEMCTL, set, 0, IPC_STAT, &record));
    printf("nsems %lu mode %o\n", (unsigned long)record.sem_nsems, record.sem_perm.mode & 0777);
    /* semtimedop_time64: 64-bit seconds, and only the low word of the nanoseconds counts. */
    struct {
        const char* what;
        short change;
        long long seconds, nanoseconds;
        int noTimeout;
    } timed[] = {
        {"time64 up", 2, 0, 1000, 0},
        {"time64 would wait", -9, 0, 1000, 0},
        {"time64 high nanosecond bits", -9, 0, 0x100000005LL, 0},
        {"time64 a second of nanos", -9, 0, 1000000000, 0},
        {"time64 negative seconds", -9, -1, 0, 0},
        {"time64 down, no time-out", -1, 0, 0, 1},
    };
    /* Semaphore 2 starts at 6 from SETALL and the first row raises it to 8, so a change of -9
       cannot be met and those rows must end with an error. */
    for (unsigned i = 0; i < sizeof timed / sizeof timed[0]; i++) {
        struct sembuf operation = {2, timed[i].change, 0};
        /* Two 64-bit words, seconds first, which is the record the time64 call reads whatever the
           size of libc's time_t. */
        long long limit[2] = {timed[i].seconds, timed[i].nanoseconds};
        show(timed[i].what,
             syscall(SEMTIMEDOP_TIME64, set, &operation, 1, timed[i].noTimeout ? NULL : limit));
    }
    /* 6 + 2 - 1 = 7; the failed -9 rows must have left the value alone. */
    show("time64 value", syscall(SEMCTL, set, 2, GETVAL, 0));
    struct sembuf operation = {2, 1, 0};
    /* Adding 1 would succeed at once, so a failure here is due to the time-out pointer alone. */
    show("time64 unmapped time-out", syscall(SEMTIMEDOP_TIME64, set, &operation, 1, 16));
    show("time64 no operations", syscall(SEMTIMEDOP_TIME64, set, &operation, 0, NULL));
    show("semctl bad command", syscall(SEMCTL, set, 0, 99, 0));
    show("semctl negative command", syscall(SEMCTL, set, 0, -1, 0));
    show("semctl IPC_STAT unmapped", syscall(SEMCTL, set, 0, IPC_STAT, 16));
    show("semctl IPC_RMID", syscall(SEMCTL, set, 0, IPC_RMID, 0));
    show("semctl removed", syscall(SEMCTL, set, 0, GETVAL, 0));
}

static void segments(void)
{
    /* 8192 bytes are two 4096-byte pages; offset 4100 below lies 4 bytes into the second, so both
       must be shared. */
    long segment = syscall(SHMGET, IPC_PRIVATE, 8192, IPC_CREAT | 0600);
    show("shmget", segment >= 0 ? 0 : -1);
    char *direct = (char *)syscall(SHMAT, segment, 0, 0);
    show("shmat", direct == (char *)-1 ? -1 : 0);
    /* A second attach of the same segment gives another address for the same pages and brings
       nattch to 2. */
    char *other = shmat(segment, 0, 0);
    strcpy(direct + 4100, "through the direct attach");
    printf("other sees: %s\n", other + 4100);
    struct shmid_ds record;
    memset(&record, 0xee, sizeof record);
    show("shmctl IPC_STAT", syscall(SHMCTL, segment, IPC_STAT, &record));
    printf("segsz %lu nattch %lu\n", (unsigned long)record.shm_segsz,
           (unsigned long)record.shm_nattch);
    /* One byte past a page boundary, without SHM_RND, is refused with EINVAL. */
    show("shmat misaligned", syscall(SHMAT, segment, (long)direct + 1, 0));
    show("shmdt", syscall(SHMDT, direct));
    /* Nothing is attached at this address any more, so the second detach fails. */
    show("shmdt again", syscall(SHMDT, direct));
    show("libc shmdt", shmdt(other));
    /* Both attaches are gone by now, so removal destroys the segment at once. */
    show("shmctl IPC_RMID", syscall(SHMCTL, segment, IPC_RMID, 0));
    show("shmat removed", syscall(SHMAT, segment, 0, 0));
}

static void messages(void)
{
    long queue = syscall(MSGGET, IPC_PRIVATE, IPC_CREAT | 0600);
    show("msgget", queue >= 0 ? 0 : -1);
    struct {
        long type;
        char text[16];
    } out = {5, "hello"}, in;
    /* The size 6 covers "hello" and its terminating zero, but not the type word. */
    show("msgsnd", syscall(MSGSND, queue, &out, 6, 0));
    /* A different type lets the receive below pick the second message while the first, of type 5,
       still waits ahead of it. */
    out.type = 9;
    show("libc msgsnd", msgsnd(queue, &out, 6, 0));
    struct msqid_ds record;
    memset(&record, 0xee, sizeof record);
    show("msgctl IPC_STAT", syscall(MSGCTL, queue, IPC_STAT, &record));
    /* Two messages of 6 bytes give qnum 2 and cbytes 12. */
    printf("qnum %lu cbytes %lu\n", (unsigned long)record.msg_qnum,
           (unsigned long)record.msg_cbytes);
    memset(&in, 0, sizeof in);
    show("msgrcv type 9", syscall(MSGRCV, queue, &in, 16, 9, IPC_NOWAIT));
    printf("type %ld text %s\n", in.type, in.text);
    /* Type 0 takes the oldest message, which is now the one of type 5. */
    show("libc msgrcv", msgrcv(queue, &in, 16, 0, IPC_NOWAIT));
    printf("type %ld text %s\n", in.type, in.text);
    show("msgrcv empty", syscall(MSGRCV, queue, &in, 16, 0, IPC_NOWAIT));
    show("msgrcv negative size", syscall(MSGRCV, queue, &in, -1, 0, IPC_NOWAIT));
    /* A message type must be positive; the array supplies a zero type followed by 4 bytes of text. */
    show("msgsnd type 0", syscall(MSGSND, queue, &(long[2]){0, 0}, 4, 0));
    show("msgctl IPC_RMID", syscall(MSGCTL, queue, IPC_RMID, 0));
    show("msgctl removed", syscall(MSGCTL, queue, IPC_STAT, &record));
    show("msgctl negative id", syscall(MSGCTL, -1, IPC_STAT, &record));
}

int main(void)
{
    /* Unbuffered, so lines already printed survive if a later call crashes the program. */
    setvbuf(stdout, NULL, _IONBF, 0);
    semaphores();
    segments();
    messages();
    return 0;
}
