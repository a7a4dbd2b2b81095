// Arguments and error conversion shared by the memory calls.
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux/SubjectConventions.h"

#include <errno.h>

namespace memoryCalls {

uint32_t argument(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

int convertMemoryMapErrorToErrno(int code)
{
    switch (code) {
    case 0: return 0;
    case 1: return EBADF;
    case 2: return EINVAL;
    case 5: return ENOMEM;
    case 6: return ENODEV;
    case 8: return EACCES;
    case 9: return EAGAIN;
    case 10: return EFAULT;
    case kRangeTaken: return EEXIST;
    case kPageZero: return EPERM;
    case MultiRangePosixMemoryMapper::kUnlistedHostError:
        // EPERM (PROT_EXEC on a noexec mount), EOVERFLOW and the like reach the subject.
        if (MultiRangePosixMemoryMapper::unlistedHostErrno() != 0)
            return MultiRangePosixMemoryMapper::unlistedHostErrno();
        break;
    default:
        break;
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "convertMemoryMapErrorToErrno: Undefined error\n");
    return EINVAL;
}

}  // namespace memoryCalls
