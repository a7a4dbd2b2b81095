// memfd_create: a host memory file; from then on the descriptor is a plain host file (read,
// write, mmap, ftruncate, seals). The name is read from the subject as the kernel reads it: at
// most 249 bytes before its end, an unreachable byte EFAULT.
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "fuse/Slinux/FileIdentityTable.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/NewDescriptorEntry.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

// MFD_CLOEXEC, MFD_ALLOW_SEALING, MFD_HUGETLB, MFD_NOEXEC_SEAL, MFD_EXEC and the huge page size
// bits: the same values on both sides; the host judges the ones its kernel does not know.
constexpr uint32_t kKnownFlags = 0x1f | (0x3fu << 26);
constexpr uint32_t kNameMax = 249;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

// 0 with the name and its terminator in `name` (kNameMax + 1 bytes), EFAULT or EINVAL.
int readName(ThreadContext* t, uint32_t address, char* name)
{
    for (uint32_t i = 0; i <= kNameMax; ++i) {
        const uint32_t at = address + i;
        if ((i == 0 || (at & 0xfff) == 0) && !theFuse->validateSubjectAddress(t, at, true, false))
            return EFAULT;
        name[i] = char(loadSubjectU8(at));
        if (name[i] == '\0')
            return 0;
    }
    return EINVAL;
}

}  // namespace

SyscallReturn SyscallHandler::memfd_create(ThreadContext* t, bool* isError)
{
    const uint32_t flags = argument(t, 2);
    if (flags & ~kKnownFlags)
        return failSyscall(isError, EINVAL);
    char name[kNameMax + 1];
    if (int error = readName(t, argument(t, 1), name))
        return failSyscall(isError, error);
    const SyscallReturn fd = SyscallReturn(
        rawHostSyscall(isError, SYS_memfd_create, reinterpret_cast<uint64_t>(name), flags));
    if (*isError)
        return fd;
    char link[BaseFuse::kPathBufferSize];
    getNameFromAnonymousDescriptor(fd, link, sizeof link);
    if (int error = recordNewDescriptor(t, fd, FD_TYPE_NATIVE, link))
        return failSyscall(isError, error);
    FileIdentityTable::resetEntry(&identityTable, fd, 0);
    return fd;
}
