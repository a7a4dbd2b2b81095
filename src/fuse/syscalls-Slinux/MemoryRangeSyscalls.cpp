// Calls that act on existing subject memory without changing the region list. The range ones
// walk the subject range in runs of one host range and one protection (under the region lock,
// so that the runs cannot change meanwhile) and make one host call per run, in address order;
// the first failing call ends the walk with its errno, earlier runs keeping their effect.
#include "fuse/syscalls-Slinux/PSyscalls.h"

#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/common/UnservedRequest.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/MemoryRangeHostCalls.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"
#include "platform/HostSyscall.h"
#include "utility/pools/PoolErrors.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

using namespace memoryCalls;

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

uint64_t hostCall(bool* isError, uint64_t number, uint64_t first, uint64_t second,
                  uint64_t third)
{
    return rawHostSyscall(isError, number, first, second, third);
}

MemoryRangeHostCall installedCall = hostCall;

// One host call per run with (run address, run length, argument).
struct RunCall {
    uint64_t number;
    uint64_t argument;
    int error;
};

bool callPerRun(void* context, uint64_t host, uint32_t length, uint64_t, uint64_t)
{
    RunCall* call = static_cast<RunCall*>(context);
    bool isError = false;
    uint64_t result = installedCall(&isError, call->number, host, length, call->argument);
    if (isError)
        call->error = static_cast<int>(result);
    return !isError;
}

// Walks [start, start + length) under the region lock: 0 or the first failing call's errno.
int walkRuns(ThreadContext* thread, uint64_t start, uint64_t length, uint64_t number,
             uint64_t argument)
{
    RunCall call{number, argument, 0};
    RegionLockScope lock(thread);
    Mapper::forEachMappedRun(&call, static_cast<uint32_t>(start), static_cast<uint32_t>(length),
                             callPerRun, 0, 0);
    return call.error;
}

// mincore per run. The host writes one byte per host page; each 4096-byte subject page takes
// the byte of the host page that holds it.
struct ResidencyWalk {
    uint8_t* vector;   // one byte per subject page of the range
    uint32_t offset;   // subject pages done
    int error;
};

bool residencyOfRun(void* context, uint64_t host, uint32_t length, uint64_t, uint64_t)
{
    ResidencyWalk* walk = static_cast<ResidencyWalk*>(context);
    const uint64_t first = hostPageDown(host);
    const uint64_t hostPages = (hostPageUp(host + length) - first) / hostPage();
    uint8_t* bytes = static_cast<uint8_t*>(malloc(hostPages));
    if (bytes == nullptr)
        reportPoolExhausted();
    bool isError = false;
    uint64_t result = installedCall(&isError, HOST_NR_mincore, first, hostPages * hostPage(),
                                    reinterpret_cast<uint64_t>(bytes));
    if (isError) {
        walk->error = static_cast<int>(result);
    } else {
        for (uint64_t page = 0; page < length / kSubjectPage; ++page) {
            const uint64_t address = host + page * kSubjectPage;
            walk->vector[walk->offset + page] = bytes[(address - first) / hostPage()];
        }
        walk->offset += static_cast<uint32_t>(length / kSubjectPage);
    }
    free(bytes);
    return !isError;
}

SyscallReturn answer(bool* isError, int error)
{
    return error != 0 ? fail(isError, error) : 0;
}

// mlock and munlock widen the range to whole subject pages.
SyscallReturn lockRange(ThreadContext* thread, bool* isError, uint64_t number)
{
    const uint64_t address = argument(thread, 1);
    const uint64_t start = subjectPageDown(address);
    const uint64_t length = subjectPageUp(address - start + argument(thread, 2));
    if (start + length > (static_cast<uint64_t>(1) << 32))
        return fail(isError, EINVAL);
    return answer(isError, walkRuns(thread, start, length, number, 0));
}

// The advice the host is given for subject memory: the hints and the page-freeing, fork, merge,
// huge-page, dump, reclaim and populate advice. Poisoning, offlining and collapsing act on
// pages beyond the process, and guard regions would need faults of their own: those are not
// served. 0 to pass the advice on, or the errno.
int adviceError(uint32_t advice)
{
    static constexpr uint32_t kLastPlain = 4;       // MADV_DONTNEED
    static constexpr uint32_t kFree = 8;
    static constexpr uint32_t kLastServed = 24;     // MADV_DONTNEED_LOCKED
    static constexpr uint32_t kCollapse = 25;
    static constexpr uint32_t kPoison = 100;
    static constexpr uint32_t kLastGuard = 103;     // MADV_GUARD_REMOVE
    if (advice <= kLastPlain || (advice >= kFree && advice <= kLastServed))
        return 0;
    if (advice == kCollapse || (advice >= kPoison && advice <= kLastGuard))
        return refuseUnserved(EINVAL, "madvise advice %u", advice);
    return EINVAL;
}

// MADV_REMOVE frees the backing store of a shared mapping; for private memory the kernel
// refuses it (EINVAL without a file, EACCES with one) whatever the host makes of the advice.
int removeAdviceError(ThreadContext* thread, uint64_t start, uint64_t end)
{
    RegionLockScope lock(thread);
    for (VMArea* area = RangeMemoryManager::findArea(static_cast<uint32_t>(start));
         area != nullptr && area != RangeMemoryManager::tail() && area->effectiveStart() < end;
         area = area->next) {
        if (!area->shared)
            return area->name == nullptr ? EINVAL : EACCES;
    }
    return 0;
}

} // namespace

MemoryRangeHostCall memoryRangeHostCall()
{
    return installedCall;
}

void setMemoryRangeHostCall(MemoryRangeHostCall call)
{
    installedCall = call != nullptr ? call : hostCall;
}

SyscallReturn PSyscalls::Linux_msync(ThreadContext* thread, bool* isError)
{
    const uint64_t address = argument(thread, 1);
    const uint64_t end = address + subjectPageUp(argument(thread, 2));
    if (!isSubjectPageAligned(address))
        return fail(isError, EINVAL);
    if (end > kSpaceEnd)
        return fail(isError, ENOMEM);
    return answer(isError,
                  walkRuns(thread, address, end - address, HOST_NR_msync, argument(thread, 3)));
}

SyscallReturn PSyscalls::Linux_mlock(ThreadContext* thread, bool* isError)
{
    return lockRange(thread, isError, HOST_NR_mlock);
}

SyscallReturn PSyscalls::Linux_munlock(ThreadContext* thread, bool* isError)
{
    return lockRange(thread, isError, HOST_NR_munlock);
}

SyscallReturn PSyscalls::Linux_mlockall(ThreadContext* thread, bool* isError)
{
    static constexpr uint32_t kCurrent = 1;
    static constexpr uint32_t kFuture = 2;
    static constexpr uint32_t kOnFault = 4;
    static constexpr uint64_t kHostCurrent = 0x2000;
    static constexpr uint64_t kHostFuture = 0x4000;
    const uint32_t flags = argument(thread, 1);
    // A flag Linux does not know is EINVAL there; MCL_ONFAULT alone reaches the host as 0,
    // which it refuses the same way.
    if ((flags & ~(kCurrent | kFuture | kOnFault)) != 0)
        return fail(isError, EINVAL);
    const uint64_t host =
        ((flags & kCurrent) ? kHostCurrent : 0) | ((flags & kFuture) ? kHostFuture : 0);
    return static_cast<SyscallReturn>(installedCall(isError, HOST_NR_mlockall, host, 0, 0));
}

SyscallReturn PSyscalls::Linux_munlockall(ThreadContext*, bool* isError)
{
    return static_cast<SyscallReturn>(installedCall(isError, HOST_NR_munlockall, 0, 0, 0));
}

SyscallReturn PSyscalls::Linux_madvise(ThreadContext* thread, bool* isError)
{
    const uint64_t start = argument(thread, 1);
    const uint64_t length = argument(thread, 2);
    const uint32_t advice = argument(thread, 3);
    // As Linux: the advice before the range.
    const int refused = adviceError(advice);
    if (refused != 0)
        return fail(isError, refused);
    if (!isSubjectPageAligned(start))
        return fail(isError, EINVAL);
    if (length == 0)
        return 0;
    const uint64_t end = start + subjectPageUp(length);
    if (end > kSpaceEnd ||
        !theFuse->isSubjectRangeMapped(thread, static_cast<uint32_t>(start),
                                       static_cast<uint32_t>(length)))
        return fail(isError, ENOMEM);
    static constexpr uint32_t kRemove = 9;
    const int removeError = advice == kRemove ? removeAdviceError(thread, start, end) : 0;
    if (removeError != 0)
        return fail(isError, removeError);
    return answer(isError,
                  walkRuns(thread, start, end - start, HOST_NR_madvise, advice));
}

SyscallReturn PSyscalls::Linux_mincore(ThreadContext* thread, bool* isError)
{
    const uint64_t address = argument(thread, 1);
    const uint64_t length = argument(thread, 2);
    const uint32_t vector = argument(thread, 3);
    if (subjectPageDown(address) != address)
        return fail(isError, EINVAL);
    // In 64 bits: a start past the space must not wrap the test round.
    if (address + length > kSpaceEnd)
        return fail(isError, ENOMEM);
    const uint64_t start = subjectPageDown(address);
    const uint64_t span = subjectPageUp(address - start + length);
    const uint32_t pages = static_cast<uint32_t>(span / kSubjectPage);
    // The host writes into a buffer of ours: a bad vector can never fault the translator.
    ResidencyWalk walk{static_cast<uint8_t*>(calloc(pages + 1, 1)), 0, 0};
    if (walk.vector == nullptr)
        reportPoolExhausted();
    {
        RegionLockScope lock(thread);
        Mapper::forEachMappedRun(&walk, static_cast<uint32_t>(start), static_cast<uint32_t>(span),
                                 residencyOfRun, 0, 0);
    }
    int error = walk.error;
    if (error == 0 && pages > 0) {
        if (theFuse->validateSubjectRange(thread, vector, pages, false, true))
            copyTargetToSubject(walk.vector, vector, pages);
        else
            error = EFAULT;
    }
    free(walk.vector);
    return answer(isError, error);
}
