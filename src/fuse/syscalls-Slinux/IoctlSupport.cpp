// The ioctl families' shared steps.
#include "fuse/syscalls-Slinux/IoctlSupport.h"

#include "fuse/syscalls-Slinux/SyscallFailure.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/FileDescriptorEntry.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/SharedRecords.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Gives the ioctl families their common steps. A descriptor's type code is looked up under the
// table lock, and the dispatcher picks a family from it. That family then either reaches the host
// through a replaceable function pointer or turns the request down with a warning and an errno
// that depends on what the descriptor is.
int32_t ioctlDescriptorType(ThreadContext* thread, SubjectArg fd)
{
    FileDescriptorTable* table = thread->descriptorTable;
    if (table == nullptr)
        return -1;
    int32_t code = -1;
    SpinLock::lock(&table->entriesLock, thread);
    // fd is unsigned, so a subject's -1 arrives as 0xffffffff and fails the capacity test instead
    // of indexing before the array.
    if (fd < table->capacity && table->entries[fd] != nullptr)
        code = table->entries[fd]->type;
    SpinLock::unlock(&table->entriesLock, thread);
    return code;
}

namespace {

uint64_t rawHostIoctl(bool* failed, int fd, uint32_t hostRequest, uint64_t argument)
{
    // Sign-extends the descriptor to the full register: -1 is passed as 0xffffffffffffffff.
    return rawHostSyscall(failed, SYS_ioctl, uint64_t(int64_t(fd)), hostRequest, argument);
}

} // namespace

HostIoctlCall hostIoctlCall = rawHostIoctl;

SyscallReturn hostIoctl(bool* isError, SubjectArg fd, uint32_t hostRequest, uint64_t argument)
{
    bool failed = false;
    const uint64_t result = hostIoctlCall(&failed, int32_t(fd), hostRequest, argument);
    return passHostResult(isError, failed, result);
}

int unknownIoctlError(SubjectArg fd)
{
    char link[48];
    char name[32];
    snprintf(link, sizeof link, "/proc/self/fd/%d", int(fd));
    const ssize_t length = readlink(link, name, sizeof name - 1);
    // readlink adds no terminator, hence the byte kept free in name. A target cut at 31 bytes
    // cannot equal the 22-character epoll name, so truncation still yields ENOTTY.
    if (length <= 0)
        return ENOTTY;
    name[length] = '\0';
    return strcmp(name, "anon_inode:[eventpoll]") == 0 ? EINVAL : ENOTTY;
}

SyscallReturn refuseUnknownIoctl(bool* isError, const char* family, SubjectArg fd,
                                 SubjectArg request, SubjectArg argument)
{
    // For request 0x5421 this prints nr=0x21 and type=0x5400.
    ErrorReporterTamber::reportError(
        SEVERITY_WARNING, ERROR_TYPE_GENERAL,
        "Ioctl::%s:Unimplemented IOCTL %d (0x%x) [nr=0x%x, type=0x%x, size=0x%x, dir=0x%x] "
        "arg1=%d, arg3=0x%x\n",
        family, int(request), request, request & 0xffu, request & 0xff00u,
        request & 0x3fff0000u, request & 0xc0000000u, int(fd), argument);
    return failSyscall(isError, unknownIoctlError(fd));
}
