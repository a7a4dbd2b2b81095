// Thread, process, descriptor and string utilities.
#include "utility/Utility.h"

#include "platform/HostSyscall.h"
#include "utility/ProcessEndRecords.h"
#include "utility/ReportHooks.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdarg.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

// Wraps host calls for threads, signals, process end, descriptors, permissions and bounded text
// output. The movers look for a free number with fstat and claim it with dup2, while the marking
// function fills a bitmap that the two searches walk in either direction. Between calls only these
// three globals persist, and terminateProcess reads two of them to choose its way out. The thread
// creation entry points only report an error, which ends the process.
bool FAST_EXIT = true;
uint32_t mainThreadId = 0;
bool LISTENER_IS_PTHREAD = true;

int32_t Utility::getThreadId()
{
    bool isError;
    return (int32_t)rawHostSyscall(&isError, HOST_NR_gettid);
}

long Utility::signalThread(int32_t tid, int signo)
{
    // tgkill with this process's id: a thread id is reused once its thread is gone, and tkill
    // would then hit a thread of another process that happens to carry it.
    bool isError;
    const uint64_t self = rawHostSyscall(&isError, HOST_NR_getpid);
    // The thread id is sign-extended, so a negative one reaches the kernel unchanged. An error
    // comes back as a positive errno with isError set and is negated below: ESRCH, 3, becomes -3.
    uint64_t result = rawHostSyscall(&isError, HOST_NR_tgkill, self, (uint64_t)(int64_t)tid,
                                     (uint64_t)signo);
    return isError ? -(long)result : (long)result;
}

void Utility::terminateProcess(int status)
{
    // With the initial values this takes _exit, which runs no atexit handlers and flushes no stdio
    // buffers.
    if (!LISTENER_IS_PTHREAD || FAST_EXIT)
        _exit(status);
    exit(status);
}

int Utility::raiseWithDefaultAction(int signo)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    // The zeroed action means SIG_DFL with no flags. SIGKILL and SIGSTOP are refused here, so for
    // them the result is -1 and no records are written.
    if (sigaction(signo, &action, nullptr) != 0)
        return -1;
    if (signo >= 1 && signo <= 64) {
        // Signal n is bit n - 1, so 15 gives 0x4000; the 8 passed below is the set's size in
        // bytes. Left blocked, the signal would only become pending and the process would run on.
        uint64_t set = 1ull << (signo - 1);
        bool isError;
        rawHostSyscall(&isError, HOST_NR_rt_sigprocmask, SIG_UNBLOCK, (uint64_t)&set, 0, 8);
        if (isError)
            return -1;
    }
    // The process dies of this signal and never reaches its exit: its records go first.
    const bool ends = defaultActionEndsProcess(signo);
    if (ends)
        writeProcessEndRecords();
    if (signalThread(getThreadId(), signo) >= 0)
        return 0;
    // A host that keeps the signal for itself (qemu keeps 63 and 64) refuses to send it. A
    // process that was to die of it must not run on: it dies as near to that as the host allows.
    if (ends)
        signalThread(getThreadId(), SIGKILL);
    return -1;
}

static bool isOpen(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0;
}

int Utility::moveFileDescriptorHigh(int fd, bool floorIsThree)
{
    // With fd 5 the floor is 6, so the copy always lands higher; with floorIsThree it may land
    // below fd.
    int floor = floorIsThree ? 3 : fd + 1;
    for (int candidate = getdtablesize() - 1; candidate >= floor; --candidate) {
        // dup2 would silently close an open candidate, hence the test first. It also skips fd
        // itself.
        if (isOpen(candidate))
            continue;
        if (dup2(fd, candidate) != candidate)
            continue;
        close(fd);
        // dup2 leaves close-on-exec off on the copy, whatever fd had.
        fcntl(candidate, F_SETFD, FD_CLOEXEC);
        return candidate;
    }
    return -1;
}

int utility::vacateFileDescriptor(int fd)
{
    // The result of a failed open can be passed straight in: it comes back as -1 without a
    // warning.
    if (fd == -1)
        return -1;
    int moved = Utility::moveFileDescriptorHigh(fd, true);
    if (moved == -1) {
        reportThroughHooks(
            SEVERITY_WARNING,
            "utility::vacateFileDescriptor: Could not dup fd %d, continuing with original.\n", fd);
        return fd;
    }
    return moved;
}

int Utility::moveFileDescriptorBelow(int fd, int limit)
{
    // A negative fd also returns here unchanged when the limit is not negative.
    if (fd < limit)
        return fd;
    for (int candidate = limit - 1; candidate >= 0; --candidate) {
        if (isOpen(candidate))
            continue;
        if (dup2(fd, candidate) != candidate)
            continue;
        // Standard error stays where it is: the copy is an extra one, not a move.
        if (fd != 2) {
            close(fd);
            fcntl(candidate, F_SETFD, FD_CLOEXEC);
        }
        return candidate;
    }
    return -1;
}

static void markDescriptor(FileDescriptorBitmap* bitmap, int fd)
{
    // Descriptor 10 is byte 1, mask 0x04. There is no range check: the caller keeps fd below size
    // * 8.
    bitmap->bits[fd / 8] |= (uint8_t)(1u << (fd % 8));
}

static void unmarkDescriptor(FileDescriptorBitmap* bitmap, int fd)
{
    bitmap->bits[fd / 8] &= (uint8_t)~(1u << (fd % 8));
}

static bool isMarked(const FileDescriptorBitmap* bitmap, int fd)
{
    return (bitmap->bits[fd / 8] >> (fd % 8)) & 1;
}

// Runs of 64 unmarked descriptors are passed over a word at a time, then single bytes.
int Utility::nextMarkedDescriptor(const FileDescriptorBitmap* bitmap, int from, int limit)
{
    const int end = limit < int(bitmap->size * 8) ? limit : int(bitmap->size * 8);
    int fd = from < 0 ? 0 : from;
    while (fd < end) {
        const uint32_t byte = uint32_t(fd) / 8;
        // A word is read only at a multiple of 64 with eight bytes left, so the load stays inside
        // the bitmap. Byte order does not matter, since the word is only compared with zero.
        if (fd % 64 == 0 && byte + 8 <= bitmap->size) {
            uint64_t word;
            memcpy(&word, bitmap->bits + byte, sizeof word);
            if (word == 0) {
                fd += 64;
                continue;
            }
        }
        if (bitmap->bits[byte] == 0) {
            // From descriptor 10 in an empty byte 1 the search goes on at 16.
            fd = int(byte + 1) * 8;
            continue;
        }
        if (isMarked(bitmap, fd))
            return fd;
        ++fd;
    }
    // A miss gives `limit` even when the bitmap ends earlier, so callers compare with the limit
    // they passed.
    return limit;
}

int Utility::previousMarkedDescriptor(const FileDescriptorBitmap* bitmap, int from)
{
    int fd = from < int(bitmap->size * 8) ? from : int(bitmap->size * 8) - 1;
    while (fd >= 0) {
        const uint32_t byte = uint32_t(fd) / 8;
        // At 63, 127 and so on, fd is the last bit of a word: 127 is in byte 15, and bytes 8 to 15
        // are loaded.
        if (fd % 64 == 63) {
            uint64_t word;
            memcpy(&word, bitmap->bits + byte - 7, sizeof word);
            if (word == 0) {
                fd -= 64;
                continue;
            }
        }
        if (bitmap->bits[byte] == 0) {
            fd = int(byte) * 8 - 1;
            continue;
        }
        if (isMarked(bitmap, fd))
            return fd;
        --fd;
    }
    return -1;
}

int Utility::markOpenFileDescriptors(FileDescriptorBitmap* bitmap, int limit)
{
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    // Without /proc each number is probed instead. Either way marks are only added, so earlier
    // ones in the bitmap stay.
    if (directory == nullptr) {
        for (int fd = 0; fd < limit; ++fd) {
            if (isOpen(fd)) {
                markDescriptor(bitmap, fd);
                ++count;
            }
        }
        return count;
    }
    while (struct dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        long fd = strtol(entry->d_name, nullptr, 10);
        if (fd < 0 || fd >= limit)
            continue;
        markDescriptor(bitmap, (int)fd);
        ++count;
    }
    closedir(directory);
    // The listing's own descriptor was among them; it is the one that is closed now.
    for (int fd = nextMarkedDescriptor(bitmap, 0, limit); fd < limit;
         fd = nextMarkedDescriptor(bitmap, fd + 1, limit)) {
        if (!isOpen(fd)) {
            unmarkDescriptor(bitmap, fd);
            break;
        }
    }
    return count;
}

uint32_t Utility::effectivePermissionBits(const struct stat* st)
{
    uid_t uid = geteuid();
    if (uid == 0)
        return 0777;
    // The first matching class decides, as in the kernel: an owner without owner bits gains
    // nothing from group bits. The result is a mask for st_mode, so 0640 & 070 leaves 040.
    if (st->st_uid == uid)
        return 0700;
    if (st->st_gid == getegid())
        return 070;
    int count = getgroups(0, nullptr);
    if (count <= 0)
        return 07;
    std::vector<gid_t> groups((size_t)count);
    // Should this second call fail, count is -1, the loop is skipped and the result is 07.
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i) {
        if (groups[(size_t)i] == st->st_gid)
            return 070;
    }
    return 07;
}

void Utility::writeFormatted(int fd, const char* format, ...)
{
    char buffer[kFormattedSize];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length <= 0)
        return;
    // vsnprintf returns the full length, and its terminator needs a byte, so 1023 characters fit
    // and 1024 do not. The marker replaces the last 8 bytes, terminator included, leaving 1016 of
    // text.
    if ((size_t)length >= sizeof buffer) {
        static const char kTruncated[] = "[TRUNC]\n";
        memcpy(buffer + sizeof buffer - (sizeof kTruncated - 1), kTruncated,
               sizeof kTruncated - 1);
        length = (int)sizeof buffer;
    }
    ssize_t ignored = write(fd, buffer, (size_t)length);
    (void)ignored;
}

void Utility::writeLine(int fd, const char* text)
{
    const size_t length = strlen(text);
    if (length + 1 >= kFormattedSize) {
        writeFormatted(fd, "%s\n", text); // cut as writeFormatted cuts
        return;
    }
    // One writev hands over text and newline in a single call without copying them.
    struct iovec parts[2] = {{const_cast<char*>(text), length}, {const_cast<char*>("\n"), 1}};
    ssize_t ignored = writev(fd, parts, 2);
    (void)ignored;
}

size_t Utility::copyStringBounded(char* destination, const char* source, size_t size)
{
    size_t length = strlen(source);
    if (size == 0)
        return length;
    // With size 4, "hello" becomes "hel" and 5 is returned; a result of at least `size` tells the
    // caller that the text was cut.
    size_t copied = length < size ? length : size - 1;
    memcpy(destination, source, copied);
    destination[copied] = '\0';
    return length;
}

// An error report does not return, so the return value here and in the three functions below only
// completes the signature.
int targetClone(int (*)(void*), void*, size_t, int, void*)
{
    reportThroughHooks(SEVERITY_ERROR, "%s not supported for this OS\n",
                       "int targetClone(int (*)(void*), void*, size_t, int, void*)");
    return -1;
}

bool setTLSPointer(uintptr_t)
{
    reportThroughHooks(SEVERITY_ERROR, "%s not supported for this combination\n",
                       "bool setTLSPointer(uintptr_t)");
    return false;
}

bool obtainTLSPointer(uintptr_t*)
{
    reportThroughHooks(SEVERITY_ERROR, "%s not supported for this combination\n",
                       "bool obtainTLSPointer(uintptr_t*)");
    return false;
}

bool obtainTLSPointersToIDs(pid_t**, pid_t**, bool)
{
    reportThroughHooks(SEVERITY_ERROR, "%s not supported for this combination\n",
                       "bool obtainTLSPointersToIDs(pid_t**, pid_t**, bool)");
    return false;
}

int64_t Utility::monotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying: 5 seconds is already 5000000000, too large for 32 bits.
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}
