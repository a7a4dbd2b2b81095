// sigaltstack: the subject's alternate signal stack, as the x86 kernel keeps it per thread.
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/AlternateSignalStack.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>

namespace {

constexpr uint32_t kStackRecordBytes = 12;  // ss_sp, ss_flags, ss_size

} // namespace

SyscallReturn SyscallHandler::sigaltstack(ThreadContext* thread, bool* isError)
{
    const uint32_t newRecord = subjectConventions->getSyscallArg(thread, 1);
    const uint32_t oldRecord = subjectConventions->getSyscallArg(thread, 2);
    const uint32_t esp = subjectConventions->getStackPointer(thread);

    alternateSignalStack::Record wanted = {0, 0, 0};
    if (newRecord != 0) {
        if (!theFuse->validateSubjectRange(thread, newRecord, kStackRecordBytes, true, false))
            return failSyscall(isError, EFAULT);
        wanted.base = loadSubjectU32(newRecord);
        wanted.flags = loadSubjectU32(newRecord + 4);
        wanted.size = loadSubjectU32(newRecord + 8);
    }
    // The old stack is the one before the change; a change made stays made when the old
    // record cannot be written, as the kernel copies it out last.
    const alternateSignalStack::Record old =
        alternateSignalStack::reported(thread->subjectSignalStack, esp);
    if (newRecord != 0) {
        const int error = alternateSignalStack::change(thread, esp, wanted);
        if (error != 0)
            return failSyscall(isError, error);
    }
    if (oldRecord != 0) {
        if (!theFuse->validateSubjectRange(thread, oldRecord, kStackRecordBytes, false, true))
            return failSyscall(isError, EFAULT);
        storeSubjectU32(oldRecord, old.base);
        storeSubjectU32(oldRecord + 4, old.flags);
        storeSubjectU32(oldRecord + 8, old.size);
    }
    return 0;
}
