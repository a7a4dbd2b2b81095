// set_robust_list and get_robust_list: the translator keeps each thread's list head and walks
// the list itself when the thread ends (RobustFutexLists); the host never sees subject lists.
#include "fuse/syscalls-Slinux/RobustFutexLists.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/common/UnservedRequest.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include <errno.h>
#include <sys/syscall.h>

namespace {

uint32_t arg(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

bool hostThreadExists(int32_t tid)
{
    bool isError = false;
    const uint64_t result = rawHostSyscall(&isError, SYS_kill, uint64_t(int64_t(tid)), 0);
    return !(isError && result == ESRCH);
}

// The head of the subject thread `tid` of this process; false when it is none of them.
bool headOfThread(ThreadContext* caller, int32_t tid, uint32_t* head)
{
    if (tid == 0 || uint32_t(tid) == caller->tid) {
        *head = caller->robustListHead;
        return true;
    }
    if (threadManager == nullptr)
        return false;
    ThreadContext* other = threadManager->findContextByTid(uint32_t(tid));
    if (other == nullptr || !threadManager->runsHere(other))
        return false;
    *head = other->robustListHead;
    return true;
}

} // namespace

SyscallReturn SyscallHandler::set_robust_list(ThreadContext* thread, bool* isError)
{
    // Only the length is checked: the list is read when the thread ends.
    if (arg(thread, 2) != robustFutexLists::kHeadBytes)
        return failSyscall(isError, EINVAL);
    robustFutexLists::setHead(thread, arg(thread, 1));
    return SyscallReturn(0);
}

SyscallReturn SyscallHandler::get_robust_list(ThreadContext* thread, bool* isError)
{
    const int32_t tid = int32_t(arg(thread, 1));
    const uint32_t headAddress = arg(thread, 2);
    const uint32_t lengthAddress = arg(thread, 3);
    uint32_t head = 0;
    if (tid < 0 || isTranslatorOwnThread(tid))
        return failSyscall(isError, ESRCH);
    if (!headOfThread(thread, tid, &head)) {
        if (!hostThreadExists(tid))
            return failSyscall(isError, ESRCH);
        // Another process's list is in its translator's keeping, out of reach here.
        return failSyscall(isError,
                           refuseUnserved(EPERM, "get_robust_list of another process's thread"));
    }
    if (!theFuse->validateSubjectRange(thread, lengthAddress, 4, false, true))
        return failSyscall(isError, EFAULT);
    storeSubjectU32(lengthAddress, robustFutexLists::kHeadBytes);
    if (!theFuse->validateSubjectRange(thread, headAddress, 4, false, true))
        return failSyscall(isError, EFAULT);
    storeSubjectU32(headAddress, head);
    return SyscallReturn(0);
}
