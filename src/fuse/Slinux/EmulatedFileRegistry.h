// Emulated files (/proc, /dev/log, the merged /etc files, utmp...): for each kind a path
// matcher, an operation getter and a descriptor type code, in the order lookups try them.
// Built into heliart_fuse_slinux_standins: the kinds' operations answer ENOSYS until the file
// calls that emulate them are linked in.
#ifndef HELIART_FUSE_SLINUX_EMULATEDFILEREGISTRY_H
#define HELIART_FUSE_SLINUX_EMULATEDFILEREGISTRY_H

#include <stdint.h>

class ThreadContext;

typedef uint64_t SyscallReturn;
typedef uint32_t FileSyscallType;
typedef SyscallReturn (*SpecialFileMethod)(ThreadContext*, ...);

struct SpecialFileKind {
    const char* name;
    int32_t typeCode;
    // Looks at the host path below the world root, matching whole components only.
    bool (*matchesPath)(const char* hostPath);
    SpecialFileMethod (*getMethod)(FileSyscallType type);
    void (*handlePreviouslyOpenedFile)(ThreadContext* thread, unsigned int fd);
};

constexpr int kSpecialFileKindCount = 14;
extern const SpecialFileKind specialFileRegistry[kSpecialFileKindCount];

#endif
