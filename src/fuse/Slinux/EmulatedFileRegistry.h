// Emulated files (/proc, /dev/log, the merged /etc files, utmp...): for each kind a path
// matcher, an operation getter, a descriptor type code and an adoption hook for descriptors
// inherited at start-up, in the order lookups try them.
#ifndef HELIART_FUSE_SLINUX_EMULATEDFILEREGISTRY_H
#define HELIART_FUSE_SLINUX_EMULATEDFILEREGISTRY_H

#include "fuse/Slinux/FileSyscallType.h"

#include <stdint.h>
#include <sys/types.h>

class ThreadContext;

struct SpecialFileKind {
    const char* (*getName)();
    int32_t typeCode;
    // Looks at the jailed path behind the world root.
    bool (*matchesPath)(const char* hostPath);
    // A strict kind ends the process on an empty slot; a lenient one answers null, and the
    // handler makes the host call.
    SpecialFileMethod (*getMethod)(FileSyscallType type);
    void (*handlePreviouslyOpenedFile)(ThreadContext* thread, unsigned int fd);
};

constexpr int kSpecialFileKindCount = 23;
extern const SpecialFileKind specialFileRegistry[kSpecialFileKindCount];

// Runs the adoption hooks of every kind whose type code is `typeCode` (-1: no entry).
void runAdoptionHooks(ThreadContext* thread, unsigned int fd, int32_t typeCode);

#endif
