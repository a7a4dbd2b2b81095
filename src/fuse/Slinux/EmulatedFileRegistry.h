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

constexpr int kSpecialFileKindCount = 14;
extern const SpecialFileKind specialFileRegistry[kSpecialFileKindCount];

// Runs the adoption hooks of every kind whose type code is `typeCode` (-1: no entry).
void runAdoptionHooks(ThreadContext* thread, unsigned int fd, int32_t typeCode);

// The /proc path rules the matchers use.
namespace ProcEmulation {
// `path` is at "/proc/": digits give their pid and count, "self" getpid() and 4; false for
// anything else.
bool parsePidComponent(const char* path, int* componentLength, pid_t* pid);
// The index of a synthesised entry for a path at "/proc" (the rest through `rest` when not
// null), -1 for a host entry used as it is, -2 for a hidden one.
int classifyPath(const char* path, const char** rest);
} // namespace ProcEmulation

#endif
