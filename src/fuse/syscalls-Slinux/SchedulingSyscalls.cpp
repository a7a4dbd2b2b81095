// Scheduling parameters and processor masks: the host's, with the x86 records converted. An x86
// mask is little-endian 32-bit words; a host mask 64-bit words, x86 word 2j the low half of host
// word j.
#include "fuse/syscalls-Slinux/SchedulingHost.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux/DaemonChannel.h"
#include "fuse/Slinux/ProcessInformation.h"
#include "fuse/Slinux/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/SubjectTimeRecords.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/syscalls-Slinux/TranslatorOwnThreads.h"
#include "platform/HostSyscall.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/sysinfo.h>

namespace schedulingCalls {

namespace {

// The default target of schedulingHost: it passes the call on unchanged and has the signature of
// SchedulingHostFunction, so that it and a test's recorder are interchangeable.
uint64_t plainHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3)
{
    return rawHostSyscall(isError, number, a1, a2, a3);
}

// Never null: it starts at plainHost, and the setter turns null into plainHost, so schedulingHost
// calls through it without a check.
SchedulingHostFunction currentHost = plainHost;
// Zero means not read yet. sched_getaffinity fills it on first use and keeps any other value,
// including one that a test set beforehand.
uint32_t processorCount = 0;

}  // namespace

uint64_t schedulingHost(bool* isError, uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3)
{
    return currentHost(isError, number, a1, a2, a3);
}

void setSchedulingHostFunction(SchedulingHostFunction function)
{
    currentHost = function != nullptr ? function : plainHost;
}

uint32_t configuredProcessorCount() { return processorCount; }
// Setting 0 makes the next sched_getaffinity ask the host again.
void setConfiguredProcessorCount(uint32_t count) { processorCount = count; }

// Sorts pid by its resolved relation to the caller. Relation 1 is put to the daemon, relation 0 is
// handled like pid 0 and goes on to the mode change below, and any other relation is allowed with
// nothing done.
bool allowSchedulingChange(ThreadContext* t, int32_t pid)
{
    if (pid != 0) {
        ProcessInformation owner = {pid, -1, -1, -1, int32_t(t->cloneKind)};
        ProcessInformation::resolveRelation(&owner);
        if (owner.relation == 1) {
            // With no fuse object or no channel there is nobody to ask, and the change is allowed.
            // Otherwise an answer of 0 from the channel is the one way this function returns
            // false.
            VellocServerChannel* channel = theFuse != nullptr ? theFuse->getDaemonChannel() : nullptr;
            return channel == nullptr || channel->setCpuAffinity(t, owner.threadGroupId) != 0;
        }
        if (owner.relation != 0)
            return true;
    }
    // Only modes 1 and 2 need leaving. Both are disallowed before the review is called, so it
    // already runs with neither permitted.
    if (memoryConsistencyMode == 1 || memoryConsistencyMode == 2) {
        disallowExclusiveMode();
        disallowAffinityMode();
        reviewMemoryConsistencyMode(t);
    }
    return true;
}

}  // namespace schedulingCalls

using namespace schedulingCalls;

namespace {

constexpr uint64_t kHostSetparam = 154;
constexpr uint64_t kHostGetparam = 155;
constexpr uint64_t kHostSetscheduler = 156;
constexpr uint64_t kHostRrGetInterval = 161;
constexpr uint64_t kHostSetaffinity = 222;
constexpr uint64_t kHostGetaffinity = 223;
constexpr int32_t kSchedOther = 0;

uint32_t argument(ThreadContext* t, unsigned index)
{
    return subjectConventions->getSyscallArg(t, index);
}
// Sign-extends a 32-bit argument to the host's register width: 0xFFFFFFFF becomes
// 0xFFFFFFFFFFFFFFFF, still -1, where a plain widening would give the host 4294967295.
uint64_t wide(uint32_t value) { return uint64_t(int64_t(int32_t(value))); }
uint64_t hostAddress(const void* p) { return reinterpret_cast<uint64_t>(p); }

// The host mask's size for an x86 length: whole 64-bit words, at least one.
// The kernel reads and writes no more of a mask than its own CPU limit holds (8192 CPUs at
// most): a larger length never sizes a buffer here.
constexpr uint32_t kMostMaskBytes = 8192 / 8;

// Callers use the bounded value for buffer sizes, so a length such as 0xFFFFFFFF costs 1024 bytes
// and not 4 GiB.
uint32_t boundedMaskLength(uint32_t length)
{
    return length < kMostMaskBytes ? length : kMostMaskBytes;
}

// Rounds up to a multiple of 8: 4 gives 8, 12 gives 16, and 0 is lifted to 8 so that the buffer is
// never empty. The sum is done in 64 bits because length + 7 could wrap in 32.
uint64_t hostMaskBytes(uint32_t length)
{
    const uint64_t bytes = (uint64_t(length) + 7) / 8 * 8;
    return bytes < 8 ? 8 : bytes;
}

// As the kernel: the pid first, then the record; the interval comes from the host.
SyscallReturn roundRobinInterval(ThreadContext* t, bool* isError, TimeWidth width)
{
    const uint32_t interval = argument(t, 2);
    if (int32_t(argument(t, 1)) < 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, interval, timespecBytes(width), false, true))
        return failSyscall(isError, EFAULT);
    // A translator thread is reported as if it did not exist, so the subject can neither query nor
    // alter it. The other handlers here make the same test before their host call.
    if (isTranslatorOwnThread(int32_t(argument(t, 1))))
        return failSyscall(isError, ESRCH);
    // The host fills its own timespec, which is then stored in the width the caller asked for. On
    // failure the subject's record stays untouched.
    struct timespec host = {};
    const SyscallReturn result = SyscallReturn(schedulingHost(
        isError, kHostRrGetInterval, wide(argument(t, 1)), hostAddress(&host), 0));
    if (!*isError)
        storeSubjectTimespec(interval, width, host);
    return result;
}

}  // namespace

SyscallReturn SyscallHandler::sched_getparam(ThreadContext* t, bool* isError)
{
    const uint32_t param = argument(t, 2);
    if (param == 0 || int32_t(argument(t, 1)) < 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, param, 4, false, true))
        return failSyscall(isError, EFAULT);
    if (isTranslatorOwnThread(int32_t(argument(t, 1))))
        return failSyscall(isError, ESRCH);
    // The host's sched_param is a single int, so one local variable serves as the whole record,
    // and only its 4 bytes are checked and stored in subject memory.
    int32_t priority = 0;
    const SyscallReturn result = SyscallReturn(
        schedulingHost(isError, kHostGetparam, wide(argument(t, 1)), hostAddress(&priority), 0));
    if (!*isError)
        storeSubjectU32(param, uint32_t(priority));
    return result;
}

SyscallReturn SyscallHandler::sched_setparam(ThreadContext* t, bool* isError)
{
    const uint32_t param = argument(t, 2);
    // As the kernel: no record or a negative pid is EINVAL, an unreadable record EFAULT.
    if (param == 0 || int32_t(argument(t, 1)) < 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, param, 4, true, false))
        return failSyscall(isError, EFAULT);
    if (isTranslatorOwnThread(int32_t(argument(t, 1))))
        return failSyscall(isError, ESRCH);
    // Copied into a local because the host call takes a host address, not a subject one.
    int32_t priority = int32_t(loadSubjectU32(param));
    return SyscallReturn(
        schedulingHost(isError, kHostSetparam, wide(argument(t, 1)), hostAddress(&priority), 0));
}

SyscallReturn SyscallHandler::sched_setscheduler(ThreadContext* t, bool* isError)
{
    const int32_t pid = int32_t(argument(t, 1));
    const int32_t policy = int32_t(argument(t, 2));
    const uint32_t param = argument(t, 3);
    if (param == 0 || pid < 0)
        return failSyscall(isError, EINVAL);
    if (!theFuse->validateSubjectRange(t, param, 4, true, false))
        return failSyscall(isError, EFAULT);
    if (isTranslatorOwnThread(pid))
        return failSyscall(isError, ESRCH);
    int32_t priority = int32_t(loadSubjectU32(param));
    // Answered here without asking the host: policy 0 accepts no priority but 0.
    if (policy == kSchedOther && priority != 0)
        return failSyscall(isError, EINVAL);
    const SyscallReturn result =
        SyscallReturn(schedulingHost(isError, kHostSetscheduler, uint64_t(int64_t(pid)),
                                     uint64_t(int64_t(policy)), hostAddress(&priority)));
    // Reached with a policy other than 0 that the host has accepted; a failed call or policy 0
    // leaves the memory-consistency modes alone.
    if (policy != kSchedOther && !*isError)
        allowSchedulingChange(t, pid);
    return result;
}

SyscallReturn SyscallHandler::sched_rr_get_interval(ThreadContext* t, bool* isError)
{
    return roundRobinInterval(t, isError, TimeWidth::kOld);
}

SyscallReturn SyscallHandler::sched_rr_get_interval_time64(ThreadContext* t, bool* isError)
{
    return roundRobinInterval(t, isError, TimeWidth::kTime64);
}

SyscallReturn SyscallHandler::sched_setaffinity(ThreadContext* t, bool* isError)
{
    const int32_t pid = int32_t(argument(t, 1));
    const uint32_t length = argument(t, 2);
    const uint32_t mask = argument(t, 3);
    if (isTranslatorOwnThread(pid))
        return failSyscall(isError, ESRCH);
    if (!allowSchedulingChange(t, pid))
        return failSyscall(isError, EPERM);
    const uint32_t used = boundedMaskLength(length);
    // A zero length reads nothing from the subject, so its mask address is not checked; the host
    // then gets one word of zeros.
    if (used > 0 && !theFuse->validateSubjectRange(t, mask, used, true, false))
        return failSyscall(isError, EFAULT);
    const uint64_t bytes = hostMaskBytes(used);
    // The zero fill matters: words are OR-ed in below, and an odd count of x86 words leaves the
    // upper half of the last host word unwritten.
    uint64_t* host = static_cast<uint64_t*>(calloc(1, bytes));
    if (host == nullptr)
        return failSyscall(isError, ENOMEM);
    for (uint32_t k = 0; k < used / 4; ++k) {
        const uint64_t word = loadSubjectU32(mask + 4 * k);
        // Even words fill the low half, odd ones the high half: x86 words 1 and 2 become the host
        // word 0x0000000200000001.
        host[k / 2] |= (k % 2 == 0) ? word : word << 32;
    }
    const SyscallReturn result = SyscallReturn(schedulingHost(
        isError, kHostSetaffinity, uint64_t(int64_t(pid)), bytes, hostAddress(host)));
    free(host);
    return result;
}

SyscallReturn SyscallHandler::sched_getaffinity(ThreadContext* t, bool* isError)
{
    const int32_t pid = int32_t(argument(t, 1));
    const uint32_t length = argument(t, 2);
    const uint32_t mask = argument(t, 3);
    if (configuredProcessorCount() == 0)
        setConfiguredProcessorCount(uint32_t(get_nprocs_conf()));
    const uint32_t processors = configuredProcessorCount();
    // As the kernel: the length first (whole words, room for every processor), then the
    // process, then the words written: as many as the host kernel's own mask holds (its
    // answer), up to the length, all of them reachable or EFAULT.
    const uint32_t need = (processors + 31) / 32 * 4;
    // With 8 processors need is 4 bytes, with 33 it is 8. A length of 6 fails even when it is
    // large enough, since it is not whole words.
    if (length < need || (length & 3) != 0)
        return failSyscall(isError, EINVAL);
    if (isTranslatorOwnThread(pid))
        return failSyscall(isError, ESRCH);
    if (!allowSchedulingChange(t, pid))
        return failSyscall(isError, EPERM);
    // The host takes whole 64-bit words, so a subject length of 4 is asked as 8 and cut back to 4
    // when written.
    const uint64_t bytes = hostMaskBytes(boundedMaskLength(length));
    uint64_t* host = static_cast<uint64_t*>(calloc(1, bytes));
    if (host == nullptr)
        return failSyscall(isError, ENOMEM);
    const SyscallReturn result = SyscallReturn(schedulingHost(
        isError, kHostGetaffinity, uint64_t(int64_t(pid)), bytes, hostAddress(host)));
    if (*isError) {
        free(host);
        return result;
    }
    // On success the raw host call answers with the number of bytes it filled. For an answer of 8,
    // length 4 writes 4 bytes, and length 128 writes 8 and leaves the other 120 as they were.
    const uint32_t written = uint32_t(result) < length ? uint32_t(result) : length;
    // Checked only now because the size to be written depends on the host's answer. Each exit from
    // here on must free the buffer.
    if (!theFuse->validateSubjectRange(t, mask, written, false, true)) {
        free(host);
        return failSyscall(isError, EFAULT);
    }
    for (uint32_t k = 0; k < written / 4; ++k) {
        const uint64_t word = host[k / 2];
        // The reverse of the split in sched_setaffinity: word 0 is the low half of host[0], word 1
        // its high half, word 2 the low half of host[1].
        storeSubjectU32(mask + 4 * k, uint32_t(k % 2 == 0 ? word : word >> 32));
    }
    free(host);
    // Success returns the byte count, not 0, so the caller knows how much of its mask is valid.
    return SyscallReturn(written);
}
