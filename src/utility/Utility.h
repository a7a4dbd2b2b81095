// Small host-facing operations shared by every subsystem: threads, descriptors, strings.
#ifndef HELIART_UTILITY_UTILITY_H
#define HELIART_UTILITY_UTILITY_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// A descriptor bitmap: bit fd % 8 of bits[fd / 8] stands for descriptor fd.
struct FileDescriptorBitmap {
    uint32_t size;
    uint8_t* bits;
};

class Utility {
public:
    // Host thread id (gettid); the value spin locks store.
    static int32_t getThreadId();
    // tgkill(own process id, tid, signo): the raw result, negative errno on failure (ESRCH for
    // a thread of another process).
    static long signalThread(int32_t tid, int signo);
    // _exit unless LISTENER_IS_PTHREAD is on and FAST_EXIT is off (then exit()).
    [[noreturn]] static void terminateProcess(int status);
    // Default action, unblocked, then sent to the calling thread; -1 when that cannot be set up
    // or the host refuses the signal (a signal whose default action ends the process then ends
    // it by SIGKILL).
    static int raiseWithDefaultAction(int signo);

    // Moves fd to the highest free descriptor (down to 3, or to fd + 1), closes fd and marks the
    // copy close-on-exec; -1 (fd untouched) when none is free.
    static int moveFileDescriptorHigh(int fd, bool floorIsThree);
    // Moves fd below `limit` (highest free one); descriptor 2 is copied, not moved.
    static int moveFileDescriptorBelow(int fd, int limit);
    // Marks the open descriptors below `limit`; returns how many were listed.
    static int markOpenFileDescriptors(FileDescriptorBitmap* bitmap, int limit);
    // The lowest marked descriptor from `from` up to below `limit` (at most the bitmap's), or
    // `limit` when none is; bytes without a mark are passed over whole, so a walk over a high
    // limit costs little when few descriptors are open.
    static int nextMarkedDescriptor(const FileDescriptorBitmap* bitmap, int from, int limit);
    // The highest marked descriptor at or below `from`, or -1 when none is.
    static int previousMarkedDescriptor(const FileDescriptorBitmap* bitmap, int from);
    // 0777, 0700, 070 or 07: which permission triple applies to the effective user.
    static uint32_t effectivePermissionBits(const struct stat* st);

    // One write of at most 1024 bytes; longer output ends in "[TRUNC]\n".
    static void writeFormatted(int fd, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // The text and a newline, as writeFormatted(fd, "%s\n", text) writes them, without
    // formatting (the log header writes one line per environment variable).
    static void writeLine(int fd, const char* text);
    // Copies at most size - 1 bytes and terminates; returns strlen(source).
    static size_t copyStringBounded(char* destination, const char* source, size_t size);
    // CLOCK_MONOTONIC in nanoseconds: for time-outs and intervals, never wall time.
    static int64_t monotonicNanoseconds();

    static constexpr size_t kFormattedSize = 1024;
};

namespace utility {
// Moves a translator descriptor above the subject's low numbers; keeps it when that fails.
int vacateFileDescriptor(int fd);
}

// The switches that decide how the process ends. Their records belong to the run-mode and the
// daemon-channel switch groups; the storage lives here because ending the process reads them.
extern bool FAST_EXIT;
// The host thread id of the process's first thread (refreshed in a forked child).
extern uint32_t mainThreadId;
extern bool LISTENER_IS_PTHREAD;

// Thread creation paths that this host does not offer; each ends the process.
int targetClone(int (*function)(void*), void* stack, size_t stackSize, int flags, void* argument);
bool setTLSPointer(uintptr_t pointer);
bool obtainTLSPointer(uintptr_t* pointer);
bool obtainTLSPointersToIDs(pid_t** first, pid_t** second, bool flag);

#endif
