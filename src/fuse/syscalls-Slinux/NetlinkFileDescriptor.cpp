// read and write on a netlink socket: the same rewriting as recv and send. The descriptor's kind
// already chose this path, so plain reads and writes pay nothing for it.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>

namespace {

uint64_t word(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

// The error leaves as a positive errno value with *isError set, so a caller tells it from a byte
// count by the flag alone.
SyscallReturn outOfMemory(bool* isError)
{
    *isError = true;
    return ENOMEM;
}

} // namespace

// The host reads into a temporary buffer because the conversion cannot run in place: swapField
// would overwrite bytes it has yet to read.
SyscallReturn NetlinkFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd,
                                            void* buffer, size_t count)
{
    const int32_t code = SocketFileDescriptor::lookUp(t, uint32_t(fd));
    // malloc(0) may return null, which the next check would take for lack of memory, so at least
    // one byte is asked for.
    uint8_t* received = static_cast<uint8_t*>(malloc(count ? count : 1));
    if (received == nullptr)
        return outOfMemory(isError);
    uint64_t result = 0;
    interruptibleHostSyscall3(&result, isError, t, SYS_read, uint64_t(int64_t(fd)),
                              word(received), count);
    // After an error result is no byte count and nothing is converted. Otherwise the converted
    // count replaces the host's, and is smaller when attributes were dropped.
    if (!*isError && result <= count)
        result = putNetlinkBufferUsingTargetAddresses(code, static_cast<uint8_t*>(buffer),
                                                      received, result);
    free(received);
    return SyscallReturn(result);
}

// Conversion of sent messages never changes their length, so the host's count of written bytes is
// also right for the subject's buffer.
SyscallReturn NetlinkFileDescriptor::doWrite(ThreadContext* t, bool* isError, int fd,
                                             const void* buffer, size_t count)
{
    const int32_t code = SocketFileDescriptor::lookUp(t, uint32_t(fd));
    uint8_t* converted = static_cast<uint8_t*>(malloc(count ? count : 1));
    if (converted == nullptr)
        return outOfMemory(isError);
    getNetlinkBufferUsingTargetAddresses(code, converted, static_cast<const uint8_t*>(buffer),
                                         count);
    uint64_t result = 0;
    interruptibleHostSyscall3(&result, isError, t, SYS_write, uint64_t(int64_t(fd)),
                              word(converted), count);
    free(converted);
    return SyscallReturn(result);
}
