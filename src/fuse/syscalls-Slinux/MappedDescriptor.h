// What mmap and mmap2 ask of the descriptor layer: the emulated file kind's own mapping
// operation (merged /etc files, /proc) and the path of a mapped host file.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_MAPPEDDESCRIPTOR_H
#define HELIART_FUSE_SYSCALLS_SLINUX_MAPPEDDESCRIPTOR_H

#include "fuse/syscalls-Slinux/SyscallReturn.h"

#include <stdint.h>

class ThreadContext;

struct MappingArguments {
    uint32_t address;
    uint32_t length;
    uint32_t protection;
    uint32_t flags;
    int32_t descriptor;
    uint32_t offset;  // bytes for mmap, 4096-byte units for mmap2
};

// True when the descriptor's kind has an operation for the call (mmap2's when `pageUnits`);
// *result and *isError then hold its answer unchanged.
bool mapThroughEmulatedFile(ThreadContext* thread, bool pageUnits, const MappingArguments& call,
                            bool* isError, int32_t* result);

// The mapping of a host file by descriptor that mmap makes once the arguments are checked,
// without asking the descriptor's kind: kinds that serve a copy of their content map it this
// way. `path` (may be null) names the new area.
SyscallReturn mapHostFileDescriptor(ThreadContext* thread, bool* isError,
                                    const MappingArguments& call, bool pageUnits,
                                    const char* path);

// A copy (the caller frees it) of the descriptor entry's host path, brought up to date from the
// host unless the entry's path is fixed; null when the descriptor has no entry or no path.
char* copyMappedFilePath(ThreadContext* thread, int32_t descriptor);

#endif
