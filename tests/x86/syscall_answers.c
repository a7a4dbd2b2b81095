/* Answers of calls whose argument checks have an order: each line is one call and its result
 * or errno, compared with what Linux answers. Lock records on unreadable, read-only and
 * straddling pages through every lock command of fcntl and fcntl64; mmap into taken ranges
 * and page 0; mremap and madvise with unknown flags and advice; System V calls; control
 * messages of sendmsg and recvmsg on bad pages. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* Runs system calls on memory laid out so that the outcome depends on which argument the kernel
   looks at first, and prints one answer per call. Each test function maps its own pages, removes
   or write-protects some of them, aims calls at those places and passes the result to show. Many
   calls go through syscall rather than a C library wrapper, so odd commands, flags and pointers
   reach the kernel as written. Mapped addresses are mostly turned into words or a 0, since the
   output has to be the same from run to run. The functions keep their descriptors and pages to
   themselves, but later ones count on 0x1000 being unmapped. */
#define PAGE 4096

/* Takes the C library's convention: -1 means failure with the reason in errno. The call is made in
   the argument list, or just before, so nothing else can overwrite errno before it is printed
   here. */
static void show(const char *what, long result)
{
    if (result == -1)
        printf("%s: errno %d\n", what, errno);
    else
        printf("%s: %ld\n", what, result);
}

/* One record place per column: unmapped, read-only holding a bad type, read-only holding a
 * valid record, running into an unmapped page, writable and valid. */
enum { UNMAPPED, RO_BAD, RO_VALID, STRADDLE, WRITABLE, PLACES };
/* Indexed by the enum above, so names and places must stay in its order. */
static const char *placeNames[PLACES] = {"unmapped", "ro-bad", "ro-valid", "straddle", "rw"};
/* Filled by lockRecords before its loop; each entry points into one mapping of four pages. */
static char *places[PLACES];

/* A record of the whole file with pid 0; its first word is the lock type in both sizes. */
static void fillRecord(char *at, short type)
{
    /* 24 bytes cover the larger of the two i386 records, so the same bytes serve the 16-byte one
       as well. Start 0 with length 0 means from the beginning to the end of the file, however long
       it grows. */
    memset(at, 0, 24);
    memcpy(at, &type, 2);
}

/* Tries each lock command through both system calls on each place, then asks about locks held by a
   second process. */
static void lockRecords(void)
{
    char name[] = "/tmp/syscall-answers-XXXXXX";
    int fd = mkstemp(name);
    /* The open descriptor keeps the file alive, so nothing is left in /tmp however the test ends. */
    unlink(name);
    if (fd < 0 || write(fd, "0123456789", 10) != 10) {
        puts("no scratch file");
        return;
    }
    /* The four pages become, in order: writable, unmapped, read-only, writable. */
    char *pages = mmap(0, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(pages + PAGE, PAGE);
    places[UNMAPPED] = pages + PAGE;
    /* The last 8 bytes before the hole hold the type, the whence and four bytes of the start; the
       rest of a record of either size lies in the unmapped page. */
    places[STRADDLE] = pages + PAGE - 8;
    places[RO_BAD] = pages + 2 * PAGE;
    places[RO_VALID] = pages + 2 * PAGE + 512;
    places[WRITABLE] = pages + 3 * PAGE;
    /* Gives a type of 0x5a5a, which is no lock type. Both read-only records must be written before
       the mprotect below, as a store after it would fault. */
    memset(places[RO_BAD], 0x5a, 64);
    fillRecord(places[RO_VALID], F_RDLCK);
    mprotect(pages + 2 * PAGE, PAGE, PROT_READ);
    const int cmds[] = {F_GETLK, F_SETLK, F_SETLKW, 12, 13, 14, 36, 37, 38};
    const long calls[] = {SYS_fcntl, SYS_fcntl64};
    for (unsigned c = 0; c < sizeof cmds / sizeof *cmds; ++c)
        for (unsigned k = 0; k < 2; ++k)
            for (int p = 0; p < PLACES; ++p) {
                char what[80];
                /* Filled anew each time: a query overwrites the record, and the release below
                   leaves it as F_UNLCK. */
                if (p == WRITABLE)
                    fillRecord(places[p], F_WRLCK);
                snprintf(what, sizeof what, "%s cmd %d %s", k ? "fcntl64" : "fcntl", cmds[c],
                         placeNames[p]);
                show(what, syscall(calls[k], fd, cmds[c], places[p]));
                if (p == WRITABLE) {
                    short type;
                    memcpy(&type, places[p], 2);
                    /* Tells a query from a request: a query that finds no conflict changes the
                       type from F_WRLCK (1) to F_UNLCK (2), while setting a lock, or a refused
                       call, leaves 1. */
                    printf("  type now %d\n", type);
                    fillRecord(places[p], F_UNLCK);
                    /* Releases the whole file with a command of the same group as the one tried:
                       37 for commands from 36 up, 13 for the others. As the writable place is the
                       last column, this also drops a read lock taken through the ro-valid record,
                       so the next row starts without locks. */
                    syscall(SYS_fcntl64, fd, cmds[c] >= 36 ? 37 : 13, places[p]);
                }
            }
    /* A lock the other process holds, seen through the 16-byte record: an end past 2 GB does
     * not fit, and is refused or cut. */
    const long long starts[] = {0x100000000ll, 0x10, 0x7ffffff0};
    /* Paired with starts by index. The first start (4 GB) does not fit in 32 bits; the second
       start fits but its length is above 0x7fffffff; in the third both numbers fit, and length 0
       means to the end of the file. */
    const long long lengths[] = {16, 0x90000000ll, 0};
    for (unsigned i = 0; i < 3; ++i) {
        /* Carries one byte from the child once it has tried its lock, so the parent does not ask
           too early. */
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_t child = fork();
        if (child == 0) {
            char wide[24];
            short type = F_WRLCK;
            memset(wide, 0, sizeof wide);
            memcpy(wide, &type, 2);
            /* In the 24-byte i386 record the 8-byte start stands at offset 4 and the 8-byte length
               at 12, with no padding between them. */
            memcpy(wide + 4, &starts[i], 8);
            memcpy(wide + 12, &lengths[i], 8);
            long r = syscall(SYS_fcntl64, fd, 13, wide);
            char answer = r == 0 ? 'y' : 'n';
            if (write(ready[1], &answer, 1) != 1)
                _exit(1);
            /* Record locks go away with the process that holds them, so the child has to stay
               alive until the parent has asked. */
            pause();
            _exit(0);
        }
        char answer = 0;
        if (read(ready[0], &answer, 1) != 1)
            answer = '?';
        /* All zero is a read lock on the whole file, which conflicts with a write lock anywhere in
           it. */
        char narrow[16];
        memset(narrow, 0, sizeof narrow);
        char what[80];
        snprintf(what, sizeof what, "held %c: F_GETLK start %#llx length %#llx", answer,
                 starts[i], lengths[i]);
        show(what, syscall(SYS_fcntl64, fd, F_GETLK, narrow));
        short type;
        int32_t start, length;
        /* Printed after a refused query too, which shows whether the record was touched. The
           holder's pid in the last four bytes is left out, as it changes from run to run. */
        memcpy(&type, narrow, 2);
        memcpy(&start, narrow + 4, 4);
        memcpy(&length, narrow + 8, 4);
        printf("  type %d start %#x length %#x\n", type, start, length);
        kill(child, SIGKILL);
        /* Waiting until the child is gone makes sure its lock is gone too before the next round
           asks. */
        waitpid(child, NULL, 0);
        close(ready[0]);
        close(ready[1]);
    }
}

static void mappings(void)
{
    /* Leaves a mapped page, a one-page hole and another mapped page; the offsets in the table
       count from the first. */
    char *a = mmap(0, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(a + PAGE, PAGE);
    const struct {
        const char *what;
        long offset;
        long length;
        int flags;
    } maps[] = {
        {"noreplace over a mapping", 0, PAGE, MAP_FIXED_NOREPLACE},
        {"noreplace over part of one", PAGE, 2 * PAGE, MAP_FIXED_NOREPLACE},
        {"noreplace and fixed over a mapping", 0, PAGE, MAP_FIXED_NOREPLACE | MAP_FIXED},
        {"noreplace unaligned", 100, PAGE, MAP_FIXED_NOREPLACE},
        {"noreplace into the hole", PAGE, PAGE, MAP_FIXED_NOREPLACE},
        {"fixed over a mapping", 2 * PAGE, PAGE, MAP_FIXED},
    };
    for (unsigned i = 0; i < sizeof maps / sizeof *maps; ++i) {
        char *want = a + maps[i].offset;
        char *got = mmap(want, maps[i].length, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | maps[i].flags, -1, 0);
        /* A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a mere hint and may
           map another place, so "elsewhere" is an answer of its own beside success and errno. */
        if (got == MAP_FAILED)
            show(maps[i].what, -1);
        else
            printf("%s: %s\n", maps[i].what, got == want ? "where asked" : "elsewhere");
    }
    /* MAP_FAILED cast to long is the -1 that show expects; a granted page 0 would print 0. */
    show("fixed at page 0", (long)mmap(0, PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                                       -1, 0));
    show("noreplace at page 0",
         (long)mmap(0, PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    /* The mapping type: a validated shared mapping is a file's, with known flags only. */
    char name[] = "/tmp/syscall-answers-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    if (fd < 0 || ftruncate(fd, PAGE) != 0)
        return;
    /* The row with descriptor 99 and an unknown flag has two faults, so its errno tells which is
       checked first. The last row gives the same flag to a private mapping, a type for which Linux
       ignores unknown flags. */
    const struct {
        const char *what;
        int flags;
        int descriptor;
    } types[] = {
        {"validated shared file", MAP_SHARED_VALIDATE, fd},
        {"validated shared file, MAP_SYNC", MAP_SHARED_VALIDATE | MAP_SYNC, fd},
        {"validated shared file, unknown flag", MAP_SHARED_VALIDATE | 0x800000, fd},
        {"validated shared file, MAP_POPULATE", MAP_SHARED_VALIDATE | MAP_POPULATE, fd},
        {"validated shared, bad descriptor", MAP_SHARED_VALIDATE | 0x800000, 99},
        {"validated shared anonymous", MAP_SHARED_VALIDATE | MAP_ANONYMOUS, -1},
        {"type 5", 0x5, fd},
        {"type 0xf", 0xf, fd},
        {"private file, unknown flag", MAP_PRIVATE | 0x800000, fd},
    };
    for (unsigned i = 0; i < sizeof types / sizeof *types; ++i) {
        void *got = mmap(0, PAGE, PROT_READ | PROT_WRITE, types[i].flags, types[i].descriptor, 0);
        show(types[i].what, got == MAP_FAILED ? -1 : 0);
        if (got != MAP_FAILED)
            munmap(got, PAGE);
    }
    close(fd);
    char *low = mmap((void *)0x1000, PAGE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                     -1, 0);
    printf("fixed at page 1: %s\n", low == (void *)0x1000 ? "where asked" : "refused");
    /* remaps and advice use 0x1000 as an unmapped address, so the page must not stay mapped. */
    if (low != MAP_FAILED)
        munmap(low, PAGE);
}

static void remaps(void)
{
    char *b = mmap(0, 4 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const unsigned flags[] = {0, 2, 4, 6, 8, 0x10, 0x80000000u, 0xff, 0xfffffff8u};
    for (unsigned i = 0; i < sizeof flags / sizeof *flags; ++i) {
        char what[64];
        snprintf(what, sizeof what, "mremap flags %#x", flags[i]);
        /* Asks to grow the first page to two while the page behind it is still mapped, so there is
           no room to grow in place. The new address is passed each time, whether or not the flags
           ask for one. */
        long r = syscall(SYS_mremap, b, PAGE, 2 * PAGE, flags[i], b + 2 * PAGE);
        if (r == (long)b)
            printf("%s: in place\n", what);
        else
            show(what, r == -1 ? -1 : 1);
        if (r != -1)
            syscall(SYS_mremap, b, 2 * PAGE, PAGE, 0, 0);
    }
    show("mremap move onto itself", syscall(SYS_mremap, b, PAGE, PAGE, 3, b));
    /* Two faults in one call: EINVAL means the flags were checked first, EFAULT that the address
       was. */
    show("mremap unknown flags on an unmapped page", syscall(SYS_mremap, 0x1000, PAGE, PAGE, 8, 0));
    show("mremap unaligned with unknown flags", syscall(SYS_mremap, b + 1, PAGE, PAGE, 8, 0));
    show("mremap to size 0", syscall(SYS_mremap, b, PAGE, 0, 0, 0));
}

static void advice(void)
{
    char *c = mmap(0, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17, 26, 27, 99, 0x7fffffff, -1};
    for (unsigned i = 0; i < sizeof values / sizeof *values; ++i) {
        char what[64];
        snprintf(what, sizeof what, "madvise %d", values[i]);
        show(what, syscall(SYS_madvise, c, PAGE, values[i]));
    }
    /* These two combine an unknown advice with a bad address; the two after them repeat the
       addresses with a valid advice, which shows the error the address gives alone. */
    show("madvise unknown on an unmapped page", syscall(SYS_madvise, 0x1000, PAGE, 0x7fffffff));
    show("madvise unknown unaligned", syscall(SYS_madvise, c + 1, PAGE, 0x7fffffff));
    show("madvise normal on an unmapped page", syscall(SYS_madvise, 0x1000, PAGE, 0));
    show("madvise normal unaligned", syscall(SYS_madvise, c + 1, PAGE, 0));
    /* Freeing the backing store is for shared mappings only. */
    char *shared = mmap(0, PAGE, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    show("madvise remove shared", syscall(SYS_madvise, shared, PAGE, MADV_REMOVE));
    char name[] = "/tmp/syscall-answers-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    if (fd < 0 || ftruncate(fd, PAGE) != 0)
        return;
    char *file = mmap(0, PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    /* This mapping has a file behind it but is private, so a refusal is not for want of a backing
       file. */
    show("madvise remove private file", syscall(SYS_madvise, file, PAGE, MADV_REMOVE));
}

/* Passes its arguments on to the one i386 entry for System V calls. The low 16 bits of call choose
   the operation and the high 16 bits are a version: msgrcv with version 1 takes the buffer
   straight from ptr and the message type from fifth, where 0 means the first message of any type. */
static long ipc(unsigned call, long first, long second, long third, const void *ptr, long fifth)
{
    return syscall(SYS_ipc, call, first, second, third, ptr, fifth);
}

/* System V calls through the multiplexer: what each reads first, and when its answer is
 * written. */
static void ipcOrder(void)
{
    char *pages = mmap(0, 2 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char *ro = pages + PAGE;
    /* The last four bytes of the 32-bit space, which a program cannot read. */
    char *top = (char *)0xfffffffc;
    mprotect(ro, PAGE, PROT_READ);
    int queue = ipc(13, IPC_PRIVATE, IPC_CREAT | 0600, 0, 0, 0);
    int set = ipc(2, IPC_PRIVATE, 1, IPC_CREAT | 0600, 0, 0);
    int segment = ipc(23, IPC_PRIVATE, PAGE, IPC_CREAT | 0600, 0, 0);
    if (queue < 0 || set < 0 || segment < 0) {
        puts("no ipc objects");
        return;
    }
    show("semop count -1 at the top", ipc(1, -1, -1, -1, top, -1));
    show("semop count 0", ipc(1, set, 0, 0, pages, 0));
    show("semop negative set, unreadable operations", ipc(1, -1, 1, 0, top, 0));
    show("semtimedop unreadable time-out, count 0", ipc(4, set, 0, 0, pages, (long)top));
    /* The multiplexer takes semctl's last argument by reference, as a word read at ptr. The next
       call pairs an unreadable word with a bad set, to show which is noticed first. */
    show("semctl through a null word", ipc(3, set, 0, 0, 0, 0));
    show("semctl through an unreadable word", ipc(3, -1, 0, 0, top, 0));
    int32_t message[3] = {0, 7, 7};
    show("msgsnd type 0", ipc(11, queue, 4, 0, message, 0));
    show("msgsnd unreadable type", ipc(11, -1, 4, 0, top, 0));
    /* The comma expression sets the type to 1 before the call, so only the queue is wrong here.
       The type stays 1 for the sends below; without this line they would fail for type 0. */
    show("msgsnd negative queue", ipc(11, -1, 4, 0, (message[0] = 1, message), 0));
    show("msgsnd huge size, text running off", ipc(11, queue, 0x7fffff00, 0, message, 0));
    show("msgrcv negative size", ipc(12 | 0x10000, queue, -1, 0, top, 0));
    show("msgrcv empty queue into read-only", ipc(12 | 0x10000, queue, 8, IPC_NOWAIT, ro, 0));
    show("msgsnd", ipc(11, queue, 4, 0, message, 0));
    /* The message sent just before is taken off the queue before the copy to the read-only page
       fails, so the next receive finds nothing. The order of these calls matters. */
    show("msgrcv into read-only", ipc(12 | 0x10000, queue, 8, IPC_NOWAIT, ro, 0));
    show("msgrcv after the lost message", ipc(12 | 0x10000, queue, 8, IPC_NOWAIT, pages, 0));
    show("shmat negative segment, unwritable answer", ipc(21, -1, 0, (long)ro, 0, 0));
    show("shmat with an unwritable answer", ipc(21, segment, 0, (long)ro, 0, 0));
    struct shmid_ds status;
    ipc(24, segment, IPC_STAT | 0x100, 0, &status, 0);
    /* Shows whether the segment stayed attached although its address could not be delivered. */
    printf("  attached %lu\n", (unsigned long)status.shm_nattch);
    /* System V objects outlive the process, so each is removed by hand. */
    ipc(14, queue, IPC_RMID, 0, 0, 0);
    /* The word at ptr is read even though IPC_RMID has no use for it, so ptr must be readable. */
    ipc(3, set, 0, IPC_RMID, pages, 0);
    ipc(24, segment, IPC_RMID, 0, 0, 0);
}

/* sendmsg reads control messages as far as it needs them; recvmsg takes the message, then
 * writes as much as the pages allow. */
static void messageControl(void)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
        return;
    char *pages = mmap(0, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    char *hole = pages + PAGE;
    char *ro = pages + 2 * PAGE;
    munmap(hole, PAGE);
    /* Junk for a header at the start of the page; the valid header goes to offset 256, clear of
       it. Both are written before the page becomes read-only. */
    memset(ro, 0x5a, 64);
    /* A read-only header whose fields are valid: the buffers are on the writable page. */
    char data[4] = "abc";
    struct iovec one = {data, 4};
    struct msghdr valid;
    memset(&valid, 0, sizeof valid);
    valid.msg_iov = &one;
    valid.msg_iovlen = 1;
    memcpy(ro + 256, &valid, sizeof valid);
    mprotect(ro, PAGE, PROT_READ);
    struct msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_iov = &one;
    m.msg_iovlen = 1;
    /* Control messages: one descriptor, its header readable and its data not; a length word
     * readable but bad; no readable length word; too short for a header; past INT_MAX. */
    struct cmsghdr *head = (struct cmsghdr *)(hole - 12);
    head->cmsg_len = 16;
    head->cmsg_level = SOL_SOCKET;
    head->cmsg_type = SCM_RIGHTS;
    /* At hole - 6 the length word is made of the upper half of the level (0) and the lower half of
       the type (1), which reads as 0x10000, or 65536, far more than the 20 bytes given. */
    const struct {
        const char *what;
        void *control;
        unsigned length;
    } sends[] = {
        {"sendmsg descriptor data beyond the page", hole - 12, 16},
        {"sendmsg length word readable, bad", hole - 6, 20},
        {"sendmsg length word unreadable", hole, 20},
        {"sendmsg control shorter than a header", pages, 4},
        {"sendmsg control length past INT_MAX", pages, 0x80000000u},
        {"sendmsg null control with a length", 0, 16},
    };
    for (unsigned i = 0; i < sizeof sends / sizeof *sends; ++i) {
        m.msg_control = sends[i].control;
        m.msg_controllen = sends[i].length;
        show(sends[i].what, syscall(SYS_sendmsg, pair[0], &m, MSG_DONTWAIT));
    }
    show("recvmsg read-only header of junk", syscall(SYS_recvmsg, pair[1], ro, MSG_DONTWAIT));
    /* Three descriptors each time; the receiving buffers differ. */
    struct {
        struct cmsghdr h;
        int fds[3];
    } three;
    /* 12 bytes of header and 3 * 4 of descriptors make 24, with no padding on i386. */
    three.h.cmsg_len = sizeof three;
    three.h.cmsg_level = SOL_SOCKET;
    three.h.cmsg_type = SCM_RIGHTS;
    three.fds[0] = 0;
    three.fds[1] = 1;
    three.fds[2] = 2;
    /* The second buffer really has room for a header and one descriptor (12 + 4), whatever its
       length claims; the third holds a header and no descriptor. */
    const struct {
        const char *what;
        char *control;
        unsigned length;
    } receives[] = {
        {"recvmsg control on a read-only page", ro, 64},
        {"recvmsg control with 16 bytes before a hole", hole - 16, 0x7fffffff},
        {"recvmsg control of 12 bytes", pages, 12},
    };
    for (unsigned i = 0; i < sizeof receives / sizeof *receives; ++i) {
        m.msg_control = &three;
        m.msg_controllen = sizeof three;
        /* One send for each receive, so every round reads its own message. */
        syscall(SYS_sendmsg, pair[0], &m, MSG_DONTWAIT);
        char in[8];
        struct iovec into = {in, sizeof in};
        struct msghdr r;
        /* recvmsg writes flags and control length back into the header, so each round starts from
           a fresh one. */
        memset(&r, 0, sizeof r);
        r.msg_iov = &into;
        r.msg_iovlen = 1;
        r.msg_control = receives[i].control;
        r.msg_controllen = receives[i].length;
        show(receives[i].what, syscall(SYS_recvmsg, pair[1], &r, MSG_DONTWAIT));
        printf("  flags %#x control length %u\n", r.msg_flags, (unsigned)r.msg_controllen);
        /* From 16 bytes on there is room for at least one descriptor behind the header. It is a
           new number in this process, so it is closed once it has been tested. */
        if (r.msg_controllen >= 16) {
            int got;
            memcpy(&got, (char *)r.msg_control + 12, 4);
            printf("  descriptor open %d\n", fcntl(got, F_GETFD) != -1);
            close(got);
        }
    }
    /* A read-only header with valid fields: the message is taken, then the call fails. */
    m.msg_control = 0;
    m.msg_controllen = 0;
    syscall(SYS_sendmsg, pair[0], &m, MSG_DONTWAIT);
    show("recvmsg read-only header", syscall(SYS_recvmsg, pair[1], ro + 256, MSG_DONTWAIT));
    /* If the call before took the message, the queue is empty and MSG_DONTWAIT turns the wait into
       EAGAIN; otherwise this would print the 4 bytes received. */
    show("recvmsg after it", syscall(SYS_recvmsg, pair[1], &valid, MSG_DONTWAIT));
    close(pair[0]);
    close(pair[1]);
}

int main(void)
{
    /* Without a buffer, a forked child has no copy of pending output, and lines already printed
       survive if a later call ends the process. */
    setvbuf(stdout, NULL, _IONBF, 0);
    lockRecords();
    mappings();
    remaps();
    advice();
    ipcOrder();
    messageControl();
    return 0;
}
