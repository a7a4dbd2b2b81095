// Where the memory calls put a mapping that has no fixed address, and how a moved mapping is
// re-recorded. Callers hold the region lock.
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/pools/PoolErrors.h"

#include <stdlib.h>
#include <string.h>

namespace {

// `page` must be a power of two; with 0x1000, 0x1001 becomes 0x2000 and 0x2000 stays.
uint64_t roundUp(uint64_t value, uint64_t page)
{
    return (value + page - 1) & ~(page - 1);
}

// An area that starts above the ceiling, the tail included, bounds a gap as if it started at the
// ceiling.
uint64_t cappedAtCeiling(uint64_t address)
{
    return address < RangeMemoryManager::kPlacementCeiling ? address
                                                          : RangeMemoryManager::kPlacementCeiling;
}

} // namespace

bool RangeMemoryManager::findFreeRange(uint64_t length, uint32_t* start)
{
    return findFreeRange(length, MultiRangePosixMemoryMapper::hostPageSize(), start);
}

// Skips the areas that end at or below the ceiling, then walks back down the list, testing the gap
// under each area.
bool RangeMemoryManager::findFreeRange(uint64_t length, uint64_t hostPageSize, uint32_t* start)
{
    VMArea* above = head()->next;
    while (above != tail() && above->extentEnd() <= kPlacementCeiling)
        above = above->next;
    uint64_t top = cappedAtCeiling(above->start);
    for (;;) {
        VMArea* below = above->previous;
        uint64_t bottom = roundUp(below->extentEnd(), hostPageSize);
        // Rounding up can carry the bottom past `top`; the smaller value makes such a gap empty,
        // where the unsigned difference would wrap. As `gapStart` and `length` are whole pages,
        // rounding the result down stays inside the gap.
        uint64_t gapStart = bottom < top ? bottom : top;
        if (top - gapStart >= length) {
            *start = static_cast<uint32_t>((top - length) & ~(hostPageSize - 1));
            return true;
        }
        // The gap above the head, which begins at address 0, was the last one.
        if (below == head())
            return false;
        above = below;
        top = cappedAtCeiling(above->start);
    }
}

bool RangeMemoryManager::placeWithHint(uint64_t hint, uint64_t length, uint32_t* start)
{
    return placeWithHint(hint, length, MultiRangePosixMemoryMapper::hostPageSize(), start);
}

bool RangeMemoryManager::placeWithHint(uint64_t hint, uint64_t length, uint64_t hostPageSize,
                                       uint32_t* start)
{
    // A hint inside the first host page rounds to 0 and so counts as none.
    uint64_t rounded = hint & ~(hostPageSize - 1);
    if (rounded != 0 && rounded + length <= kSubjectSpaceEnd &&
        isRangeFree(rounded, rounded + length)) {
        *start = static_cast<uint32_t>(rounded);
        return true;
    }
    return findFreeRange(length, hostPageSize, start);
}

void RangeMemoryManager::moveArea(uint32_t oldStart, uint32_t newStart, uint32_t oldLength,
                                  uint32_t newLength)
{
    VMArea* area = head()->next;
    while (area != tail() && !area->contains(oldStart))
        area = area->next;
    if (area == tail()) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "[%s]Asked to move map at :%p , no map contains that address!\n",
            "RangeMemoryManager", reinterpret_cast<void*>(static_cast<uint64_t>(oldStart)));
        return;
    }
    // A copy, because clearing the old range may free the area. The copied name pointer would then
    // dangle, so the text is duplicated as well.
    const VMArea kept = *area;
    char* name = nullptr;
    if (kept.name != nullptr) {
        name = strdup(kept.name);
        if (name == nullptr)
            reportPoolExhausted();
    }
    // Both ranges are cleared before the new area is added, so they may overlap.
    clearRange(oldStart, static_cast<uint64_t>(oldStart) + oldLength);
    clearRange(newStart, static_cast<uint64_t>(newStart) + newLength);
    addArea(newStart, newLength, kept.readable, kept.writable, kept.executable, kept.kind,
            kept.shared, name, -1, kept.fileOffset, kept.inode);
    // addArea made its own copy.
    free(name);
}
