// The registry of emulated special files: a path matcher, an operation getter and a type
// code per kind, in lookup order.
// STAND-IN (library heliart_fuse_slinux_standins) until its owner's version is linked.
#ifndef HELIART_FUSE_SLINUX_SPECIALFILEREGISTRY_H
#define HELIART_FUSE_SLINUX_SPECIALFILEREGISTRY_H

#include <stdint.h>

class ThreadContext;

typedef uint64_t SyscallReturn;
typedef uint32_t FileSyscallType;
typedef SyscallReturn (*SpecialFileMethod)(ThreadContext*, ...);

struct SpecialFileKind {
    const char* name;
    int32_t typeCode;
    // Compares the part of the host path behind the world root, whole components only.
    bool (*matchesPath)(const char* hostPath);
    SpecialFileMethod (*getMethod)(FileSyscallType type);
    void (*handlePreviouslyOpenedFile)(ThreadContext* thread, unsigned int fd);
};

constexpr int kSpecialFileKindCount = 14;
extern const SpecialFileKind specialFileRegistry[kSpecialFileKindCount];

#endif
