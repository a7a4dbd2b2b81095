// utime and utimes: the path brought into the subject world, the x86 times widened with their
// sign, and the emulated file kind of the path asked before the host.
#include "fuse/syscalls-Slinux/SubjectPathArgument.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/FileManagementHelpers.h"
#include "fuse/Slinux/FileSyscallType.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/PinnedHostPath.h"
#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <utime.h>

namespace {

uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

// The jailed path of argument 1 and whether the times of argument 2 can be read; 0 or errno.
int prepare(ThreadContext* thread, char* jailed, uint32_t timesBytes)
{
    SubjectPathArgument path;
    // jailed must have room for BaseFuse::kPathBufferSize bytes. The path is resolved before the
    // times are looked at, so its error wins over EFAULT.
    if (int error = path.resolve(thread, arg(thread, 1), jailed, true))
        return error;
    const uint32_t times = arg(thread, 2);
    // A null address is valid and means the current time, so it skips the check.
    if (times != 0 && !theFuse->validateSubjectRange(thread, times, timesBytes, true, false))
        return EFAULT;
    return 0;
}

} // namespace

SyscallReturn SyscallHandler::utime(ThreadContext* thread, bool* isError)
{
    char jailed[BaseFuse::kPathBufferSize];
    // Two 32-bit times of 4 bytes each.
    if (int error = prepare(thread, jailed, 8))
        return failSyscall(isError, error);
    const uint32_t times = arg(thread, 2);
    struct utimbuf converted = {};
    if (times != 0) {
        // Loaded as signed, so 0xFFFFFFFF becomes -1, the second before 1970, and not a date in
        // 2106.
        converted.actime = loadSubjectS32(times);
        converted.modtime = loadSubjectS32(times + 4);
    }
    // The null must be handed on as a null: a pointer to the zeroed structure would set both times
    // to 1970.
    const struct utimbuf* given = times != 0 ? &converted : nullptr;
    // The emulated kind gets the jailed path and the host-layout times, and reports its failure
    // through isError itself. The path is pinned only when no such method exists.
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_UTIME, jailed))
        return asFileOperation<FILE_UTIME>(method)(thread, isError, jailed, given);
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    bool failed = false;
    // A failure goes into the local flag first, and passHostResult then turns flag and result into
    // the subject's answer.
    const uint64_t result = rawHostSyscall(&failed, SYS_utime,
                                           reinterpret_cast<uint64_t>(pin.path()),
                                           reinterpret_cast<uint64_t>(given));
    return passHostResult(isError, failed, result);
}

SyscallReturn SyscallHandler::utimes(ThreadContext* thread, bool* isError)
{
    char jailed[BaseFuse::kPathBufferSize];
    // Two pairs of 32-bit seconds and microseconds, 8 bytes each.
    if (int error = prepare(thread, jailed, 16))
        return failSyscall(isError, error);
    const uint32_t times = arg(thread, 2);
    struct timeval converted[2] = {};
    // A null address ends the loop before its first load. Otherwise pair 0, the access time, is
    // read at offsets 0 and 4, and pair 1, the modification time, at 8 and 12.
    for (unsigned i = 0; times != 0 && i < 2; ++i) {
        converted[i].tv_sec = loadSubjectS32(times + 8 * i);
        // Sign and range are kept as given: a microsecond value out of range is not tested here
        // but handed on.
        converted[i].tv_usec = loadSubjectS32(times + 8 * i + 4);
    }
    const struct timeval* given = times != 0 ? converted : nullptr;
    if (SpecialFileMethod method = getSpecialFileMethodForPath(FILE_UTIMES, jailed))
        return asFileOperation<FILE_UTIMES>(method)(thread, isError, jailed, given);
    // Reached only for paths without an emulated utimes; the pin lives until the host call below
    // has returned.
    PinnedHostPath pin(jailed, PinnedHostPath::FOLLOW_LAST);
    if (pin.error() != 0)
        return failSyscall(isError, pin.error());
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, SYS_utimes,
                                           reinterpret_cast<uint64_t>(pin.path()),
                                           reinterpret_cast<uint64_t>(given));
    return passHostResult(isError, failed, result);
}
