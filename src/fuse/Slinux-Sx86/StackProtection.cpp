// Protection changes of the subject stack that follow its growth direction, as the x86 kernel
// applies PROT_GROWSDOWN (the C library makes a stack executable this way).
#include "fuse/Slinux-Sx86/Fuse.h"

#include "fuse/Slinux-Sx86/CodeManagerAccess.h"
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"

namespace {

typedef MultiRangePosixMemoryMapper Mapper;

// Rounds up to a host page, whose size must be a power of two: with 64 KiB pages 0x12345 becomes
// 0x20000. The sum is 64 bits wide, so a range that ends at 4 GiB does not wrap to 0.
uint64_t hostPageUp(uint64_t value)
{
    const uint64_t page = Mapper::hostPageSize();
    return (value + page - 1) & ~(page - 1);
}

uint64_t hostPageDown(uint64_t value)
{
    // Widened before the complement, so that the mask keeps the upper 32 bits of the value.
    return value & ~(static_cast<uint64_t>(Mapper::hostPageSize()) - 1);
}

// An area still growing keeps its reserve whole: only the part in use changes.
MemoryProtectError protectGrowingArea(ThreadContext* thread, VMArea* area, uint64_t low,
                                      uint64_t high, bool read, bool write, bool execute)
{
    const uint64_t from = low > area->effectiveStart() ? low : area->effectiveStart();
    const uint64_t to = high < area->effectiveEnd() ? high : area->effectiveEnd();
    MemoryProtectError error = PROTECT_OK;
    if (to > from)
        Mapper::protectSubjectRegion(thread, static_cast<uint32_t>(from),
                                     static_cast<uint32_t>(to - from), read, write, execute,
                                     false, false, error, true);
    // When the range misses the part in use, nothing was changed and the error is still
    // PROTECT_OK, so the flags are recorded all the same.
    if (error == PROTECT_OK) {
        area->readable = read;
        area->writable = write;
        area->executable = execute;
    }
    return error;
}

} // namespace

void Fuse::applyNewStackProtection(ThreadContext* thread, uint32_t start, uint32_t length,
                                   bool read, bool write, bool execute, bool growsDown,
                                   bool growsUp, MemoryProtectError& error)
{
    // Regions first, then the code manager, the same order as in signalReturnPage::map; they are
    // released in reverse.
    lockSubjectRegions(thread);
    lockCodeManager(thread);
    VMArea* area = RangeMemoryManager::findArea(start);
    if (area == nullptr) {
        error = static_cast<MemoryProtectError>(RangeMemoryManager::PROTECT_NO_AREA);
    } else {
        // A growth flag moves its end of the range to the end of the area. For an area from
        // 0xbffd0000 to 0xbffe0000, a start of 0xbffdf000 with length 0x1000 and growsDown gives
        // exactly that whole area.
        const uint64_t low = growsDown ? area->effectiveStart() : hostPageDown(start);
        const uint64_t high = growsUp ? area->effectiveEnd()
                                      : hostPageUp(static_cast<uint64_t>(start) + length);
        if (area->currentSize != area->size) {
            error = protectGrowingArea(thread, area, low, high, read, write, execute);
        } else {
            // Splitting at both edges keeps the neighbouring parts of the area out of the change.
            RangeMemoryManager::splitAreaAt(static_cast<uint32_t>(low));
            // An end at 4 GiB would become 0 in the 32-bit cast, and nothing lies above it to
            // split off.
            if (high < (static_cast<uint64_t>(1) << 32))
                RangeMemoryManager::splitAreaAt(static_cast<uint32_t>(high));
            error = static_cast<MemoryProtectError>(RangeMemoryManager::changeProtection(
                thread, static_cast<uint32_t>(low), static_cast<uint32_t>(high - low), read,
                write, execute, Mapper::hostPageSize() - 1));
        }
        // Kept only on success: stack growth later tests bit 4 here to decide whether new pages
        // are executable. Read, write and execute together give 7.
        if (error == PROTECT_OK)
            stackProtection = (read ? 1u : 0u) | (write ? 2u : 0u) | (execute ? 4u : 0u);
    }
    unlockCodeManager(thread);
    unlockSubjectRegions(thread);
}
