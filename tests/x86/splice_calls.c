/* splice, tee, vmsplice and sync_file_range through their i386 call numbers, and the direct
 * (version 1) form of msgrcv through the ipc call, beside the kludge form: each answer and
 * what moved. Bad descriptors, flags and pointers too. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Drives pipe-moving calls, file range syncing and System V messages by raw i386 call number,
   printing each result or errno name. Everything runs in sequence over one temporary file and two
   pipes, and what one step leaves in a pipe is what the next step finds. A failed call is reported
   and the run goes on. Both pipes have to be drained before the refusal cases, some of which
   depend on an empty pipe. */
#define SPLICE 313
#define SYNC_FILE_RANGE 314
#define TEE 315
#define VMSPLICE 316
#define IPC 117
#define IPC_MSGSND 11
#define IPC_MSGRCV 12

/* The i386 layout of an iovec: two 32-bit words. Addresses are narrowed to fit, so the program has
   to run with 32-bit pointers. */
struct iovec32 {
    uint32_t base;
    uint32_t length;
};

/* Takes the syscall result directly, because errno must still belong to that call when its name is
   printed. */
static void report(const char* what, long result)
{
    if (result < 0)
        printf("%s: -1 %s\n", what, strerrorname_np(errno));
    else
        printf("%s: %ld\n", what, result);
}

/* Does a single read of at most 63 bytes, keeping one for the terminator. The write ends stay
   open, so an empty pipe would block here instead of giving end of file. */
static void drain(const char* what, int fd)
{
    char text[64];
    ssize_t n = read(fd, text, sizeof text - 1);
    text[n > 0 ? n : 0] = '\0';
    printf("%s: %zd \"%s\"\n", what, n, text);
}

int main(void)
{
    char name[] = "/tmp/splice-calls-XXXXXX";
    int file = mkstemp(name);
    /* The file lives on through its descriptor, so nothing is left in /tmp however the program
       ends. */
    unlink(name);
    write(file, "0123456789abcdef", 16);
    int in[2], out[2];
    pipe(in);
    pipe(out);

    /* File to pipe at an offset the call moves, the file's own offset untouched. */
    int64_t offset = 4;
    report("splice file to pipe", syscall(SPLICE, file, &offset, in[1], NULL, 6, 0));
    /* Six bytes from offset 4 put "456789" in the pipe and move offset to 10, while the file's own
       position stays at 16 from the write. */
    printf("offset now %lld, file offset %ld\n", (long long)offset, (long)lseek(file, 0, SEEK_CUR));
    /* tee copies without consuming, splice then moves. */
    report("tee", syscall(TEE, in[0], out[1], 100, 0));
    /* tee asked for 100 but copies just the 6 bytes present. Moving 3 more leaves "456789456" in
       out and "789" in in. */
    report("splice pipe to pipe", syscall(SPLICE, in[0], NULL, out[1], NULL, 3, 0));
    drain("out", out[0]);
    drain("in", in[0]);
    /* Pipe to file at an offset. */
    write(in[1], "XY", 2);
    offset = 14;
    /* "XY" lands on bytes 14 and 15 in place of "ef", and offset ends at 16. */
    report("splice pipe to file", syscall(SPLICE, in[0], NULL, file, &offset, 2, 0));
    char back[17] = {0};
    pread(file, back, 16, 0);
    printf("file: %s, offset now %lld\n", back, (long long)offset);

    static char first[] = "vm", second[] = "splice";
    struct iovec32 vectors[2] = {{(uint32_t)(uintptr_t)first, 2},
                                 {(uint32_t)(uintptr_t)second, 6}};
    /* The pipe may refer to the caller's pages instead of a copy, so both strings must stay
       unchanged until drained. Together they read "vmsplice", 8 bytes. */
    report("vmsplice", syscall(VMSPLICE, in[1], vectors, 2, 0));
    drain("in", in[0]);

    /* What each refuses. */
    report("splice bad descriptor", syscall(SPLICE, 99, NULL, out[1], NULL, 1, 0));
    report("splice no pipe", syscall(SPLICE, file, NULL, file, NULL, 1, 0));
    report("splice offset on a pipe", syscall(SPLICE, in[0], &offset, out[1], NULL, 1, 0));
    report("splice bad offset pointer", syscall(SPLICE, file, (void*)16, in[1], NULL, 1, 0));
    report("splice bad flags", syscall(SPLICE, in[0], NULL, out[1], NULL, 1, 0x80));
    /* A zero length returns 0 at once, although the pipe is empty and a longer request would wait. */
    report("splice nothing", syscall(SPLICE, in[0], NULL, out[1], NULL, 0, 0));
    /* Flag 2 asks not to block; without it this call would wait for good on the empty pipe. */
    report("splice empty pipe nonblocking", syscall(SPLICE, in[0], NULL, out[1], NULL, 1, 2));
    report("tee same pipe", syscall(TEE, in[0], in[1], 1, 0));
    report("tee file", syscall(TEE, file, out[1], 1, 0));
    report("tee bad flags", syscall(TEE, in[0], out[1], 1, 0x80));
    report("vmsplice bad descriptor", syscall(VMSPLICE, 99, vectors, 2, 0));
    report("vmsplice file", syscall(VMSPLICE, file, vectors, 2, 0));
    report("vmsplice bad vector", syscall(VMSPLICE, in[1], (void*)16, 2, 0));
    /* The limit is 1024 vectors, and the count is refused before the array is read, so having only
       two entries does no harm. */
    report("vmsplice too many", syscall(VMSPLICE, in[1], vectors, 1025, 0));
    report("vmsplice none", syscall(VMSPLICE, in[1], vectors, 0, 0));
    report("vmsplice bad flags", syscall(VMSPLICE, in[1], vectors, 1, 0x80));

    /* fd, offset and length as 64-bit halves, flags last. */
    report("sync_file_range", syscall(SYNC_FILE_RANGE, file, 0, 0, 16, 0, 7));
    /* A length of 0 means through to the end of the file. */
    report("sync_file_range whole file", syscall(SYNC_FILE_RANGE, file, 0, 0, 0, 0, 2));
    report("sync_file_range bad flags", syscall(SYNC_FILE_RANGE, file, 0, 0, 16, 0, 8));
    /* The low half comes first: 0xfffffff0 with 0xffffffff above it is -16. */
    report("sync_file_range negative offset",
           syscall(SYNC_FILE_RANGE, file, 0xfffffff0u, 0xffffffffu, 16, 0, 2));
    report("sync_file_range bad descriptor", syscall(SYNC_FILE_RANGE, 99, 0, 0, 16, 0, 2));
    report("sync_file_range pipe", syscall(SYNC_FILE_RANGE, in[0], 0, 0, 16, 0, 2));

    /* msgrcv: the kludge form (version 0) and the direct form (version 1). */
    int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    struct {
        long type;
        char text[16];
    } message = {5, "first"}, received;
    /* The size counts the text alone, not the type: "first" and its NUL make 6, "second" makes 7. */
    syscall(IPC, IPC_MSGSND, queue, 6, 0, &message);
    strcpy(message.text, "second");
    message.type = 6;
    syscall(IPC, IPC_MSGSND, queue, 7, 0, &message);
    /* The version 0 call has no argument left for the type, so buffer pointer and type travel
       together in this record. */
    struct {
        void* msgp;
        long type;
    } kludge = {&received, 5};
    memset(&received, 0, sizeof received);
    report("msgrcv version 0", syscall(IPC, IPC_MSGRCV, queue, 16, 0, &kludge));
    printf("  type %ld text %s\n", received.type, received.text);
    memset(&received, 0, sizeof received);
    /* The version sits in the upper 16 bits of the call number. Here the buffer is passed directly
       and type 6 comes as the last argument, selecting "second". */
    report("msgrcv version 1", syscall(IPC, IPC_MSGRCV | 0x10000, queue, 16, 0, &received, 6));
    printf("  type %ld text %s\n", received.type, received.text);
    /* Both messages are gone by now, so IPC_NOWAIT is needed to get an error instead of a wait;
       type 0 accepts any message. */
    report("msgrcv version 1 empty", syscall(IPC, IPC_MSGRCV | 0x10000, queue, 16, IPC_NOWAIT,
                                             &received, 0));
    report("msgrcv version 1 bad buffer", syscall(IPC, IPC_MSGRCV | 0x10000, queue, 16,
                                                  IPC_NOWAIT, (void*)16, 0));
    report("msgsnd version 1", syscall(IPC, IPC_MSGSND | 0x10000, queue, 6, 0, &message));
    report("shmat version 1", syscall(IPC, 21 | 0x10000, 0, 0, 0, &received));
    report("unknown call version 1", syscall(IPC, 99 | 0x10000, 0, 0, 0, 0));
    /* A System V queue outlives its process, so it is removed explicitly, along with anything
       still in it. */
    msgctl(queue, IPC_RMID, NULL);
    return 0;
}
