// sendfile and sendfile64: the host copies between the two descriptors; the subject's offset,
// when it gives one, is read before and written back after.
#include "fuse/syscalls-Slinux/StatRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

// A descriptor whose contents the translator makes up (/proc, the merged /etc files, ...): the
// host's copy would read the world's file, not what the subject reads.
bool isEmulatedDescriptor(ThreadContext* thread, int fd)
{
    FileDescriptorTable* table = thread->descriptorTable;
    if (table == nullptr || fd < 0)
        return false;
    int32_t code = FD_TYPE_UNKNOWN;
    SpinLock::lock(&table->entriesLock, thread);
    if (uint32_t(fd) < table->capacity && table->entries[fd] != nullptr)
        code = table->entries[fd]->type;
    SpinLock::unlock(&table->entriesLock, thread);
    if (code == FD_TYPE_UNKNOWN || code == FD_TYPE_NATIVE)
        return false;
    for (const SpecialFileKind& kind : specialFileRegistry) {
        if (kind.typeCode == code)
            return true;
    }
    return false;
}

SyscallReturn transfer(ThreadContext* thread, bool* isError, bool wideOffset)
{
    const int out = int(arg(thread, 1));
    const int in = int(arg(thread, 2));
    const uint32_t offsetAddress = arg(thread, 3);
    const uint32_t count = arg(thread, 4);
    const uint32_t offsetBytes = wideOffset ? 8 : 4;
    // Both ways at once: a transfer whose new offset could not be stored would be lost.
    if (offsetAddress != 0 &&
        !theFuse->validateSubjectRange(thread, offsetAddress, offsetBytes, true, true))
        return failSyscall(isError, EFAULT);
    // Callers such as busybox cat fall back on read and write for any error.
    if (isEmulatedDescriptor(thread, out) || isEmulatedDescriptor(thread, in))
        return failSyscall(isError, EINVAL);
    int64_t offset = 0;
    if (offsetAddress != 0) {
        offset = wideOffset ? int64_t(uint64_t(loadSubjectU32(offsetAddress)) |
                                      uint64_t(loadSubjectU32(offsetAddress + 4)) << 32)
                            : loadSubjectS32(offsetAddress);
    }
    bool failed = false;
    const uint64_t result = rawHostSyscall(
        &failed, SYS_sendfile, uint64_t(int64_t(out)), uint64_t(int64_t(in)),
        offsetAddress != 0 ? reinterpret_cast<uint64_t>(&offset) : 0, count);
    if (failed)
        return failSyscall(isError, int(result));
    if (offsetAddress != 0) {
        if (wideOffset)
            storeSubjectU64(offsetAddress, uint64_t(offset));
        else
            storeSubjectU32(offsetAddress, uint32_t(offset));
    }
    return SyscallReturn(result);
}

} // namespace

SyscallReturn SyscallHandler::sendfile(ThreadContext* thread, bool* isError)
{
    return transfer(thread, isError, false);
}

SyscallReturn SyscallHandler::sendfile64(ThreadContext* thread, bool* isError)
{
    return transfer(thread, isError, true);
}
