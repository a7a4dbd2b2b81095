// A subject descriptor's record in the descriptor table, as the process environment uses it.
// STAND-IN until the descriptor table's own record exists.
#ifndef HELIART_FUSE_SLINUX_FILEDESCRIPTORENTRY_H
#define HELIART_FUSE_SLINUX_FILEDESCRIPTORENTRY_H

#include <stdint.h>

class FileDescriptorEntry {
public:
    int32_t type;       // FileDescriptorType; 0 a plain host file or directory
    char* hostPath;     // owned jailed path, or null
    uint32_t reserved;
    int32_t ownerPid;
    uint64_t offset;
    uint64_t fileSystemMagic;
    uint8_t* cachedContent[2];
    uint64_t cachedSize[2];
    uint8_t pathFixed;  // clear: the path follows the descriptor's link in /proc/self/fd
    uint32_t referenceCount;
};

// The type codes that the process environment gives host descriptors.
enum FileDescriptorTypeCode : int32_t {
    FD_TYPE_UNKNOWN = -1,
    FD_TYPE_NATIVE = 0,
    FD_TYPE_ANONYMOUS_INODE = 1,
    FD_TYPE_PROCFS = 3,
    FD_TYPE_FIFO = 5,
};

#endif
