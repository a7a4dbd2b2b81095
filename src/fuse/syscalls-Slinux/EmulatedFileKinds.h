// The emulated file kinds: each a name, an operation getter over its table (see
// EmulatedFileKinds.def) and, for some, an adoption hook for descriptors inherited at start-up.
// Strict getters answer an empty slot with Linux's errno for the file type and a warning; lenient ones
// answer null and the handler makes the host call.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EMULATEDFILEKINDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EMULATEDFILEKINDS_H

#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/ProcPathRedirection.h"

#include <stddef.h>

class ThreadContext;

struct TextFileBuffer;

#define HELIART_FILE_KIND_MEMBERS                                                    \
    static const char* getName();                                                    \
    static SpecialFileMethod getMethod(FileSyscallType type);                        \
    static void handlePreviouslyOpenedFile(ThreadContext* thread, unsigned int fd);

// The kinds whose read or write rewrites what it carries.
#define HELIART_FILE_KIND_READ                                                              \
    static SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer,      \
                                size_t count);
#define HELIART_FILE_KIND_WRITE                                                             \
    static SyscallReturn doWrite(ThreadContext* t, bool* isError, int fd, const void* buffer, \
                                 size_t count);

#define HELIART_DECLARE_FILE_KIND(Kind) \
    class Kind {                        \
    public:                             \
        HELIART_FILE_KIND_MEMBERS       \
    };

// The merged account files also merge the host's text with the world's copy (the merged text
// is left in `host`); their own operations open and stat by path, the rest is the merge
// engine's (MergedFileEngine.h).
#define HELIART_DECLARE_MERGED_FILE_KIND(Kind)                                                \
    class Kind {                                                                              \
    public:                                                                                   \
        HELIART_FILE_KIND_MEMBERS                                                             \
        static void mergeLines(TextFileBuffer* world, TextFileBuffer* host);                  \
        static SyscallReturn doOpen(ThreadContext* t, bool* isError, const char* path,        \
                                    int flags, int mode);                                     \
        static SyscallReturn doStat64(ThreadContext* t, bool* isError, const char* path,      \
                                      TargetStat64* st);                                      \
        static SyscallReturn doLstat64(ThreadContext* t, bool* isError, const char* path,     \
                                       TargetStat64* st);                                     \
        static SpecialFileMethod ownOperation(FileSyscallType slot);                          \
    };

HELIART_DECLARE_FILE_KIND(ProcKmsgFileDescriptor)
// The subject's /dev/log: its socket path is also redirected to the translator's log socket.
class DevLogFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    // A jailed path naming the subject's /dev/log becomes the log socket's path (at most
    // `size` bytes); always 1.
    static int redirectPath(char* jailedPath, size_t size);
};
HELIART_DECLARE_FILE_KIND(ProcMemFileDescriptor)
HELIART_DECLARE_FILE_KIND(ProcSimpleFileDescriptor)
// The host's own login files: whole 384-byte records, converted on the way.
class UtmpFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    HELIART_FILE_KIND_READ
    HELIART_FILE_KIND_WRITE
};
// The utmp kind's own operation for a slot (null for the slots the host serves).
SpecialFileMethod utmpOperation(FileSyscallType slot);
HELIART_DECLARE_FILE_KIND(InvalidFileDescriptor)
HELIART_DECLARE_MERGED_FILE_KIND(PasswdFileDescriptor)
HELIART_DECLARE_MERGED_FILE_KIND(GroupFileDescriptor)
HELIART_DECLARE_MERGED_FILE_KIND(ShadowFileDescriptor)
HELIART_DECLARE_MERGED_FILE_KIND(GroupShadowFileDescriptor)
HELIART_DECLARE_FILE_KIND(ResolvConfFileDescriptor)
// The resolver kind's own operation for a slot (null for the slots others serve).
SpecialFileMethod resolvConfOperation(FileSyscallType slot);
HELIART_DECLARE_FILE_KIND(DevInitctlFileDescriptor)

// The host's big-endian inotify event records rewritten little-endian at the same offsets.
class InotifyFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    HELIART_FILE_KIND_READ
};

// A netlink socket read and written as a byte stream (busybox ip writes its requests): read
// and write carry the messages as recv and send do, rewritten between the byte orders.
class NetlinkFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    HELIART_FILE_KIND_READ
    HELIART_FILE_KIND_WRITE
};

// An eventfd counter: the host's big-endian 64-bit value read and written little-endian, eight
// bytes at a time.
class EventfdFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    HELIART_FILE_KIND_READ
    HELIART_FILE_KIND_WRITE
};

// A signalfd: the host's big-endian 128-byte signalfd_siginfo records rewritten little-endian.
class SignalfdFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    HELIART_FILE_KIND_READ
};

// A timerfd: the expiration count, the host's big-endian 64-bit value read little-endian.
class TimerfdFileDescriptor {
public:
    HELIART_FILE_KIND_MEMBERS
    HELIART_FILE_KIND_READ
};

// readv of a kind whose read takes whole records (an eventfd's counter, a timerfd's count, a
// signalfd's records): as Linux's read_iter, the entries together are one read, scattered over
// them, rather than a read per entry that a short entry would refuse.
SyscallReturn readRecordsAcrossEntries(ThreadContext* t, bool* isError, int fd,
                                       const struct iovec* entries, int count,
                                       SyscallReturn (*read)(ThreadContext*, bool*, int, void*,
                                                             size_t));

#undef HELIART_DECLARE_FILE_KIND
#undef HELIART_DECLARE_MERGED_FILE_KIND
#undef HELIART_FILE_KIND_MEMBERS
#undef HELIART_FILE_KIND_READ
#undef HELIART_FILE_KIND_WRITE

#endif
