/* A sweep of requests a program may make, each answered without ending the process.
 *
 *   syscall_sweep calls [FIRST-LAST | NUMBER]...   i386 system-call numbers (default 0-450)
 *   syscall_sweep kinds                            every file kind with every operation
 *   syscall_sweep edges [NAME]...                  the edge cases of kEdges (default all)
 *   syscall_sweep random [FIRST-LAST | NUMBER]...  each number with every edge argument set
 *
 * "calls": each number runs in a child of its own with harmless arguments: a bad descriptor
 * (-1) first, then NULL and zero lengths. The child leaves the session first (vhangup and the
 * like touch no terminal) and is ended by SIGALRM when the call waits. One line per number:
 * the errno, "ok" for success (pids, times and addresses differ between runs), or how the child
 * ended. Each answer must be qemu-i386's; the numbers in kNotCompared print "skipped" with the
 * reason instead, as do the numbers above 310 that the translator does not serve (ENOSYS).
 *
 * "kinds": each file kind (the emulated /proc entries, /dev/log, the login files, the merged
 * account files, the resolver file, inotify, netlink and eventfd descriptors) gets every
 * descriptor and path operation in a child of its own, with arguments that change nothing; it
 * prints whether the child came through. What exists differs between the subject world and the
 * host, so no answer is printed: only that the translator answered every one.
 *
 * "edges": the calls of kEdges, each in a child of its own with the arguments given there (some
 * stand for a descriptor, a buffer or a word the child makes); one line per case as "calls".
 *
 * "random": each number in a child of its own for every argument set of kEdgeSets (0, -1,
 * huge, unaligned pointers, unmapped pages, the top of memory, in every position); one line
 * per number with the answers in order. Calls that would change the machine or wait are left
 * out (kNotRandom). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/netlink.h>

struct NotCompared {
    int number;
    const char *reason;
};

static const char kQemuUnserved[] = "qemu-i386 answers ENOSYS; Linux and the translator serve it";
static const char kQemuOrder[] =
    "qemu-i386 checks the arguments in another order than Linux (or ignores one)";
static const char kQemuFails[] = "qemu-i386 itself fails: no answer to compare";

static const struct NotCompared kNotCompared[] = {
    {18, kQemuUnserved},  {26, kQemuUnserved},  {28, kQemuUnserved},  {54, kQemuUnserved},
    {59, kQemuUnserved},  {84, kQemuUnserved},  {89, kQemuUnserved},  {101, kQemuUnserved},
    {109, kQemuUnserved}, {110, kQemuUnserved}, {131, kQemuUnserved}, {135, kQemuUnserved},
    {149, kQemuUnserved}, {245, kQemuUnserved}, {246, kQemuUnserved}, {247, kQemuUnserved},
    {248, kQemuUnserved}, {249, kQemuUnserved}, {286, kQemuUnserved}, {288, kQemuUnserved},
    {48, kQemuUnserved},  {358, kQemuUnserved}, {417, kQemuUnserved},
    {74, kQemuOrder},     {85, kQemuOrder},     {121, kQemuOrder},    {141, kQemuOrder},
    {145, kQemuOrder},    {146, kQemuOrder},    {162, kQemuOrder},    {163, kQemuOrder},
    {183, kQemuOrder},    {218, kQemuOrder},    {220, kQemuOrder},    {268, kQemuOrder},
    {269, kQemuOrder},    {305, kQemuOrder},    {337, kQemuOrder},    {345, kQemuOrder},
    {365, kQemuOrder},    {366, kQemuOrder},    {367, kQemuOrder},    {368, kQemuOrder},
    {370, kQemuOrder},    {372, kQemuOrder},
    {119, kQemuFails},    {173, kQemuFails},    {361, kQemuFails},    {362, kQemuFails},
    {316, "vmsplice with no buffers: qemu-i386 answers 0 before it looks at the descriptor; "
          "Linux answers EBADF"},
    {333, "preadv with no entries: qemu-i386 answers 0 before it looks at the descriptor; Linux "
          "answers EBADF"},
    {334, "pwritev with no entries: qemu-i386 answers 0 before it looks at the descriptor; "
          "Linux answers EBADF"},
    {321, "signalfd with a set size of 0: qemu-i386 reads the set first (EFAULT); Linux "
          "refuses the size (EINVAL)"},
    {327, "signalfd4 with a set size of 0: qemu-i386 reads the set first (EFAULT); Linux "
          "refuses the size (EINVAL)"},
    {355, "getrandom of zero bytes: qemu-i386 checks the buffer (EFAULT); Linux answers 0"},
    {72, "the old sigsuspend takes its mask in the third argument; qemu-i386 reads the first"},
    {166, "vm86 is not served, as by any 64-bit kernel; qemu-i386 emulates a part of it"},
    {169, "nfsservctl is served as by kernels before 3.1; qemu-i386 answers as later ones"},
    {36, "sync lasts as long as the machine's disks take, beyond the child's time limit"},
};

/* Where qemu-i386 alone differs from Linux with the harmless arguments: not compared by
 * "calls", whose reference is qemu-i386; "random" compares them with Linux's answers. */
static const struct NotCompared kQemuDiffers[] = {
    {0, "restart_syscall with nothing to restart: qemu-i386 answers ENOSYS; Linux EINTR"},
    {152, "mlockall with unknown flags: qemu-i386 drops them; Linux refuses them (EINVAL)"},
    {176, "rt_sigpending of no bytes: qemu-i386 checks the address (EFAULT); Linux answers 0"},
    {287, "request_key: qemu-i386 answers ENOSYS; Linux reads the type first (EFAULT)"},
    {299, "futimesat of a bad descriptor and no path: qemu-i386 reads the path first (EFAULT); "
          "Linux acts on the descriptor (EBADF)"},
};

/* The calls above 310 that the translator serves (SyscallBeyondTable.def). */
static const int kServedBeyond[] = {313, 314, 315, 316, 318, 319, 320, 321, 322, 323, 324, 325,
                                    326, 327, 328, 329, 330, 331, 332, 333, 334, 337, 340, 343,
                                    344, 345, 355, 356, 358, 359, 360, 361, 362, 363, 364, 365,
                                    366, 367, 368, 369, 370, 371, 372, 373, 383, 403, 404, 405,
                                    406, 407, 408, 409, 410, 411, 412, 413, 414, 417, 418, 419,
                                    420, 421, 422, 423, 436, 439};

static const char *skipReason(int number)
{
    for (unsigned i = 0; i < sizeof kNotCompared / sizeof kNotCompared[0]; ++i)
        if (kNotCompared[i].number == number)
            return kNotCompared[i].reason;
    if (number <= 310)
        return NULL;
    for (unsigned i = 0; i < sizeof kServedBeyond / sizeof kServedBeyond[0]; ++i)
        if (kServedBeyond[i] == number)
            return NULL;
    return "not served by the translator: ENOSYS";
}

/* The arguments: the first is -1 (a bad descriptor, pid or address), the rest 0. Some numbers
 * get other harmless ones, where -1 or 0 would change the machine. */
static void argumentsFor(int number, long args[6])
{
    args[0] = -1;
    for (int i = 1; i < 6; ++i)
        args[i] = 0;
    switch (number) {
    case 74:  /* sethostname: a length of -1 is refused before anything changes */
    case 121: /* setdomainname */
        args[0] = 0;
        args[1] = -1;
        break;
    case 34: /* nice: 0 changes nothing */
        args[0] = 0;
        break;
    case 1:   /* exit */
    case 252: /* exit_group */
        args[0] = 3;
        break;
    default:
        break;
    }
}

/* Inlined: the child of vfork must not return through a frame its parent still uses. */
static inline __attribute__((always_inline)) long rawCall(int number, const long args[6],
                                                          int *error)
{
    long result;
    /* ebp is the sixth argument; it is saved around the call. */
    __asm__ volatile("push %%ebp\n\t"
                     "mov %7, %%ebp\n\t"
                     "int $0x80\n\t"
                     "pop %%ebp"
                     : "=a"(result)
                     : "a"(number), "b"(args[0]), "c"(args[1]), "d"(args[2]), "S"(args[3]),
                       "D"(args[4]), "m"(args[5])
                     : "memory");
    *error = result < 0 && result > -4096 ? (int)-result : 0;
    return result;
}

static void limitTime(int seconds)
{
    struct itimerval limit = {{0, 0}, {seconds, 0}};
    setitimer(ITIMER_REAL, &limit, NULL);
}

static void runCall(int number)
{
    char line[64];
    long args[6];
    argumentsFor(number, args);
    setsid();
    limitTime(1);
    const pid_t self = getpid();
    int error = 0;
    rawCall(number, args, &error);
    if (getpid() != self)
        _exit(0); /* the new process of a fork-like call */
    int length = error != 0 ? snprintf(line, sizeof line, "%d: errno %d\n", number, error)
                            : snprintf(line, sizeof line, "%d: ok\n", number);
    write(1, line, (size_t)length);
    _exit(0);
}

/* Runs `body` in a child and prints how it ended when that was not a plain exit 0. */
static void inChild(const char *what, void (*body)(const void *), const void *argument)
{
    const pid_t child = fork();
    if (child == 0) {
        body(argument);
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        printf("%s: no child\n", what);
    else if (WIFSIGNALED(status))
        printf("%s: signal %d\n", what, WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
        printf("%s: exit %d\n", what, WEXITSTATUS(status));
}

static void callBody(const void *number) { runCall(*(const int *)number); }

static void sweepCalls(int argc, char **argv)
{
    const char *defaultRange = "0-450";
    char **ranges = argc > 2 ? argv + 2 : (char **)&defaultRange;
    const int count = argc > 2 ? argc - 2 : 1;
    for (int r = 0; r < count; ++r) {
        int first = atoi(ranges[r]);
        const char *dash = strchr(ranges[r], '-');
        int last = dash != NULL ? atoi(dash + 1) : first;
        for (int number = first; number <= last; ++number) {
            const char *reason = skipReason(number);
            for (unsigned i = 0; reason == NULL && i < sizeof kQemuDiffers / sizeof kQemuDiffers[0];
                 ++i)
                if (kQemuDiffers[i].number == number)
                    reason = kQemuDiffers[i].reason;
            if (reason != NULL) {
                printf("%d: skipped (%s)\n", number, reason);
                continue;
            }
            char what[16];
            snprintf(what, sizeof what, "%d", number);
            inChild(what, callBody, &number);
        }
    }
}

/* One file kind: how to get a descriptor of it, and its path when it has one. */
struct Kind {
    const char *name;
    const char *path; /* NULL: a descriptor only */
    int (*make)(void);
    int readable; /* 0: reading would take what is not ours (the host's kernel log) */
};

static int inotifyDescriptor(void) { return inotify_init1(IN_NONBLOCK); }
static int netlinkDescriptor(void) { return socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK, 0); }
static int eventfdDescriptor(void) { return eventfd(0, EFD_NONBLOCK); }

static const struct Kind kKinds[] = {
    {"proc kmsg", "/proc/kmsg", NULL, 0},
    {"dev log", "/dev/log", NULL, 1},
    {"proc mem", "/proc/self/mem", NULL, 1},
    {"proc entry", "/proc/self/stat", NULL, 1},
    {"proc link", "/proc/self/exe", NULL, 1},
    {"host proc", "/proc/cpuinfo", NULL, 1},
    {"utmp", "/var/run/utmp", NULL, 1},
    {"wtmp", "/var/log/wtmp", NULL, 1},
    {"passwd", "/etc/passwd", NULL, 1},
    {"group", "/etc/group", NULL, 1},
    {"shadow", "/etc/shadow", NULL, 1},
    {"gshadow", "/etc/gshadow", NULL, 1},
    {"resolver", "/etc/resolv.conf", NULL, 1},
    {"initctl", "/dev/initctl", NULL, 1},
    {"inotify", NULL, inotifyDescriptor, 1},
    {"netlink", NULL, netlinkDescriptor, 1},
    {"eventfd", NULL, eventfdDescriptor, 1},
};

static long call6(long number, long a, long b, long c, long d, long e, long f)
{
    return syscall(number, a, b, c, d, e, f);
}

/* Every descriptor operation, none of which changes the file: it is open read-only, writes
 * and truncations carry nothing, attributes are replaced only if present. */
static void descriptorOperations(int fd, int readable)
{
    char buffer[512];
    struct stat st;
    struct iovec empty = {buffer, 0};
    struct iovec some = {buffer, 16};
    long long position = 0;
    if (readable) {
        read(fd, buffer, 16);
        readv(fd, &some, 1);
        call6(SYS_pread64, fd, (long)buffer, 16, 0, 0, 0);
    }
    write(fd, buffer, 0);
    writev(fd, &empty, 1);
    call6(SYS_pwrite64, fd, (long)buffer, 0, 0, 0, 0);
    call6(SYS_lseek, fd, 0, SEEK_CUR, 0, 0, 0);
    call6(SYS__llseek, fd, 0, 0, (long)&position, SEEK_CUR, 0);
    int haveMode = fstat(fd, &st) == 0;
    call6(SYS_fcntl64, fd, F_GETFL, 0, 0, 0, 0);
    call6(SYS_fcntl, fd, F_GETFD, 0, 0, 0, 0);
    call6(SYS_getdents64, fd, (long)buffer, sizeof buffer, 0, 0, 0);
    call6(SYS_getdents, fd, (long)buffer, sizeof buffer, 0, 0, 0);
    call6(SYS_readdir, fd, (long)buffer, 1, 0, 0, 0);
    call6(SYS_sendfile64, fd, fd, 0, 0, 0, 0);
    call6(SYS_sendfile, fd, fd, 0, 0, 0, 0);
    call6(SYS_ftruncate64, fd, -1, -1, 0, 0, 0);
    call6(SYS_ftruncate, fd, -1, 0, 0, 0, 0);
    call6(SYS_fallocate, fd, 0, 0, 0, 0, 0); /* an empty range: EINVAL */
    call6(SYS_fchown32, fd, -1, -1, 0, 0, 0);
    if (haveMode)
        call6(SYS_fchmod, fd, st.st_mode & 07777, 0, 0, 0, 0);
    long mapped = call6(SYS_mmap2, 0, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped > 0 || mapped < -4096)
        munmap((void *)mapped, 4096);
    call6(SYS_fgetxattr, fd, (long)"user.heliart", (long)buffer, 16, 0, 0);
    call6(SYS_fsetxattr, fd, (long)"user.heliart", (long)buffer, 1, 2 /* XATTR_REPLACE */, 0);
    call6(SYS_flistxattr, fd, (long)buffer, sizeof buffer, 0, 0, 0);
    call6(SYS_fremovexattr, fd, (long)"user.heliart-none", 0, 0, 0, 0);
    call6(SYS_fstatfs64, fd, 84, (long)buffer, 0, 0, 0);
    call6(SYS_fstat64, fd, (long)buffer, 0, 0, 0, 0);
    int copy = dup(fd);
    dup2(fd, 100);
    call6(SYS_ioctl, fd, 0x541b /* FIONREAD */, (long)buffer, 0, 0, 0);
    call6(SYS_fchdir, fd, 0, 0, 0, 0, 0);
    close(copy);
    close(100);
    close(fd);
}

/* Every path operation, none of which makes, moves or removes anything: the calls that would
 * make a name are given one that exists, renames and links name no new place. */
static void pathOperations(const char *path)
{
    char buffer[512];
    struct stat st;
    int exists = lstat(path, &st) == 0;
    call6(SYS_access, (long)path, R_OK, 0, 0, 0, 0);
    call6(SYS_stat64, (long)path, (long)buffer, 0, 0, 0, 0);
    call6(SYS_lstat64, (long)path, (long)buffer, 0, 0, 0, 0);
    call6(SYS_readlink, (long)path, (long)buffer, sizeof buffer, 0, 0, 0);
    call6(SYS_truncate64, (long)path, -1, -1, 0, 0, 0);
    call6(SYS_truncate, (long)path, -1, 0, 0, 0, 0);
    call6(SYS_rename, (long)path, (long)"", 0, 0, 0, 0);
    call6(SYS_rmdir, (long)path, 0, 0, 0, 0, 0);
    call6(SYS_chown32, (long)path, -1, -1, 0, 0, 0);
    call6(SYS_lchown32, (long)path, -1, -1, 0, 0, 0);
    call6(SYS_utime, (long)path, 1, 0, 0, 0, 0);
    call6(SYS_utimes, (long)path, 1, 0, 0, 0, 0);
    call6(SYS_getxattr, (long)path, (long)"user.heliart", (long)buffer, 16, 0, 0);
    call6(SYS_lgetxattr, (long)path, (long)"user.heliart", (long)buffer, 16, 0, 0);
    call6(SYS_setxattr, (long)path, (long)"user.heliart", (long)buffer, 1, 2, 0);
    call6(SYS_lsetxattr, (long)path, (long)"user.heliart", (long)buffer, 1, 2, 0);
    call6(SYS_listxattr, (long)path, (long)buffer, sizeof buffer, 0, 0, 0);
    call6(SYS_llistxattr, (long)path, (long)buffer, sizeof buffer, 0, 0, 0);
    call6(SYS_removexattr, (long)path, (long)"user.heliart-none", 0, 0, 0, 0);
    call6(SYS_lremovexattr, (long)path, (long)"user.heliart-none", 0, 0, 0, 0);
    call6(SYS_statfs64, (long)path, 84, (long)buffer, 0, 0, 0);
    if (exists) {
        /* Names that exist already: EEXIST, nothing made. */
        call6(SYS_chmod, (long)path, st.st_mode & 07777, 0, 0, 0, 0);
        call6(SYS_mkdir, (long)path, 0700, 0, 0, 0, 0);
        call6(SYS_mknod, (long)path, S_IFREG | 0600, 0, 0, 0, 0);
        call6(SYS_symlink, (long)"heliart-none", (long)path, 0, 0, 0, 0);
        call6(SYS_link, (long)path, (long)path, 0, 0, 0, 0);
    }
    call6(SYS_chdir, (long)path, 0, 0, 0, 0, 0);
}

static void kindBody(const void *argument)
{
    const struct Kind *kind = argument;
    limitTime(5);
    if (kind->path != NULL)
        pathOperations(kind->path);
    int fd = kind->make != NULL ? kind->make() : open(kind->path, O_RDONLY | O_NONBLOCK);
    if (fd >= 0)
        descriptorOperations(fd, kind->readable);
    /* The calls on a descriptor the kind's path does not give: a closed one. */
    descriptorOperations(1000, kind->readable);
}

static void sweepKinds(void)
{
    for (unsigned i = 0; i < sizeof kKinds / sizeof kKinds[0]; ++i) {
        inChild(kKinds[i].name, kindBody, &kKinds[i]);
        printf("%s: answered\n", kKinds[i].name);
    }
}

/* Arguments of kEdges that stand for something the child makes first. */
enum {
    kFile = -1000001,     /* a descriptor of the program's own file */
    kBuffer = -1000002,   /* 4096 writable bytes */
    kEmpty = -1000003,    /* an empty string */
    kWord = -1000004,     /* a futex word holding 0 */
    kZeroTime = -1000005, /* a zero timeval or timespec */
    kMapping = -1000006,  /* 8192 bytes of a fresh anonymous mapping */
    kRoot = -1000007,     /* the string "/" */
};

struct Edge {
    const char *name;
    int number;
    long args[6];
};

/* Their answers are those of Linux (syscall_sweep_edges.expected, recorded on an x86 machine);
 * qemu-i386 differs on some of the range checks. */
static const struct Edge kEdges[] = {
    {"mmap2 anonymous with a huge page offset", 192, {0, 4096, 1, 0x22, -1, 0xfffff}},
    {"mmap2 anonymous with an odd page offset", 192, {0, 4096, 1, 0x22, -1, 1}},
    {"mmap2 of a file at a huge page offset", 192, {0, 4096, 1, 2, kFile, 0xfffff}},
    {"mmap2 of a length past the space", 192, {0, -4096, 1, 0x22, -1, 0}},
    {"madvise of a range past 4 GB", 219, {0xfffff000, 0x2000, 0, 0, 0, 0}},
    {"madvise of the top page", 219, {0xfffff000, 0x1000, 4, 0, 0, 0}},
    {"mprotect of a range past 4 GB", 125, {0xfffff000, 0x2000, 1, 0, 0, 0}},
    {"munmap of a range past 4 GB", 91, {0xfffff000, 0x2000, 0, 0, 0, 0}},
    {"msync of a range past 4 GB", 144, {0xfffff000, 0x2000, 1, 0, 0, 0}},
    {"mremap fixed to the top page", 163, {kMapping, 4096, 4096, 3, 0xfffff000, 0}},
    {"mremap fixed past the top", 163, {kMapping, 4096, 8192, 3, 0xfffff000, 0}},
    {"select of 100000 descriptors", 142, {100000, 0, 0, 0, kZeroTime, 0}},
    {"select of -1 descriptors", 142, {-1, 0, 0, 0, kZeroTime, 0}},
    {"pselect6 of 100000 descriptors", 308, {100000, 0, 0, 0, kZeroTime, 0}},
    {"poll of 100000 entries", 168, {0, 100000, 0, 0, 0, 0}},
    {"prctl PR_SET_NO_NEW_PRIVS", 172, {38, 1, 0, 0, 0, 0}},
    {"prctl PR_SET_NO_NEW_PRIVS of 2", 172, {38, 2, 0, 0, 0, 0}},
    {"prctl PR_SET_NO_NEW_PRIVS with a fourth argument", 172, {38, 1, 0, 1, 0, 0}},
    {"prctl PR_CAPBSET_READ of a bad capability", 172, {23, 5000, 0, 0, 0, 0}},
    {"prctl PR_GET_SECUREBITS", 172, {27, 0, 0, 0, 0, 0}},
    {"prctl PR_GET_TIMERSLACK", 172, {30, 0, 0, 0, 0, 0}},
    {"prctl PR_SET_SECCOMP", 172, {22, 99, 0, 0, 0, 0}},
    {"fstatat64 of an empty path with AT_EMPTY_PATH", 300, {kFile, kEmpty, kBuffer, 0x1000, 0, 0}},
    {"fstatat64 of an empty path", 300, {kFile, kEmpty, kBuffer, 0, 0, 0}},
    {"fchownat of an empty path with AT_EMPTY_PATH", 298, {kFile, kEmpty, -1, -1, 0x1000, 0}},
    {"fchownat of an empty path", 298, {kFile, kEmpty, -1, -1, 0, 0}},
    {"fchownat of an empty path, closed descriptor", 298, {99, kEmpty, -1, -1, 0x1000, 0}},
    {"fchownat with an unknown flag", 298, {kFile, kEmpty, -1, -1, 0x8000, 0}},
    {"linkat of an empty path to a missing directory", 303,
     {kFile, kEmpty, -100, (long)"/heliart-none/link", 0x1000, 0}},
    {"statx of the root", 383, {-100, kRoot, 0, 0x7ff, kBuffer, 0}},
    {"statx of a descriptor", 383, {kFile, kEmpty, 0x1000, 0x7ff, kBuffer, 0}},
    {"statx with both sync types", 383, {-100, kRoot, 0x6000, 0x7ff, kBuffer, 0}},
    {"statx to an unmapped record", 383, {-100, kRoot, 0, 0x7ff, 16, 0}},
    {"settimeofday with neither record", 79, {0, 0, 0, 0, 0, 0}},
    {"settimeofday of an unmapped time", 79, {16, 0, 0, 0, 0, 0}},
    {"settimeofday with an unmapped zone", 79, {kZeroTime, 16, 0, 0, 0, 0}},
    {"stime of an unmapped time", 25, {16, 0, 0, 0, 0, 0}},
    {"futex FUTEX_WAKE_OP", 240, {kWord, 5, 1, 1, kWord, 0x10000001}},
    {"futex FUTEX_WAKE_OP with an unknown operation", 240, {kWord, 5, 1, 1, kWord, 0x70000000}},
    {"futex FUTEX_LOCK_PI of a free word", 240, {kWord, 6, 0, 0, 0, 0}},
    {"futex FUTEX_TRYLOCK_PI of a free word", 240, {kWord, 8, 0, 0, 0, 0}},
    {"futex FUTEX_UNLOCK_PI of a word not held", 240, {kWord, 7, 0, 0, 0, 0}},
    {"futex FUTEX_LOCK_PI of an unmapped word", 240, {16, 6, 0, 0, 0, 0}},
    {"futex FUTEX_CMP_REQUEUE_PI to itself", 240, {kWord, 12, 1, 0, kWord, 0}},
    {"futex FUTEX_WAIT_REQUEUE_PI to itself", 240, {kWord, 11, 0, 0, kWord, 0}},
};

static long edgeArgument(long argument)
{
    static char buffer[4096];
    static unsigned word;
    static long zeroTime[2];
    static const char empty[] = "";
    switch (argument) {
    case kFile: {
        static int file = -1;
        if (file < 0)
            file = open("/proc/self/exe", O_RDONLY);
        return file;
    }
    case kBuffer: return (long)buffer;
    case kEmpty: return (long)empty;
    case kWord: return (long)&word;
    case kZeroTime: return (long)zeroTime;
    case kMapping: {
        static void *mapping;
        if (mapping == NULL)
            mapping = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return (long)mapping;
    }
    case kRoot: return (long)"/";
    default: return argument;
    }
}

static void edgeBody(const void *argument)
{
    const struct Edge *edge = argument;
    long args[6];
    for (int i = 0; i < 6; ++i)
        args[i] = edgeArgument(edge->args[i]);
    limitTime(2);
    int error = 0;
    rawCall(edge->number, args, &error);
    char line[160];
    int length = error != 0 ? snprintf(line, sizeof line, "%s: errno %d\n", edge->name, error)
                            : snprintf(line, sizeof line, "%s: ok\n", edge->name);
    write(1, line, (size_t)length);
}

static void sweepEdges(int argc, char **argv)
{
    for (unsigned i = 0; i < sizeof kEdges / sizeof kEdges[0]; ++i) {
        int wanted = argc <= 2;
        for (int a = 2; a < argc && !wanted; ++a)
            wanted = strstr(kEdges[i].name, argv[a]) != NULL;
        if (wanted)
            inChild(kEdges[i].name, edgeBody, &kEdges[i]);
    }
}

/* The calls "random" leaves out, beyond kNotCompared: those that end or replace the child,
 * change the machine or its files with such arguments, or wait for what never comes. */
static const int kNotRandom[] = {
    1, 2, 11, 29, 36, 72, 87, 88, 120, 162, 179, 190, 252, 267, 335, 358, 386, 400, 403, 407,
    409, 412, 414, 418, 420, 422, 423, 435,
};

/* The argument values tried in every position, each set once per number. */
static const long kEdgeValues[] = {0,          -1,         0x7fffffff,
                                   0x80000000, 0xfffff000, 0xffffffff,
                                   16 /* an unmapped page */,
                                   0xc0000001 /* unaligned, above the space */};

static int randomSkipped(int number)
{
    for (unsigned i = 0; i < sizeof kNotRandom / sizeof kNotRandom[0]; ++i)
        if (kNotRandom[i] == number)
            return 1;
    return 0;
}

static void randomBody(const void *argument)
{
    const int number = *(const int *)argument;
    char line[1024];
    int length = snprintf(line, sizeof line, "%d:", number);
    setsid();
    const pid_t self = getpid();
    const unsigned count = sizeof kEdgeValues / sizeof kEdgeValues[0];
    for (unsigned set = 0; set < count * 2; ++set) {
        long args[6];
        /* Even sets: the value in every position; odd sets: the value in one position (by
         * turn), 0 elsewhere. */
        for (int i = 0; i < 6; ++i)
            args[i] = set % 2 == 0 || (int)(set / 2 % 6) == i ? kEdgeValues[set / 2] : 0;
        limitTime(1);
        int error = 0;
        long result = rawCall(number, args, &error);
        if (getpid() != self)
            _exit(0);
        (void)result;
        length += snprintf(line + length, sizeof line - (size_t)length, " %d", error);
    }
    line[length++] = '\n';
    write(1, line, (size_t)length);
}

static void sweepRandom(int argc, char **argv)
{
    const char *defaultRange = "0-450";
    char **ranges = argc > 2 ? argv + 2 : (char **)&defaultRange;
    const int count = argc > 2 ? argc - 2 : 1;
    for (int r = 0; r < count; ++r) {
        int first = atoi(ranges[r]);
        const char *dash = strchr(ranges[r], '-');
        int last = dash != NULL ? atoi(dash + 1) : first;
        for (int number = first; number <= last; ++number) {
            if (randomSkipped(number) || skipReason(number) != NULL)
                continue;
            char what[16];
            snprintf(what, sizeof what, "%d", number);
            inChild(what, randomBody, &number);
        }
    }
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc > 1 && strcmp(argv[1], "kinds") == 0)
        sweepKinds();
    else if (argc > 1 && strcmp(argv[1], "edges") == 0)
        sweepEdges(argc, argv);
    else if (argc > 1 && strcmp(argv[1], "random") == 0)
        sweepRandom(argc, argv);
    else
        sweepCalls(argc, argv);
    return 0;
}
