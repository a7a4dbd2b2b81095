// SysV shared memory through the ipc call: shmat places the segment in the subject space and
// records its area, shmdt takes both away again, shmctl converts the segment's records.
#include "fuse/syscalls-Slinux/PSyscalls.h"
#include "fuse/syscalls-Slinux/SysvIpcHost.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/ReadImpliesExec.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "fuse/syscalls-Slinux/IpcRecords.h"
#include "fuse/syscalls-Slinux/MemorySyscallSupport.h"
#include "fuse/syscalls-Slinux/SyscallFailure.h"
#include "fuse/common/UnservedRequest.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "translationDataManager/common/ManagerNeighbours.h"
#include "translationDataManager/common/SubjectCodeManager.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

using namespace memoryCalls;

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

// The subject's shmflg bits. They are tested on the subject's own word and reach the mapper as
// separate booleans.
constexpr uint32_t kShmRdonly = 0x1000;
constexpr uint32_t kShmRnd = 0x2000;
constexpr uint32_t kShmRemap = 0x4000;
constexpr uint32_t kShmExec = 0x8000;
// The area's flags word for an attached segment.
constexpr uint32_t kSegmentFlagsWord = 2048;
// Another process may write the memory under translated code.
constexpr int kSharedWritableReason = 16;

// The attach error codes of the mapper.
enum : int { kAttachAccess = 1, kAttachNoMemory = 2, kAttachInvalid = 3, kAttachOther = 4 };

// Code 2, for example, becomes ENOMEM. kAttachOther has no case of its own, so it takes the
// default branch, where a zero from the mapper still ends as EINVAL. The subject therefore never
// gets 0 for a failed attach.
int attachErrorToErrno(int code)
{
    switch (code) {
    case kAttachAccess: return EACCES;
    case kAttachNoMemory: return ENOMEM;
    case kAttachInvalid: return EINVAL;
    default: {
        // The host's own answer, as mmap hands on an errno its codes do not name.
        const int unlisted = Mapper::unlistedHostErrno();
        return unlisted != 0 ? unlisted : EINVAL;
    }
    }
}

// The segment's size from the host, or the errno the subject gets.
int segmentSize(int32_t shmid, uint64_t* size)
{
    // Inside this unnamed namespace the call is the C library's shmctl, not the sysvIpc one
    // further down.
    struct shmid_ds status;
    if (shmctl(shmid, IPC_STAT, &status) == 0) {
        *size = status.shm_segsz;
        return 0;
    }
    // A segment already removed (EIDRM) looks to the subject like an id that never existed. Errors
    // without a case are reported and also end as EINVAL, so the caller has just two errno values
    // to expect.
    switch (errno) {
    case EINVAL:
    case EIDRM:
        return EINVAL;
    case EACCES:
        return EACCES;
    default:
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Failed to stat shm region! (errno %d)\n", errno);
        return EINVAL;
    }
}

// Mapping and area under one holding of the region lock: 0 and the address, or the mapper's code.
int attachAndRecord(ThreadContext* t, int32_t shmid, uint64_t requested, uint32_t flags,
                    uint64_t length, uint32_t* at)
{
    // Held from the search for a free range until the area is recorded, so that no other holder of
    // the lock can take the range in between.
    RegionLockScope lock(t);
    uint32_t address = uint32_t(requested);
    // Zero means that the subject leaves the choice of address open. A search without result is
    // answered before the mapper is called, so nothing needs undoing.
    if (requested == 0 && !RangeMemoryManager::findFreeRange(length, &address))
        return kAttachNoMemory;
    int code = 0;
    const bool readOnly = (flags & kShmRdonly) != 0;
    // Shared memory counts as readable here, so the execute right is the helper's answer to both
    // facts and not the kShmExec bit alone. The mapping and the area must get the same value.
    const bool execute = readImpliesExec::executable(true, (flags & kShmExec) != 0);
    const int64_t attached = Mapper::attachSharedMemory(
        t, shmid, address, execute, (flags & kShmRemap) != 0, readOnly, &code, uint32_t(length));
    if (attached == -1 || code != 0)
        return code != 0 ? code : kAttachOther;
    *at = uint32_t(attached);
    // Old records go first, because an attach with kShmRemap may land on areas already recorded.
    // The end is computed in 64 bits: 0xFFFF0000 plus 0x10000 gives 0x100000000, where 32 bits
    // would wrap to 0.
    RangeMemoryManager::clearRange(*at, uint64_t(*at) + length);
    RangeMemoryManager::addArea(*at, uint32_t(length), true, !readOnly, execute,
                                kSegmentFlagsWord, true, nullptr, -1, 0, 0);
    return 0;
}

}  // namespace

// The return value carries only 0 or an error; the address travels through subject memory at
// resultAddress.
SyscallReturn PSyscalls::shmAttach(ThreadContext* t, bool* isError, int32_t shmid,
                                   uint32_t requested, int32_t shmflg, uint32_t resultAddress)
{
    uint32_t at = 0;
    const SyscallReturn result = shmAttachAt(t, isError, shmid, requested, shmflg, &at);
    if (*isError)
        return result;
    // As the kernel: the address is told after the attach, which stays when it cannot be.
    if (!theFuse->validateSubjectRange(t, resultAddress, 4, false, true))
        return fail(isError, EFAULT);
    storeSubjectU32(resultAddress, at);
    return 0;
}

// Arguments are checked first, then the size is asked from the host, and only then is anything
// mapped. *attached is written on success alone, so a caller must look at *isError before using
// it.
SyscallReturn PSyscalls::shmAttachAt(ThreadContext* t, bool* isError, int32_t shmid,
                                     uint32_t requested, int32_t shmflg, uint32_t* attached)
{
    const uint32_t flags = uint32_t(shmflg);
    // Remapping replaces what lies at a given address, so it makes no sense without one.
    if (requested == 0 && (flags & kShmRemap))
        return fail(isError, EINVAL);
    // With kShmRnd an address of 0x40001234 is rounded down to 0x40001000; without it the same
    // address gets EINVAL. One that passes unrounded is already aligned, so the rounding below
    // leaves it as it is.
    if (!(flags & kShmRnd) && !isSubjectPageAligned(requested))
        return fail(isError, EINVAL);
    const uint64_t address = subjectPageDown(requested);
    uint64_t size = 0;
    if (int error = segmentSize(shmid, &size))
        return fail(isError, error);
    // Whole host pages are what the mapper, the area and the later detach all work with, so the
    // rounded length is used from here on instead of the segment's own size.
    const uint64_t length = hostPageUp(size);
    // In 64 bits: a segment that would reach past the subject space maps outside its window.
    if (length > kSpaceEnd || address + length > kSpaceEnd)
        return fail(isError, EINVAL);
    const bool readOnly = (flags & kShmRdonly) != 0;
    // A writable attach gives up these modes before the segment is mapped. A read-only one leaves
    // them alone.
    if (!readOnly) {
        disallowAffinityMode();
        disallowExclusiveMode();
        reviewMemoryConsistencyMode(t);
    }
    uint32_t at = 0;
    if (int code = attachAndRecord(t, shmid, address, flags, length, &at))
        return fail(isError, attachErrorToErrno(code));
    // Done for read-only attaches too, since another process can still write the segment. It comes
    // after the attach, so a failed attach does not raise the level.
    neighbours::raisePreciseExceptionLevel(kSharedWritableReason);
    *attached = at;
    return 0;
}

// Bookkeeping only: the host mapping must already be detached. The address has to be the exact
// start of an area; one in the middle is reported and changes nothing.
void PSyscalls::shmDetachArea(ThreadContext* t, uint32_t address)
{
    RegionLockScope lock(t);
    VMArea* area = RangeMemoryManager::findArea(address);
    if (area == nullptr || area->start != address) {
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "%s asked to remove map (%p) which doesn't exist!\n",
                                         "RangeMemoryManager",
                                         reinterpret_cast<void*>(uintptr_t(address)));
        return;
    }
    // Read before clearRange takes the record away, as area points at that record.
    const uint32_t size = area->size;
    RangeMemoryManager::clearRange(address, uint64_t(address) + size);
    Mapper::clearPageRanges(address, size);
    if (subjectCodeManager != nullptr) {
        subjectCodeManager->acquireLock(t);
        // The last address is inclusive here, while clearRange takes an exclusive end. For
        // 0x40000000 and size 0x20000 the code range ends at 0x4001FFFF and the area range at
        // 0x40020000. The code manager's lock is taken inside the region lock.
        subjectCodeManager->discardRange(address, address + size - 1);
        subjectCodeManager->releaseLock(t);
    }
}

namespace sysvIpc {

// The host detaches where it attached: the subject address in the window of its pages.
SyscallReturn shmdt(ThreadContext* t, bool* isError, uint32_t address)
{
    // A page without a mapping has no window of its own. Window 0 is used then, so the host still
    // gets an address to judge and its answer goes to the subject.
    uint32_t range = Mapper::getPageRange(address);
    if (range == Mapper::kUnmappedRange)
        range = 0;
    const SyscallReturn result =
        SyscallReturn(callHostIpc(isError, 22, 0, 0, 0, Mapper::hostAddressIn(range, address), 0));
    // On failure the segment is still attached, so its area and translated code have to stay.
    if (*isError)
        return result;
    PSyscalls::shmDetachArea(t, address);
    return 0;
}

SyscallReturn shmctl(ThreadContext* t, bool* isError, int32_t shmid, int32_t cmd,
                     uint32_t buffer)
{
    // The low byte selects the case, but the host gets the whole cmd, flags included, so that both
    // sides agree on the record layout. Sign extension keeps negative values intact: a shmid of -1
    // reaches the host as -1 in 64 bits.
    const uint32_t command = uint32_t(cmd) & 0xFF;
    const bool ipc64 = (uint32_t(cmd) & kIpc64) != 0;
    const uint64_t id = uint64_t(int64_t(shmid));
    const uint64_t wideCmd = uint64_t(int64_t(cmd));
    switch (command) {
    case IPC_RMID:
    case SHM_LOCK:
    case SHM_UNLOCK:
        return SyscallReturn(callHostIpc(isError, 24, id, wideCmd, 0, buffer, 0));
    // The subject's record is converted into a host record, and the host reads that copy.
    case IPC_SET: {
        if (!ipc64)
            return fail(isError, refuseUnserved(EINVAL, "the old IPC record layout"));
        if (!theFuse->validateSubjectRange(t, buffer, ipcRecords::kShmidDsSize, true, false))
            return fail(isError, EFAULT);
        hostIpc::ShmidDs record;
        ipcRecords::getShmidDs(&record, buffer);
        return SyscallReturn(callHostIpc(isError, 24, id, wideCmd, 0, hostAddress(&record), 0));
    }
    case IPC_STAT:
    case SHM_STAT: {
        if (!ipc64)
            return fail(isError, refuseUnserved(EINVAL, "the old IPC record layout"));
        // Tested for writing before the host is asked, so a bad buffer gets EFAULT without a host
        // call.
        if (!theFuse->validateSubjectRange(t, buffer, ipcRecords::kShmidDsSize, false, true))
            return fail(isError, EFAULT);
        hostIpc::ShmidDs record = {};
        const SyscallReturn result =
            SyscallReturn(callHostIpc(isError, 24, id, wideCmd, 0, hostAddress(&record), 0));
        if (*isError)
            return result;
        ipcRecords::putShmidDs(buffer, record);
        // Not simply 0: SHM_STAT answers with the segment's identifier, which the subject needs.
        return result;
    }
    case IPC_INFO: {
        const uint32_t size = ipc64 ? ipcRecords::kShmInfo64Size : ipcRecords::kOldShmInfoSize;
        if (!theFuse->validateSubjectRange(t, buffer, size, false, true))
            return fail(isError, EFAULT);
        // Large enough for both layouts: nine 64-bit values, or the old record in its first 20
        // bytes.
        uint64_t info[9] = {};
        const SyscallReturn result =
            SyscallReturn(callHostIpc(isError, 24, id, wideCmd, 0, hostAddress(info), 0));
        if (*isError)
            return result;
        uint32_t words[9];
        if (ipc64) {
            // Each value keeps its low 32 bits, so an all-ones 64-bit limit becomes 0xFFFFFFFF.
            for (int i = 0; i < 9; ++i)
                words[i] = uint32_t(info[i]);
        } else {
            // The old record: five 32-bit words, as the host wrote them.
            const uint32_t* old = reinterpret_cast<const uint32_t*>(info);
            for (int i = 0; i < 5; ++i)
                words[i] = old[i];
        }
        // The count must match the layout: after the old record only words 0 to 4 have been set.
        ipcRecords::putSubjectWords(words, buffer, ipc64 ? 9 : 5);
        return result;
    }
    case SHM_INFO: {
        if (!theFuse->validateSubjectRange(t, buffer, ipcRecords::kShmInfoSize, false, true))
            return fail(isError, EFAULT);
        hostIpc::ShmInfo info = {};
        const SyscallReturn result =
            SyscallReturn(callHostIpc(isError, 24, id, wideCmd, 0, hostAddress(&info), 0));
        if (!*isError)
            ipcRecords::putShmInfo(buffer, info);
        return result;
    }
    default:
        return fail(isError, EINVAL);
    }
}

}  // namespace sysvIpc
