// The checks that precede system-call access to subject memory. Ends are 64-bit sums, so areas
// ending at 2^32 and ranges reaching it never wrap.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "subjectMachineStateManager/common/SubjectRegionLock.h"
#include "translationDataManager/common/TargetMemoryLayout.h"

bool Fuse::validateSubjectAddress(ThreadContext* thread, uint32_t address, bool needRead,
                                  bool needWrite)
{
    lockSubjectRegions(thread);
    VMArea* area = RangeMemoryManager::findArea(address);
    bool valid = false;
    while (area != nullptr) {
        if ((needRead && !area->readable) || (needWrite && !area->writable))
            break;
        // Inside the part in use; the first byte after it belongs to the next area only when
        // that one starts exactly there (and passes the permission test above).
        if (address < area->effectiveEnd()) {
            valid = true;
            break;
        }
        VMArea* next = area->next;
        if (next == RangeMemoryManager::tail() || next->effectiveStart() != area->effectiveEnd())
            break;
        area = next;
    }
    if (valid && needWrite && memoryConsistencyMode == 0)
        handleCodeWriteFault(thread, address);
    unlockSubjectRegions(thread);
    return valid;
}

bool Fuse::isSubjectRangeMapped(ThreadContext* thread, uint32_t address, uint32_t length)
{
    lockSubjectRegions(thread);
    VMArea* area = RangeMemoryManager::findArea(address);
    uint64_t end = static_cast<uint64_t>(address) + length;
    bool mapped = area != nullptr;
    while (mapped && area->effectiveEnd() < end) {
        VMArea* next = area->next;
        if (next == RangeMemoryManager::tail() || next->effectiveStart() != area->effectiveEnd())
            mapped = false;
        else
            area = next;
    }
    unlockSubjectRegions(thread);
    return mapped;
}

bool Fuse::validateSubjectRange(ThreadContext* thread, uint32_t address, uint32_t length,
                                bool needRead, bool needWrite)
{
    static constexpr uint64_t kSubjectPage = 4096;
    const uint64_t end = static_cast<uint64_t>(address) + (length == 0 ? 1 : length);
    // Nothing lies beyond 2^32: a range running past it must not wrap onto page 0.
    if (end > (static_cast<uint64_t>(1) << 32))
        return false;
    // The first byte, then the first byte of every later page the range touches; each page is
    // tested exactly as a single address is (permissions, and the code-write check in mode 0).
    for (uint64_t at = address; at < end; at = (at & ~(kSubjectPage - 1)) + kSubjectPage) {
        if (!validateSubjectAddress(thread, static_cast<uint32_t>(at), needRead, needWrite))
            return false;
    }
    return true;
}

uint32_t Fuse::usableSubjectPrefix(ThreadContext* thread, uint32_t address, uint32_t length,
                                   bool needRead, bool needWrite)
{
    static constexpr uint64_t kSubjectPage = 4096;
    uint32_t usable = 0;
    while (usable < length) {
        const uint64_t at = static_cast<uint64_t>(address) + usable;
        if (at > 0xffffffffu)
            break;
        const uint64_t pageLeft = kSubjectPage - (at & (kSubjectPage - 1));
        const uint32_t step = length - usable < pageLeft ? length - usable
                                                         : static_cast<uint32_t>(pageLeft);
        if (!validateSubjectAddress(thread, static_cast<uint32_t>(at), needRead, needWrite))
            break;
        usable += step;
    }
    return usable;
}

bool Fuse::wrappedAccessFaultsForSubject(ThreadContext* thread, uint64_t hostAddress)
{
    // Generated code never holds the region lock: a fault while this thread holds it is the
    // translator's own.
    if (subjectRegionLockOwner == thread)
        return false;
    return !validateSubjectAddress(thread, uint32_t(hostAddress), false, false);
}
