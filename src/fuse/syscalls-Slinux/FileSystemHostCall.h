// The one door through which the file-system, attribute, sysctl and quota handlers reach the
// host kernel. The product's is the raw `sc`; a test puts a recorder here to see which calls are
// made (and which are not), and to answer for calls the emulator under test lacks.
#ifndef HELIART_FUSE_SYSCALLS_SLINUX_FILESYSTEMHOSTCALL_H
#define HELIART_FUSE_SYSCALLS_SLINUX_FILESYSTEMHOSTCALL_H

#include <stdint.h>

typedef uint64_t (*FileSystemHostCall)(bool* isError, uint64_t number, uint64_t a1, uint64_t a2,
                                       uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);

extern FileSystemHostCall fileSystemHostCall;

// The call through the door with unused arguments zero.
inline uint64_t fileSystemHost(bool* isError, uint64_t number, uint64_t a1 = 0, uint64_t a2 = 0,
                               uint64_t a3 = 0, uint64_t a4 = 0, uint64_t a5 = 0)
{
    return fileSystemHostCall(isError, number, a1, a2, a3, a4, a5, 0);
}

template <typename T>
inline uint64_t hostWord(T* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}
inline uint64_t hostWord(int32_t value) { return uint64_t(int64_t(value)); }

#endif
