// The fourteen emulated file kinds: each a name, an operation getter over its table (see
// EmulatedFileKinds.def) and, for some, an adoption hook for descriptors inherited at start-up.
// Strict getters end the process on an empty slot ("Unimplemented command %d."); lenient ones
// answer null and the handler makes the host call.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_EMULATEDFILEKINDS_H
#define HELIART_FUSE_SYSCALLS_SLINUX_EMULATEDFILEKINDS_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stddef.h>

class ThreadContext;

#define HELIART_DECLARE_FILE_KIND(Kind)                  \
    class Kind {                                         \
    public:                                              \
        static const char* getName();                    \
        static SpecialFileMethod getMethod(FileSyscallType type); \
        static void handlePreviouslyOpenedFile(ThreadContext* thread, unsigned int fd); \
    };

HELIART_DECLARE_FILE_KIND(ProcKmsgFileDescriptor)
HELIART_DECLARE_FILE_KIND(DevLogFileDescriptor)
HELIART_DECLARE_FILE_KIND(ProcMemFileDescriptor)
HELIART_DECLARE_FILE_KIND(ProcFileDescriptor)
HELIART_DECLARE_FILE_KIND(ProcSimpleFileDescriptor)
HELIART_DECLARE_FILE_KIND(UtmpFileDescriptor)
HELIART_DECLARE_FILE_KIND(InvalidFileDescriptor)
HELIART_DECLARE_FILE_KIND(PasswdFileDescriptor)
HELIART_DECLARE_FILE_KIND(GroupFileDescriptor)
HELIART_DECLARE_FILE_KIND(ShadowFileDescriptor)
HELIART_DECLARE_FILE_KIND(GroupShadowFileDescriptor)
HELIART_DECLARE_FILE_KIND(ResolvConfFileDescriptor)
HELIART_DECLARE_FILE_KIND(DevInitctlFileDescriptor)
#undef HELIART_DECLARE_FILE_KIND

class InotifyFileDescriptor {
public:
    static const char* getName();
    static SpecialFileMethod getMethod(FileSyscallType type);
    static void handlePreviouslyOpenedFile(ThreadContext* thread, unsigned int fd);
    // The host's big-endian event records rewritten little-endian at the same offsets.
    static SyscallReturn doRead(ThreadContext* t, bool* isError, int fd, void* buffer,
                                size_t count);
};

#endif
