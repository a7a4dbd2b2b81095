/* Every call that writes a result into the program's memory, handed a buffer that runs into an
 * unmapped page: the result does not fit in the mapped part, so the answer is EFAULT (or the
 * host's short count), never a crash. Raw system calls, so that the C library adds nothing. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Probes system calls with result or argument buffers that stop at a hole in the address space,
   and prints one line per probed call. main maps two pages, unmaps the second and keeps the
   boundary in tail; near_end then gives addresses a chosen number of bytes before it. The groups
   run one after another and build the sockets, pipes, children and IPC objects they need, while
   CALL hands each answer to show. They share the boundary, the signal state and the working
   directory, so main makes tail-link before link_texts runs. */
static char* tail; /* the last bytes before the unmapped page */

/* The argument is the number of usable bytes left: near_end(4) leaves four mapped bytes and the
   fifth faults, while near_end(0) is itself the first unmapped byte. main has to set tail before
   any group runs. */
static char* near_end(unsigned bytes)
{
    return tail - bytes;
}

/* A failed syscall() returns -1 with the reason in errno, so show must run before another call can
   change it. Zero and positive counts both print ok, so values that vary between runs, such as the
   ticks of times, stay out of the output. */
static void show(const char* name, long result)
{
    if (result < 0)
        printf("%-28s -1 %s\n", name, strerror(errno));
    else
        printf("%-28s ok\n", name);
}

/* The arguments go to syscall() as they stand, one machine word each on 32-bit x86, so a plain 0
   can serve as a null pointer. */
#define CALL(name, ...) show(name, syscall(__VA_ARGS__))

/* Each call claims room for 256 bytes, so the copy itself meets the hole. The mapped part has to
   be shorter than the text, or the call would succeed. */
static void link_texts(void)
{
    CALL("readlink /proc/self/exe", SYS_readlink, "/proc/self/exe", near_end(4), 256);
    CALL("readlink /proc/self/cwd", SYS_readlink, "/proc/self/cwd", near_end(1), 256);
    /* The root link normally reads "/", a single byte that one mapped byte could hold; hence none
       is left here. */
    CALL("readlink /proc/self/root", SYS_readlink, "/proc/self/root", near_end(0), 256);
    CALL("readlink /proc/self/fd/0", SYS_readlink, "/proc/self/fd/0", near_end(2), 256);
    CALL("readlink /proc/self", SYS_readlink, "/proc/self", near_end(1), 256);
    CALL("readlinkat /proc/self/exe", SYS_readlinkat, AT_FDCWD, "/proc/self/exe", near_end(4),
         256);
    /* The text main gave this link has 34 characters, so 30 of them fall past the boundary. */
    CALL("readlink own link", SYS_readlink, "tail-link", near_end(4), 256);
    /* getcwd also stores the closing zero byte, so even the root directory needs two bytes. */
    CALL("getcwd", SYS_getcwd, near_end(1), 256);
}

static void records(void)
{
    int fd = open("/proc/self/stat", O_RDONLY);
    CALL("stat64", SYS_stat64, "/", near_end(8));
    CALL("lstat64", SYS_lstat64, "/", near_end(8));
    CALL("fstat64", SYS_fstat64, 0, near_end(8));
    CALL("fstatat64", SYS_fstatat64, AT_FDCWD, "/", near_end(8), 0);
    CALL("stat", SYS_stat, "/", near_end(8));
    CALL("fstat", SYS_fstat, 0, near_end(8));
    CALL("stat /proc/self/stat", SYS_stat64, "/proc/self/stat", near_end(8));
    CALL("fstat64 /proc file", SYS_fstat64, fd, near_end(8));
    CALL("statfs", SYS_statfs, "/", near_end(8));
    CALL("fstatfs", SYS_fstatfs, 0, near_end(8));
    /* The record's size is passed before its address; a size the kernel does not expect gives
       EINVAL before the buffer is touched. */
    CALL("statfs64", SYS_statfs64, "/", 84, near_end(8));
    CALL("fstatfs64", SYS_fstatfs64, 0, 84, near_end(8));
    CALL("uname", SYS_uname, near_end(8));
    CALL("sysinfo", SYS_sysinfo, near_end(8));
    CALL("times", SYS_times, near_end(8));
    /* A timeval is two 4-byte words here: the seconds fit, the microseconds do not. */
    CALL("gettimeofday", SYS_gettimeofday, near_end(4), 0);
    CALL("clock_gettime", SYS_clock_gettime, CLOCK_MONOTONIC, near_end(4));
    CALL("getrusage", SYS_getrusage, 0, near_end(8));
    CALL("ugetrlimit", SYS_ugetrlimit, RLIMIT_NOFILE, near_end(4));
    CALL("getrlimit", SYS_getrlimit, RLIMIT_NOFILE, near_end(4));
    CALL("prlimit64", SYS_prlimit64, 0, RLIMIT_NOFILE, 0, near_end(8));
    CALL("getitimer", SYS_getitimer, ITIMER_REAL, near_end(8));
    CALL("sched_rr_get_interval", SYS_sched_rr_get_interval, 0, near_end(4));
    CALL("sched_getaffinity", SYS_sched_getaffinity, 0, 128, near_end(8));
    /* A group id takes 4 bytes, so the first one already crosses the boundary. A process without
       supplementary groups would have nothing written and print ok. */
    CALL("getgroups", SYS_getgroups32, 64, near_end(2));
    /* The first two ids share the same four mapped bytes and fit exactly; the third pointer is the
       one that runs into the hole. */
    CALL("getresuid32", SYS_getresuid32, near_end(4), near_end(4), near_end(2));
    CALL("getresgid32", SYS_getresgid32, near_end(4), near_end(4), near_end(2));
    CALL("capget", SYS_capget, near_end(0) - 32, near_end(8));
    CALL("get_thread_area", SYS_get_thread_area, near_end(8));
    CALL("sigaltstack old", SYS_sigaltstack, 0, near_end(4));
    CALL("time", SYS_time, near_end(2));
    close(fd);
}

/* Where a new set or action could be given it is null, so these calls leave the signal state as it
   was. A signal set is 8 bytes for the rt_ calls and 4 for the older ones: the 4 and 2 mapped
   bytes cover half of it. */
static void signal_records(void)
{
    CALL("rt_sigprocmask old", SYS_rt_sigprocmask, SIG_BLOCK, 0, near_end(4), 8);
    CALL("sigprocmask old", SYS_sigprocmask, SIG_BLOCK, 0, near_end(2));
    CALL("rt_sigpending", SYS_rt_sigpending, near_end(4), 8);
    CALL("sigpending", SYS_sigpending, near_end(2));
    CALL("rt_sigaction old", SYS_rt_sigaction, SIGUSR1, 0, near_end(8), 8);
    CALL("sigaction old", SYS_sigaction, SIGUSR1, 0, near_end(8));
}

/* The child ends at once through _exit, which skips exit handlers and stdio flushing, and stays a
   zombie until a wait collects it. */
static pid_t new_child(void)
{
    pid_t child = fork();
    if (child == 0)
        _exit(3);
    return child;
}

static void processes_and_waits(void)
{
    int epoll = epoll_create(1);
    int pair[2];
    /* A child each: Linux reaps the child before it finds the record unwritable. */
    pid_t child = new_child();
    CALL("wait4 status", SYS_wait4, child, near_end(2), 0, 0);
    /* Collects the child if the probed call left it; if it was already reaped, this fails at once
       and the answer is ignored. */
    waitpid(child, 0, 0);
    child = new_child();
    CALL("wait4 usage", SYS_wait4, child, 0, 0, near_end(8));
    waitpid(child, 0, 0);
    child = new_child();
    CALL("waitpid", SYS_waitpid, child, near_end(2), 0);
    waitpid(child, 0, 0);
    child = new_child();
    CALL("waitid", SYS_waitid, P_PID, child, near_end(8), WEXITED, 0);
    waitpid(child, 0, 0);
    pipe(pair);
    /* The byte makes pair[0] readable. Without it epoll_wait, with its timeout of 0, would have no
       event to store and would succeed. */
    write(pair[1], "x", 1);
    struct epoll_event event = {EPOLLIN, {0}};
    epoll_ctl(epoll, EPOLL_CTL_ADD, pair[0], &event);
    CALL("epoll_wait", SYS_epoll_wait, epoll, near_end(4), 4, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR2);
    /* Blocked before the kill, so that SIGUSR2 stays pending for rt_sigtimedwait; unblocked, its
       default action would end the program. */
    sigprocmask(SIG_BLOCK, &set, 0);
    kill(getpid(), SIGUSR2);
    CALL("rt_sigtimedwait info", SYS_rt_sigtimedwait, &set, near_end(8), 0, 8);
    /* Linux has taken the signal before it found the record unwritable; ignored, a signal
     * still pending goes too. */
    signal(SIGUSR2, SIG_IGN);
    sigprocmask(SIG_UNBLOCK, &set, 0);
    /* Sets are copied in whole words: 8 descriptors take one 4-byte word, of which 2 bytes are
       mapped. */
    CALL("select sets", SYS__newselect, 8, near_end(2), 0, 0, &(struct timeval){0, 0});
    int timer = -1;
    syscall(SYS_timer_create, CLOCK_MONOTONIC, 0, &timer);
    CALL("timer_gettime", SYS_timer_gettime, timer, near_end(8));
    syscall(SYS_timer_delete, timer);
    close(pair[0]);
    close(pair[1]);
    close(epoll);
}

/* SYS_ipc takes the operation's number first; the printed text names the operation. The three
   objects would outlive the process, so the function ends by removing them. */
static void ipc_records(void)
{
    int queue = msgget(IPC_PRIVATE, 0600);
    int semaphores = semget(IPC_PRIVATE, 1, 0600);
    int segment = shmget(IPC_PRIVATE, 4096, 0600);
    struct {
        long type;
        char text[64];
    } message = {1, "a message longer than four bytes"};
    msgsnd(queue, &message, 40, 0);
    CALL("msgctl IPC_STAT", SYS_ipc, 14, queue, IPC_STAT | 0x100, 0, near_end(8));
    /* The ipc call expects a pointer to semctl's last argument. The compound literal is that
       readable word, and the address stored in it is the one that runs into the hole. */
    CALL("semctl IPC_STAT", SYS_ipc, 3, semaphores, 0, IPC_STAT | 0x100, &(long){(long)near_end(8)});
    CALL("shmctl IPC_STAT", SYS_ipc, 24, segment, IPC_STAT | 0x100, 0, near_end(8));
    /* This form of msgrcv reads a pair from memory: the buffer's address and the wanted type,
       where 0 takes the first message. The buffer holds the 4-byte type and 4 of the 40 bytes of
       text. */
    long kludge[2] = {(long)near_end(8), 0};
    CALL("msgrcv", SYS_ipc, 12, queue, 40, IPC_NOWAIT, kludge, 0);
    msgctl(queue, IPC_RMID, 0);
    semctl(semaphores, 0, IPC_RMID);
    shmctl(segment, IPC_RMID, 0);
}

/* socketcall takes a call number and a pointer to an array of words. The array is readable here;
   the bad pointer is one of its elements. */
static void socket_records(void)
{
    int pair[2];
    int datagram[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    socketpair(AF_UNIX, SOCK_DGRAM, 0, datagram);
    write(datagram[1], "a datagram of some length", 25);
    socklen_t length = 110;
    CALL("recvfrom data", SYS_socketcall, 12,
         (long[]){datagram[0], (long)near_end(4), 64, MSG_DONTWAIT, 0, 0});
    write(pair[1], "stream bytes", 12);
    CALL("recv data", SYS_socketcall, 10, (long[]){pair[0], (long)near_end(4), 64, MSG_DONTWAIT});
    /* Neither end of the pair has a name, so the address is just its 2-byte family, and one mapped
       byte is too few. */
    CALL("getpeername", SYS_socketcall, 7, (long[]){pair[0], (long)near_end(1), (long)&length});
    length = 4;
    /* The value goes into length, which is wholly mapped; the length word is what straddles the
       boundary, with 2 of its 4 bytes mapped. */
    CALL("getsockopt length", SYS_socketcall, 15,
         (long[]){pair[0], SOL_SOCKET, SO_RCVBUF, (long)&length, (long)near_end(2)});
    struct timeval none = {0, 0};
    length = sizeof none;
    CALL("getsockopt timeval", SYS_socketcall, 15,
         (long[]){pair[0], SOL_SOCKET, SO_RCVTIMEO, (long)near_end(4), (long)&length});
    length = 12;
    CALL("getsockopt peercred", SYS_socketcall, 15,
         (long[]){pair[0], SOL_SOCKET, SO_PEERCRED, (long)near_end(4), (long)&length});
    close(pair[0]);
    close(pair[1]);
    close(datagram[0]);
    close(datagram[1]);
}

/* Records the call reads, running into the unmapped page: EFAULT too. */
static void records_read(void)
{
    int pair[2];
    socketpair(AF_UNIX, SOCK_DGRAM, 0, pair);
    /* Earlier groups may have left partial results here. Zeroing gives the readable part of the
       records below a fixed content. */
    memset(near_end(8), 0, 8);
    CALL("rt_sigaction new", SYS_rt_sigaction, SIGUSR1, near_end(8), 0, 8);
    CALL("rt_sigprocmask new", SYS_rt_sigprocmask, SIG_BLOCK, near_end(4), 0, 8);
    CALL("setrlimit", SYS_setrlimit, RLIMIT_CORE, near_end(4));
    CALL("sched_setaffinity", SYS_sched_setaffinity, 0, 128, near_end(8));
    CALL("utimes", SYS_utimes, "tail-link", near_end(8));
    CALL("utime", SYS_utime, "tail-link", near_end(4));
    CALL("writev array", SYS_writev, 1, near_end(4), 1);
    /* The argument array itself is cut short: a socketpair call needs four words and two are
       mapped. */
    CALL("socketcall arguments", SYS_socketcall, 8, near_end(8));
    CALL("sendto address", SYS_socketcall, 11,
         (long[]){pair[0], (long)"x", 1, 0, (long)near_end(4), 110});
    CALL("setsockopt value", SYS_socketcall, 14,
         (long[]){pair[0], SOL_SOCKET, SO_RCVTIMEO, (long)near_end(4), 8});
    CALL("select timeout", SYS__newselect, 0, 0, 0, 0, near_end(4));
    CALL("sigaltstack new", SYS_sigaltstack, near_end(4), 0);
    close(pair[0]);
    close(pair[1]);
}

static void descriptors(void)
{
    int pair[2];
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    int file = open("/proc/self/stat", O_RDONLY);
    int in = open("tail-file", O_RDWR | O_CREAT | O_TRUNC, 0600);
    write(in, "some bytes of a file of our own\n", 32);
    lseek(in, 0, SEEK_SET);
    struct pollfd one = {0, POLLIN, 0};
    struct iovec vector = {near_end(4), 256};
    socklen_t length = 110;
    CALL("pipe", SYS_pipe, near_end(4));
    CALL("pipe2", SYS_pipe2, near_end(4), 0);
    CALL("socketpair", SYS_socketcall, 8,
         (long[]){AF_UNIX, SOCK_STREAM, 0, (long)near_end(4)});
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    CALL("getsockname", SYS_socketcall, 6, (long[]){pair[0], (long)near_end(1), (long)&length});
    length = 4;
    CALL("getsockopt value", SYS_socketcall, 15,
         (long[]){pair[0], SOL_SOCKET, SO_RCVBUF, (long)near_end(2), (long)&length});
    CALL("getdents", SYS_getdents, dir, near_end(8), 4096);
    /* Starts the second listing at the first entry, wherever the failed one left the position. */
    lseek(dir, 0, SEEK_SET);
    CALL("getdents64", SYS_getdents64, dir, near_end(8), 4096);
    /* The result is a 64-bit offset with half its bytes mapped. The target is offset 0, where the
       file already stands, so the reads below start at the first byte whether or not this call
       moved the position. */
    CALL("_llseek result", SYS__llseek, in, 0, 0, near_end(4), SEEK_SET);
    /* Wholly unmapped: a partial buffer gives a short count (partial_copies). */
    CALL("read /proc file", SYS_read, file, near_end(0), 256);
    vector.iov_base = near_end(0);
    CALL("read host file", SYS_read, in, near_end(0), 256);
    CALL("readv host file", SYS_readv, in, &vector, 1);
    /* Puts just the descriptor field into the mapped bytes; the events and revents of the 8-byte
       pollfd lie past the boundary. */
    memcpy(near_end(4), &one, 4);
    CALL("poll", SYS_poll, near_end(4), 1, 0);
    CALL("ioctl FIONREAD", SYS_ioctl, in, FIONREAD, near_end(2));
    CALL("fcntl64 F_GETLK", SYS_fcntl64, in, F_GETLK64, near_end(8));
    CALL("getxattr", SYS_getxattr, "/", "user.none", near_end(4), 64);
    CALL("listxattr", SYS_listxattr, "/", near_end(4), 64);
    /* The range asked about is the mapped page, which starts on a page boundary as mincore
       requires. One page needs one result byte, and that byte is the first unmapped one. */
    CALL("mincore", SYS_mincore, near_end(0) - 4096, 4096, near_end(0));
    close(dir);
    close(file);
    close(in);
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Mapping both pages together and then dropping the second puts the hole right behind the
       first. The probes rely on nothing being mapped into it later. */
    char* pages = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED || munmap(pages + 4096, 4096) != 0) {
        perror("pages");
        return 1;
    }
    tail = pages + 4096;
    /* A link left by an interrupted run would make symlink fail. */
    unlink("tail-link");
    symlink("a link text longer than four bytes", "tail-link");
    link_texts();
    records();
    signal_records();
    records_read();
    descriptors();
    processes_and_waits();
    ipc_records();
    socket_records();
    unlink("tail-link");
    unlink("tail-file");
    printf("still running\n");
    return 0;
}
