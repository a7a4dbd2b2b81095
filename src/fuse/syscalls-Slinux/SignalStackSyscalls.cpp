// sigaltstack: the subject's alternate signal stack, as the x86 kernel keeps it per thread.
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utility/SpinLock.h"

#include <errno.h>

namespace {

constexpr uint32_t kStackRecordBytes = 12;  // ss_sp, ss_flags, ss_size
constexpr uint32_t kOnStack = 1;            // SS_ONSTACK
constexpr uint32_t kDisable = 2;            // SS_DISABLE
constexpr uint32_t kMinimumSize = 2048;     // MINSIGSTKSZ

void storeField(ThreadContext* t, SubjectSignalStack* stack, uint32_t* field, uint32_t value)
{
    ManagerSpinLock::lock(&stack->lockWord, t);
    *field = value;
    ManagerSpinLock::unlock(&stack->lockWord, t);
}

} // namespace

SyscallReturn SyscallHandler::sigaltstack(ThreadContext* thread, bool* isError)
{
    const uint32_t newRecord = subjectConventions->getSyscallArg(thread, 1);
    const uint32_t oldRecord = subjectConventions->getSyscallArg(thread, 2);
    SubjectSignalStack* stack = thread->subjectSignalStack;
    const uint32_t esp = subjectConventions->getStackPointer(thread);
    const uint64_t top = uint64_t(stack->base) + stack->size;
    const bool onStack = stack->base <= esp && esp <= top;

    int error = 0;
    uint32_t newBase = 0;
    uint32_t newFlags = 0;
    uint32_t newSize = 0;
    if (newRecord != 0) {
        if (!theFuse->validateSubjectRange(thread, newRecord, kStackRecordBytes, true, false))
            return failSyscall(isError, EFAULT);
        newBase = loadSubjectU32(newRecord);
        newFlags = loadSubjectU32(newRecord + 4);
        newSize = loadSubjectU32(newRecord + 8);
        if (onStack)
            error = EPERM;
        else if (newFlags >= 3)
            error = EINVAL;
        else if (newSize < kMinimumSize && newFlags != kDisable)
            error = ENOMEM;
    }
    if (oldRecord != 0) {
        if (!theFuse->validateSubjectRange(thread, oldRecord, kStackRecordBytes, false, true))
            return failSyscall(isError, EFAULT);
        if (error == 0) {
            uint32_t flags = stack->flags;
            if (onStack && (flags & kDisable) == 0)
                flags |= kOnStack;
            storeSubjectU32(oldRecord, stack->base);
            storeSubjectU32(oldRecord + 4, flags);
            storeSubjectU32(oldRecord + 8, stack->size);
        }
    }
    if (error != 0)
        return failSyscall(isError, error);
    if (newRecord != 0) {
        const bool disable = newFlags == kDisable;
        storeField(thread, stack, &stack->base, disable ? 0 : newBase & ~3u);
        storeField(thread, stack, &stack->size, disable ? 0 : newSize);
        storeField(thread, stack, &stack->flags, disable ? kDisable : newFlags);
    }
    return 0;
}
