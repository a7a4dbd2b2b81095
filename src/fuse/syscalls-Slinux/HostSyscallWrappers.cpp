// Plain host calls through the raw `sc` of the platform layer.
#include "fuse/syscalls-Slinux/HostSyscallWrappers.h"

#include "platform/HostSyscall.h"

namespace {

// 64-bit PowerPC Linux call numbers.
constexpr uint64_t kHostLseek = 19;
constexpr uint64_t kHostTruncate = 92;
constexpr uint64_t kHostFtruncate = 93;
constexpr uint64_t kHostStatfs64 = 252;
constexpr uint64_t kHostFstatfs64 = 253;

// The raw call takes each argument as a 64-bit register value, so pointers are passed as plain
// integers.
uint64_t address(const void* pointer)
{
    return reinterpret_cast<uint64_t>(pointer);
}

} // namespace

uint64_t hostTruncate(bool* isError, const char* path, int64_t length)
{
    return rawHostSyscall(isError, kHostTruncate, address(path), uint64_t(length));
}

uint64_t hostFtruncate(bool* isError, int fd, int64_t length)
{
    // The descriptor is widened with its sign: -1 reaches the host as 0xFFFFFFFFFFFFFFFF, not as
    // 0x00000000FFFFFFFF.
    return rawHostSyscall(isError, kHostFtruncate, uint64_t(int64_t(fd)), uint64_t(length));
}

uint64_t hostStatfs64(bool* isError, const char* path, uint64_t size, void* buffer)
{
    // The record's size goes before the buffer, the order in which the host's statfs64 call takes
    // them.
    return rawHostSyscall(isError, kHostStatfs64, address(path), size, address(buffer));
}

uint64_t hostFstatfs64(bool* isError, int fd, uint64_t size, void* buffer)
{
    return rawHostSyscall(isError, kHostFstatfs64, uint64_t(int64_t(fd)), size, address(buffer));
}

uint64_t hostLseek(bool* isError, int fd, int64_t offset, int64_t* position, int whence)
{
    uint64_t result = rawHostSyscall(isError, kHostLseek, uint64_t(int64_t(fd)),
                                     uint64_t(offset), uint64_t(int64_t(whence)));
    // On failure the raw result is an errno, not an offset, so it must return before *position is
    // written.
    if (*isError)
        return result;
    *position = int64_t(result);
    return 0;
}
