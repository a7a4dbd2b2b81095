// Page by page under the region lock: the page's host protection is opened for the access when
// it forbids it and put back at once, as a debugger's write through read-only text is made.
#include "fuse/Slinux-Sx86/ForcedSubjectAccess.h"

#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "fuse/Slinux/SubjectMemoryAccessors.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/SubjectCodeManager.h"
#include "translationDataManager/common/SyscallCopyFaults.h"
#include "utility/SpinLock.h"

namespace {

using Mapper = MultiRangePosixMemoryMapper;
// Held in 64 bits because 2^32 itself does not fit a uint32_t.
constexpr uint64_t kSpaceEnd = uint64_t(1) << 32;

// The caller holds the region lock. A read needs only an area in use. A write also needs the area
// to be writable or private, so a read-only private mapping passes and a read-only shared one is
// refused.
bool reachable(uint32_t address, bool writing)
{
    const VMArea* area = RangeMemoryManager::findArea(address);
    if (area == nullptr || address < area->effectiveStart() || address >= area->effectiveEnd())
        return false;
    return !writing || area->writable != 0 || area->shared == 0;
}

void setProtection(uint32_t page, uint32_t protection)
{
    Mapper::setRegionProtection(page, Mapper::kSubjectPageSize,
                                (protection & Mapper::kProtectionRead) != 0 ? 1 : 0,
                                (protection & Mapper::kProtectionWrite) != 0,
                                (protection & Mapper::kProtectionExecute) != 0);
}

// One run inside one page; answers the bytes moved.
uint32_t accessPage(ThreadContext* t, uint32_t address, uint8_t* bytes, uint32_t length,
                    bool writing)
{
    lockSubjectRegions(t);
    if (!reachable(address, writing)) {
        unlockSubjectRegions(t);
        return 0;
    }
    // Stays null for reads and when there is no code manager, and so also tells the end of the
    // function whether there is a lock to release.
    uint32_t* codeLock = nullptr;
    if (writing && subjectCodeManager != nullptr) {
        codeLock = subjectCodeManager->lockWord();
        lockDroppingCachedPartition(codeLock, t);
        // Noted under the code lock, which is kept until the new bytes are in place and the
        // protection is back.
        subjectCodeManager->noteCodeWrite(t, address, nullptr, nullptr);
    }
    const uint32_t page = address & ~(Mapper::kSubjectPageSize - 1);
    const uint32_t protection = Mapper::getPageProtection(page) & Mapper::kProtectionLowBits;
    const uint32_t needed = writing ? Mapper::kProtectionWrite : Mapper::kProtectionRead;
    // Only a page lacking the needed bit is changed. A private read-and-execute page, for example,
    // gains write for the copy and then returns to read and execute.
    const bool opened = (protection & needed) == 0;
    if (opened)
        setProtection(page, protection | Mapper::kProtectionRead | needed);
    // Taken before the copy, so that a short copy can hand the earlier count to absorb.
    const uint32_t faults = SyscallCopyFaults::count();
    const uint32_t moved = writing ? copyTargetToSubjectCounted(bytes, address, length)
                                   : copySubjectToTargetCounted(address, bytes, length);
    // A page gone meanwhile ends the run; the caller answers for what moved.
    if (moved != length)
        SyscallCopyFaults::absorb(faults);
    // Put back after a short copy too, and before either lock is released.
    if (opened)
        setProtection(page, protection);
    if (codeLock != nullptr)
        SpinLock::unlock(codeLock, t);
    unlockSubjectRegions(t);
    return moved;
}

// Splits the range at page ends, since protection is handled per page. With 4096-byte pages, 6
// bytes at 0x1ffe go as 2 bytes and then 4 at 0x2000.
uint32_t access(ThreadContext* t, uint64_t address, uint8_t* bytes, uint32_t length,
                bool writing)
{
    uint32_t moved = 0;
    while (moved < length) {
        const uint64_t at = address + moved;
        // The sum is kept in 64 bits, so a run reaching the top stops here instead of wrapping to
        // address 0.
        if (at >= kSpaceEnd)
            break;
        const uint64_t pageEnd = (at | (Mapper::kSubjectPageSize - 1)) + 1;
        const uint32_t room = uint32_t(pageEnd - at);
        const uint32_t step = length - moved < room ? length - moved : room;
        const uint32_t done = accessPage(t, uint32_t(at), bytes + moved, step, writing);
        moved += done;
        if (done != step)
            break;
    }
    return moved;
}

} // namespace

uint32_t ForcedSubjectAccess::read(ThreadContext* t, uint64_t address, void* out,
                                   uint32_t length)
{
    return access(t, address, static_cast<uint8_t*>(out), length, false);
}

uint32_t ForcedSubjectAccess::write(ThreadContext* t, uint64_t address, const void* in,
                                    uint32_t length)
{
    // The cast only serves the shared signature: when writing, the buffer is just the source of
    // the copy.
    return access(t, address, static_cast<uint8_t*>(const_cast<void*>(in)), length, true);
}
