// The user and group identity calls in their 16- and 32-bit forms: the host process's own
// identities, narrowed and widened for the legacy calls, with the daemon told before a change.
#include "fuse/syscalls-Slinux/IdentityWidth.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "errorManager/tamber/LogFileHandler.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <errno.h>

namespace {

// 64-bit PowerPC Linux call numbers.
enum HostIdentityCall : uint64_t {
    kSetuid = 23,
    kGetuid = 24,
    kSetgid = 46,
    kGetgid = 47,
    kGeteuid = 49,
    kGetegid = 50,
    kSetreuid = 70,
    kSetregid = 71,
    kSetfsuid = 138,
    kSetfsgid = 139,
    kSetresuid = 164,
    kGetresuid = 165,
    kSetresgid = 169,
    kGetresgid = 170,
};

// Arguments are numbered from 1, which is why the loops below ask for i + 1.
uint32_t arg(ThreadContext* thread, unsigned index)
{
    return subjectConventions->getSyscallArg(thread, index);
}

// The failure flag is dropped because these host calls have no error case. In the narrow form an
// identity of 70000 is reported as 65534, while 1000 passes unchanged.
SyscallReturn hostGetter(uint64_t call, bool narrow)
{
    bool failed = false;
    const uint32_t identity = uint32_t(rawHostSyscall(&failed, call));
    return narrow ? SyscallReturn(IdentityWidth::narrow(identity)) : SyscallReturn(identity);
}

// Does nothing when there is no Fuse object or it has no daemon channel, so an identity change
// also works without a daemon.
void noticeIdentityChange(ThreadContext* thread)
{
    if (theFuse != nullptr && theFuse->getDaemonChannel() != nullptr)
        theFuse->getDaemonChannel()->sbcIgnoreThisClient(thread);
}

// A setter of `count` identities; the 16-bit forms widen every argument first.
SyscallReturn hostSetter(ThreadContext* thread, bool* isError, uint64_t call, unsigned count,
                         bool narrow, bool notice)
{
    // All three slots go to the host whatever the count is, so unused ones stay zero. A count
    // above 3 would run past the array.
    uint64_t ids[3] = {0, 0, 0};
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t value = arg(thread, i + 1);
        // A 16-bit 0xFFFF must become 0xFFFFFFFF here, or setreuid's "leave unchanged" would be
        // taken as the real identity 65535. The 32-bit forms pass the value as it is.
        ids[i] = narrow ? IdentityWidth::widen(value) : value;
    }
    if (notice)
        noticeIdentityChange(thread);
    // Has to come before the host call, since the new identity may lack the right to open the log
    // file.
    logFileHandler.openBeforeIdentityChange();
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, call, ids[0], ids[1], ids[2]);
    return passHostResult(isError, failed, result);
}

// getresuid and getresgid: what can be stored is stored, a bad pointer still gives EFAULT.
SyscallReturn tripleGetter(ThreadContext* thread, bool* isError, uint64_t call, bool narrow)
{
    const uint32_t width = narrow ? 2 : 4;
    uint32_t pointers[3];
    bool valid[3];
    bool allValid = true;
    // Checks all three pointers without stopping at the first bad one, because the good ones are
    // still written later.
    for (unsigned i = 0; i < 3; ++i) {
        pointers[i] = arg(thread, i + 1);
        valid[i] = theFuse->validateSubjectRange(thread, pointers[i], width, false, true);
        allValid = allValid && valid[i];
    }
    // The host writes 32-bit ids in its own byte order, so they land in locals first and are then
    // stored at the subject's width.
    uint32_t ids[3] = {0, 0, 0};
    bool failed = false;
    const uint64_t result = rawHostSyscall(&failed, call, reinterpret_cast<uint64_t>(&ids[0]),
                                           reinterpret_cast<uint64_t>(&ids[1]),
                                           reinterpret_cast<uint64_t>(&ids[2]));
    // If the host call fails, nothing is stored, and a bad subject pointer takes precedence over
    // the host's errno.
    if (failed)
        return failSyscall(isError, allValid ? int(result) : EFAULT);
    for (unsigned i = 0; i < 3; ++i) {
        // With only the second pointer bad, the first and third ids are stored and the call still
        // ends in EFAULT.
        if (!valid[i])
            continue;
        if (narrow)
            storeSubjectU16(pointers[i], IdentityWidth::narrow(ids[i]));
        else
            storeSubjectU32(pointers[i], ids[i]);
    }
    return allValid ? SyscallReturn(result) : failSyscall(isError, EFAULT);
}

} // namespace

SyscallReturn SyscallHandler::getuid(ThreadContext*, bool*) { return hostGetter(kGetuid, true); }
SyscallReturn SyscallHandler::getgid(ThreadContext*, bool*) { return hostGetter(kGetgid, true); }
SyscallReturn SyscallHandler::geteuid(ThreadContext*, bool*) { return hostGetter(kGeteuid, true); }
SyscallReturn SyscallHandler::getegid(ThreadContext*, bool*) { return hostGetter(kGetegid, true); }
SyscallReturn SyscallHandler::getuid32(ThreadContext*, bool*) { return hostGetter(kGetuid, false); }
SyscallReturn SyscallHandler::getgid32(ThreadContext*, bool*) { return hostGetter(kGetgid, false); }
SyscallReturn SyscallHandler::geteuid32(ThreadContext*, bool*)
{
    return hostGetter(kGeteuid, false);
}
SyscallReturn SyscallHandler::getegid32(ThreadContext*, bool*)
{
    return hostGetter(kGetegid, false);
}

// The last three table columns are the number of ids, whether they are 16-bit, and whether the
// daemon is told. setuid32 is written out below because a root caller needs extra steps around the
// call.
#define IDENTITY_SETTER(handler, call, count, narrow, notice)          \
    SyscallReturn SyscallHandler::handler(ThreadContext* t, bool* e)   \
    {                                                                  \
        return hostSetter(t, e, call, count, narrow, notice);          \
    }
IDENTITY_SETTER(setuid, kSetuid, 1, true, true)
IDENTITY_SETTER(setgid, kSetgid, 1, true, true)
IDENTITY_SETTER(setreuid, kSetreuid, 2, true, true)
IDENTITY_SETTER(setregid, kSetregid, 2, true, true)
IDENTITY_SETTER(setfsuid, kSetfsuid, 1, true, true)
IDENTITY_SETTER(setfsgid, kSetfsgid, 1, true, true)
IDENTITY_SETTER(setresuid, kSetresuid, 3, true, true)
IDENTITY_SETTER(setresgid, kSetresgid, 3, true, true)
IDENTITY_SETTER(setreuid32, kSetreuid, 2, false, true)
IDENTITY_SETTER(setregid32, kSetregid, 2, false, true)
IDENTITY_SETTER(setresuid32, kSetresuid, 3, false, true)
IDENTITY_SETTER(setresgid32, kSetresgid, 3, false, true)
IDENTITY_SETTER(setgid32, kSetgid, 1, false, false)
IDENTITY_SETTER(setfsuid32, kSetfsuid, 1, false, true)
IDENTITY_SETTER(setfsgid32, kSetfsgid, 1, false, true)
#undef IDENTITY_SETTER

// Root giving itself up: the translated code was made with root's rights to the shared block
// cache and may not outlive them. Every chain is cut before the change, every partition thrown
// away after it, and the thread goes back to the run loop instead of into translated code.
SyscallReturn SyscallHandler::setuid32(ThreadContext* t, bool* e)
{
    const uint32_t uid = arg(t, 1);
    bool failed = false;
    // The effective identity is asked of the host at each call, so an earlier change by another
    // setter is seen.
    const uint64_t effective = rawHostSyscall(&failed, kGeteuid);
    // The ordinary setter is enough unless root moves to a nonzero uid: 1000 to 1000 and 0 to 0 go
    // this way, 0 to 1000 takes the long path below.
    if (failed || effective != 0 || uid == 0)
        return hostSetter(t, e, kSetuid, 1, false, true);
    if (subjectCodeManager != nullptr) {
        // The lock is held for the unlinking alone and taken again for the destruction, so it is
        // not held across the host call.
        subjectCodeManager->acquireLock(t);
        subjectCodeManager->unlinkAllPartitionBlocks();
        subjectCodeManager->releaseLock(t);
    }
    logFileHandler.openBeforeIdentityChange();
    const uint64_t result = rawHostSyscall(&failed, kSetuid, uid);
    // Cleared before the partitions are destroyed, so the thread keeps no pointer to one that is
    // gone.
    t->cachedPartition = nullptr;
    if (subjectCodeManager != nullptr) {
        subjectCodeManager->acquireLock(t);
        // Runs whether or not the setuid succeeded; the host's result is kept and reported at the
        // end.
        subjectCodeManager->destroyAllPartitions();
        subjectCodeManager->releaseLock(t);
    }
    // The translated code that made this call has just been destroyed, so the thread must not
    // return into it.
    resumeAfterSyscall = 1;
    return passHostResult(e, failed, result);
}

SyscallReturn SyscallHandler::getresuid(ThreadContext* t, bool* e)
{
    return tripleGetter(t, e, kGetresuid, true);
}
SyscallReturn SyscallHandler::getresgid(ThreadContext* t, bool* e)
{
    return tripleGetter(t, e, kGetresgid, true);
}
SyscallReturn SyscallHandler::getresuid32(ThreadContext* t, bool* e)
{
    // Ids are stored whole in four bytes: 70000 arrives as 70000, where the 16-bit getresuid gives
    // 65534.
    return tripleGetter(t, e, kGetresuid, false);
}
SyscallReturn SyscallHandler::getresgid32(ThreadContext* t, bool* e)
{
    return tripleGetter(t, e, kGetresgid, false);
}
