// setrlimit, getrlimit, ugetrlimit, prlimit64 and getrusage: the host process's limits and usage
// in the x86 records, with the open-file limit one less than the host's (the translator keeps
// the descriptor above the subject's for itself), and the address-space, data and stack limits
// the translator keeps for the subject (never the host's: they would bound its own memory).
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/syscalls-Slinux/LimitRecords.h"
#include "fuse/syscalls-Slinux/SubjectFileLimit.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"
#include "subjectMachineStateManager/common/ThreadManager.h"

#include "platform/HostSyscall.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The getters know resources 0 to 14; prlimit64 all of the host's.
constexpr uint32_t kGetterResources = 15;
constexpr uint32_t kHostResources = 16;
constexpr uint32_t kOldClamp = 0x7FFFFFFF;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}

uint64_t address(const void* record) { return reinterpret_cast<uint64_t>(record); }

// The host's limits as the subject sees them (open files one less): 0 or the errno.
int subjectLimits(uint32_t resource, struct rlimit* limits)
{
    if (heldLimits::isHeld(resource)) {
        heldLimits::get(resource, limits);
        return 0;
    }
    bool isError = false;
    uint64_t result = rawHostSyscall(&isError, SYS_ugetrlimit, resource, address(limits));
    if (isError)
        return int(result);
    if (resource == kResourceOpenFiles) {
        limits->rlim_cur = subjectFileLimit(limits->rlim_cur);
        limits->rlim_max = subjectFileLimit(limits->rlim_max);
    }
    return 0;
}

SyscallReturn setSubjectLimits(ThreadContext* t, bool* isError, uint32_t resource,
                               const struct rlimit& limits)
{
    if (resource == kResourceOpenFiles)
        return setSubjectFileLimit(t, isError, limits.rlim_cur, limits.rlim_max);
    if (heldLimits::isHeld(resource)) {
        if (int error = heldLimits::set(resource, limits))
            return failSyscall(isError, error);
        return 0;
    }
    return SyscallReturn(rawHostSyscall(isError, SYS_setrlimit, resource, address(&limits)));
}

// Limits belong to the process: any of its threads names it.
bool isOwnProcess(int32_t pid)
{
    return pid == 0 || pid == int32_t(getpid()) ||
           (threadManager != nullptr && pid > 0 && threadManager->containsThread(uint32_t(pid)));
}

// prlimit64 of another process: the host's answer, records as they are.
SyscallReturn prlimitOther(bool* isError, int32_t pid, uint32_t resource, uint32_t newAddress,
                           uint32_t oldAddress)
{
    struct rlimit newLimits;
    struct rlimit oldLimits;
    if (newAddress != 0)
        loadX86Rlimit64(newAddress, &newLimits);
    SyscallReturn result = SyscallReturn(rawHostSyscall(
        isError, SYS_prlimit64, uint64_t(int64_t(pid)), resource,
        newAddress ? address(&newLimits) : 0, oldAddress ? address(&oldLimits) : 0));
    if (!*isError && oldAddress != 0)
        storeX86Rlimit64(oldAddress, &oldLimits);
    return result;
}

} // namespace

SyscallReturn SyscallHandler::setrlimit(ThreadContext* t, bool* isError)
{
    const uint32_t resource = argument(t, 1);
    const uint32_t record = argument(t, 2);
    if (!theFuse->validateSubjectRange(t, record, sizeof(X86Rlimit), true, false))
        return failSyscall(isError, EFAULT);
    struct rlimit limits;
    loadX86Rlimit(record, &limits);
    return setSubjectLimits(t, isError, resource, limits);
}

SyscallReturn SyscallHandler::getrlimitCommon(ThreadContext* t, bool* isError, uint32_t resource,
                                              uint32_t record, uint32_t clamp)
{
    if (resource >= kGetterResources)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, record, sizeof(X86Rlimit), false, true))
        return failSyscall(isError, EFAULT);
    struct rlimit limits;
    if (int error = subjectLimits(resource, &limits))
        return failSyscall(isError, error);
    storeX86Rlimit(record, &limits, clamp);
    return 0;
}

SyscallReturn SyscallHandler::getrlimit(ThreadContext* t, bool* isError)
{
    return getrlimitCommon(t, isError, argument(t, 1), argument(t, 2), kOldClamp);
}

SyscallReturn SyscallHandler::ugetrlimit(ThreadContext* t, bool* isError)
{
    return getrlimitCommon(t, isError, argument(t, 1), argument(t, 2), kX86Unlimited);
}

// glibc's getrlimit64, setrlimit64 and setrlimit make only this call.
SyscallReturn SyscallHandler::prlimit64(ThreadContext* t, bool* isError)
{
    const int32_t pid = int32_t(argument(t, 1));
    const uint32_t resource = argument(t, 2);
    const uint32_t newAddress = argument(t, 3);
    const uint32_t oldAddress = argument(t, 4);
    if ((newAddress != 0 &&
         !theFuse->validateSubjectRange(t, newAddress, sizeof(X86Rlimit64), true, false)) ||
        (oldAddress != 0 &&
         !theFuse->validateSubjectRange(t, oldAddress, sizeof(X86Rlimit64), false, true)))
        return failSyscall(isError, EFAULT);
    if (isTranslatorOwnThread(pid))
        return failSyscall(isError, ESRCH);
    if (!isOwnProcess(pid))
        return prlimitOther(isError, pid, resource, newAddress, oldAddress);
    if (resource >= kHostResources)
        return failSyscall(isError, EINVAL);
    struct rlimit newLimits;
    if (newAddress != 0) {
        loadX86Rlimit64(newAddress, &newLimits);
        if (newLimits.rlim_cur > newLimits.rlim_max)
            return failSyscall(isError, EINVAL);
    }
    // The old value is the one before the change, as the getters give it but unclamped.
    struct rlimit oldLimits;
    if (int error = subjectLimits(resource, &oldLimits))
        return failSyscall(isError, error);
    if (newAddress != 0) {
        SyscallReturn result = setSubjectLimits(t, isError, resource, newLimits);
        if (*isError)
            return result;
    }
    if (oldAddress != 0)
        storeX86Rlimit64(oldAddress, &oldLimits);
    return 0;
}

SyscallReturn SyscallHandler::getrusage(ThreadContext* t, bool* isError)
{
    const int32_t who = int32_t(argument(t, 1));
    const uint32_t record = argument(t, 2);
    if (!theFuse->validateSubjectRange(t, record, sizeof(X86Rusage), false, true))
        return failSyscall(isError, EFAULT);
    struct rusage usage;
    SyscallReturn result = SyscallReturn(
        rawHostSyscall(isError, SYS_getrusage, uint64_t(int64_t(who)), address(&usage)));
    if (!*isError)
        storeX86Rusage(record, &usage);
    return result;
}
