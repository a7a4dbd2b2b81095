// inotify reads: the host's event records are big-endian; the subject's are the same records
// with the four header words little-endian, at the same offsets.
#include "fuse/syscalls-Slinux/EmulatedFileKinds.h"

#include "fuse/syscalls-Slinux/InterruptibleHostSyscalls.h"
#include "fuse/syscalls-Slinux/fuseIoBuffers.h"

#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

constexpr size_t kHeaderSize = 16;  // wd, mask, cookie, len

uint32_t loadHost32(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

// A read waits for the next file event: a signal must cut it short as any blocking read.
SyscallReturn InotifyFileDescriptor::doRead(ThreadContext* t, bool* isError, int fd, void* buffer,
                                            size_t count)
{
    uint8_t* scratch = allocateMemory<uint8_t>(uint32_t(count));
    if (scratch == nullptr && count != 0) {
        *isError = true;
        return ENOMEM;
    }
    uint64_t got = 0;
    interruptibleHostSyscall3(&got, isError, t, SYS_read, uint64_t(fd),
                              reinterpret_cast<uint64_t>(scratch), count);
    const SyscallReturn result = SyscallReturn(got);
    if (!*isError && t->restartSyscall == 0 && result > 0) {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        const size_t total = size_t(result);
        for (size_t offset = 0; offset + kHeaderSize <= total;) {
            for (size_t word = 0; word < kHeaderSize; word += 4) {
                uint32_t value = __builtin_bswap32(loadHost32(scratch + offset + word));
                memcpy(out + offset + word, &value, sizeof value);
            }
            const size_t nameLength = loadHost32(scratch + offset + 12);
            const size_t copied = nameLength < total - offset - kHeaderSize
                                      ? nameLength
                                      : total - offset - kHeaderSize;
            memcpy(out + offset + kHeaderSize, scratch + offset + kHeaderSize, copied);
            offset += kHeaderSize + nameLength;
        }
    }
    free(scratch);
    return result;
}
