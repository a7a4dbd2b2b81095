// Growth of the subject stack on demand: below its lowest address, in 64 KiB steps, as far as
// the stack limit allows.
#include "fuse/Slinux-Sx86/Fuse.h"
#include "fuse/Slinux-Sx86/HeldResourceLimits.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

#include <string.h>
#include <sys/resource.h>

namespace {

constexpr uint32_t kGrowthStep = 0x10000;
// Linux keeps 256 x86 pages between a growing stack and an accessible mapping below it.
constexpr uint64_t kStackGuardGap = 256 * 0x1000;
constexpr uint32_t kSubjectPageMask = ~0xFFFu;

// The highest area that ends at or below `lowest`; null when there is none.
const VMArea* areaBelow(uint32_t lowest)
{
    const VMArea* found = nullptr;
    for (const VMArea* area = RangeMemoryManager::head()->next;
         area != nullptr && area != RangeMemoryManager::tail(); area = area->next) {
        if (area->effectiveEnd() <= lowest && area->currentSize != 0)
            found = area;
    }
    return found;
}

// Linux refuses to grow a stack into the guard gap above an accessible mapping; a stack grows
// down to another growing area or a mapping without access.
bool guardGapAllows(uint32_t lowest, uint32_t address)
{
    const VMArea* below = areaBelow(lowest);
    if (below == nullptr || below->growable)
        return true;
    if (!below->readable && !below->writable && !below->executable)
        return uint64_t(address & kSubjectPageMask) >= below->effectiveEnd();
    return uint64_t(address & kSubjectPageMask) >= below->effectiveEnd() + kStackGuardGap;
}

uint64_t alignUp(uint64_t value, uint64_t page)
{
    return (value + page - 1) & ~(page - 1);
}

} // namespace

bool Fuse::tryToAllocateMoreSubjectStack(ThreadContext* t, uint32_t address)
{
    struct rlimit limit;
    // The subject's stack limit, kept by the translator (the host's bounds its own stacks).
    heldLimits::get(RLIMIT_STACK, &limit);
    const uint32_t root = getSubjectStackRoot();
    if (limit.rlim_cur != RLIM_INFINITY && uint64_t(limit.rlim_cur) < uint64_t(root - address))
        return false;
    const uint32_t lowest = getLowestStackAddress();
    uint32_t newLowest = (address - 1) & ~(kGrowthStep - 1);
    if (newLowest >= lowest)
        return true;
    if (!guardGapAllows(lowest, address))
        return false;
    // The growth step never reaches the mapping below: only the stack's own pages are mapped.
    const uint64_t page = MultiRangePosixMemoryMapper::hostPageSize();
    const VMArea* below = areaBelow(lowest);
    if (below != nullptr && newLowest < below->effectiveEnd())
        newLowest = uint32_t(alignUp(below->effectiveEnd(), page));

    const uint32_t mapStart = uint32_t(newLowest & ~(page - 1));
    const uint32_t length = uint32_t(alignUp(lowest - newLowest, page));
    int error = 0;
    // The grown pages take the stack's protection (executable or not, as the program asked).
    const bool executable = (stackProtection & 4u) != 0;
    if (MultiRangePosixMemoryMapper::mapAnonymousRegion(t, mapStart, length, 1, true, executable,
                                                        true, false, &error, 0) == -1)
        ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                         "Fuse::deliverSignal: failed to mmap stack\n");

    const VMArea* stack = RangeMemoryManager::findArea(lowest);
    if (stack == nullptr) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "[%s]Asked to move map at :%p , no map contains that address!\n",
            "RangeMemoryManager", reinterpret_cast<void*>(uintptr_t(lowest)));
        return false;
    }
    // The stack's attributes are copied before its record is replaced by the grown one.
    const VMArea attributes = *stack;
    char name[256] = {};
    if (attributes.name != nullptr)
        strncpy(name, attributes.name, sizeof name - 1);
    RangeMemoryManager::clearRange(newLowest, root);
    RangeMemoryManager::addArea(newLowest, root - newLowest, attributes.readable != 0,
                                attributes.writable != 0, attributes.executable != 0,
                                attributes.kind, attributes.shared != 0,
                                attributes.name != nullptr ? name : nullptr,
                                attributes.descriptor, attributes.fileOffset, attributes.inode);
    setLowestStackAddress(newLowest);
    return true;
}
