// The subject region list. All ends are computed in 64 bits, so that an area ending at 2^32 and
// ranges reaching the top of the space never wrap to address 0.
#include "fuse/Slinux-Sx86/RangeMemoryManager.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "fuse/Slinux-Sx86/ElfExecRules.h"
#include "irConstructor/common/AccessBoundedValues.h"
#include "subjectMachineStateManager/common/StateManagerNeighbours.h"
#include "subjectMachineStateManager/common/ThreadLockAccess.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "utility/SpinLock.h"
#include "utility/pools/PoolErrors.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Generated code leaves out the crop of a register value that an access of its block bounds
// below the end of every subject mapping.
static_assert(RangeMemoryManager::kSubjectSpaceEnd <= kSubjectMappingsEnd &&
                  ElfExecRules::kTaskSize <= kSubjectMappingsEnd,
              "subject mappings past the end the code generator counts on");

// 3 sets bits 0 and 1: read and write, no execute.
uint32_t stackProtection = 3;

namespace {

// Both sentinels are static, so their links are null until the first reset; head() relies on this
// to see that the list is not set up yet.
VMArea headArea;
VMArea tailArea;
// Plain pointers into the list, which own nothing. An area must not be freed while a slot still
// names it, which is why chopRange empties the cache first.
VMArea* cache[RangeMemoryManager::kCacheSlots];
uint32_t cursor = 0;
RangeMemoryManager::BankEntry descriptorBank[RangeMemoryManager::kBankEntries];
// Counts up each time a name is copied into a new area; 0 means no name.
uint32_t nextNameSerial = 1;

// The zeroed size makes a sentinel an empty area, so walks that add up or compare extents get
// nothing from it. The descriptors are set to -1 because 0 is a valid descriptor number.
void setSentinel(VMArea* area, uint32_t start)
{
    memset(area, 0, sizeof(*area));
    area->start = start;
    area->descriptor = -1;
    area->device = -1;
}

// Sentinels are static objects that bound the list: they must not be trimmed, joined with a
// neighbour or freed.
bool isSentinel(const VMArea* area)
{
    return area == &headArea || area == &tailArea;
}

void clearCache()
{
    for (uint32_t i = 0; i < RangeMemoryManager::kCacheSlots; i++)
        cache[i] = nullptr;
}

// The copy belongs to the area that receives it, and freeArea frees it. Each copy gets a new
// serial, even when the text is the same as before.
char* copyName(const char* name, uint32_t* serial)
{
    if (name == nullptr) {
        *serial = 0;
        return nullptr;
    }
    char* copy = strdup(name);
    if (copy == nullptr)
        reportPoolExhausted();
    *serial = nextNameSerial++;
    return copy;
}

} // namespace

void lockSubjectRegions(ThreadContext* thread)
{
    lockDroppingCachedPartition(&subjectRegionLock, thread);
    // Recorded only once the lock is held. chopWithinOneArea hands this thread to the memory
    // mapper when it unmaps reserved space.
    subjectRegionLockOwner = thread;
}

void unlockSubjectRegions(ThreadContext* thread)
{
    // The owner is cleared while the lock is still held; after the unlock this store could wipe
    // out the owner that the next holder had just recorded.
    subjectRegionLockOwner = nullptr;
    SpinLock::unlock(&subjectRegionLock, thread);
}

namespace glue {
// Start-up puts the region list into its empty state through this hook.
void resetSubjectRegions()
{
    RangeMemoryManager::reset();
}
}  // namespace glue

void RangeMemoryManager::reset()
{
    // Areas of an earlier list are not freed: reset runs at start-up (and in tests).
    setSentinel(&headArea, 0);
    // The highest 32-bit start keeps the tail behind the real areas in the order by start.
    setSentinel(&tailArea, 0xffffffffu);
    headArea.next = &tailArea;
    tailArea.previous = &headArea;
    clearCache();
    cursor = 0;
    memset(descriptorBank, 0, sizeof(descriptorBank));
    SpinLock::init(&subjectRegionLock);
    subjectRegionLockOwner = nullptr;
}

VMArea* RangeMemoryManager::head()
{
    // A null link means that no reset has run yet, so the first use sets up the list. tail() goes
    // through here for the same reason.
    if (headArea.next == nullptr)
        reset();
    return &headArea;
}

VMArea* RangeMemoryManager::tail()
{
    head();
    return &tailArea;
}

VMArea* const* RangeMemoryManager::cacheSlots()
{
    return cache;
}

uint32_t RangeMemoryManager::cacheCursor()
{
    return cursor;
}

// Probes three of the four slots from the cursor on, then walks the list. The slot left out is the
// one just behind the cursor, which is overwritten next. With the cursor at 0, slots 0, 1 and 2
// are probed; a hit in slot 1 is copied to slot 3 and the cursor moves to 3, so the next lookup
// tries 3, 0 and 1. Even a lookup therefore changes shared state.
VMArea* RangeMemoryManager::findArea(uint32_t address)
{
    for (uint32_t i = 0; i < 3; i++) {
        uint32_t slot = (cursor + i) % kCacheSlots;
        VMArea* area = cache[slot];
        if (area == nullptr || !area->contains(address))
            continue;
        if (i == 0)
            return area;  // a hit at the cursor leaves the cache as it is
        uint32_t oldest = (cursor + kCacheSlots - 1) % kCacheSlots;
        cache[oldest] = area;
        cursor = oldest;
        return area;
    }
    for (VMArea* area = head()->next; area != &tailArea; area = area->next) {
        // The list is ordered by start, so no later area can hold the address.
        if (area->start > address)
            break;
        if (area->contains(address)) {
            uint32_t oldest = (cursor + kCacheSlots - 1) % kCacheSlots;
            cache[oldest] = area;
            cursor = oldest;
            return area;
        }
    }
    return nullptr;
}

bool RangeMemoryManager::isRangeFree(uint64_t start, uint64_t end)
{
    for (VMArea* area = head()->next; area != &tailArea; area = area->next) {
        // Compares whole extents, so the unused reserve of an area counts as taken. Ranges that
        // only touch do not overlap: an area [0x1000, 0x3000) leaves [0x3000, 0x4000) free.
        if (area->size != 0 && area->start < end && area->extentEnd() > start)
            return false;
    }
    return true;
}

namespace {

bool isData(const VMArea* area)
{
    // Private file mappings and the heap count too when they are writable, since the kind is not
    // looked at apart from the stack.
    return area->writable && !area->shared && !area->isStack();
}

} // namespace

uint64_t RangeMemoryManager::dataBytes(uint64_t start, uint64_t end)
{
    uint64_t total = 0;
    for (VMArea* area = head()->next; area != &tailArea; area = area->next) {
        if (!isData(area))
            continue;
        const uint64_t from = area->effectiveStart() > start ? area->effectiveStart() : start;
        const uint64_t to = area->effectiveEnd() < end ? area->effectiveEnd() : end;
        if (to > from)
            total += to - from;
    }
    return total;
}

// Clips the part in use of each area to the range and adds up what is left; reserved space is not
// counted. An area using [0x1000, 0x5000) adds 0x2000 to the range [0x2000, 0x4000).
uint64_t RangeMemoryManager::mappedBytes(uint64_t start, uint64_t end)
{
    uint64_t total = 0;
    for (VMArea* area = head()->next; area != &tailArea; area = area->next) {
        const uint64_t from = area->effectiveStart() > start ? area->effectiveStart() : start;
        const uint64_t to = area->effectiveEnd() < end ? area->effectiveEnd() : end;
        // The values are unsigned: without this test an area outside the range would add a huge
        // wrapped difference.
        if (to > from)
            total += to - from;
    }
    return total;
}

VMArea* RangeMemoryManager::newArea()
{
    VMArea* area = static_cast<VMArea*>(calloc(1, sizeof(VMArea)));
    if (area == nullptr)
        reportPoolExhausted();
    // calloc leaves 0 here, which is a valid descriptor; chopRange would then try to release it.
    area->descriptor = -1;
    area->device = -1;
    return area;
}

// Frees only the name and the area itself. The caller must first have unlinked it, released its
// descriptor and emptied the cache.
void RangeMemoryManager::freeArea(VMArea* area)
{
    free(area->name);
    free(area);
}

void RangeMemoryManager::linkAfter(VMArea* previous, VMArea* area)
{
    // There is no null check, because the sentinels give each real area a neighbour on both sides;
    // `previous` may be the head but not the tail.
    area->previous = previous;
    area->next = previous->next;
    previous->next->previous = area;
    previous->next = area;
}

void RangeMemoryManager::unlink(VMArea* area)
{
    area->previous->next = area->next;
    area->next->previous = area->previous;
}

RangeMemoryManager::BankEntry* RangeMemoryManager::bank()
{
    return descriptorBank;
}

// Entries are matched by host descriptor, so several references to one share an entry and its
// count. The scan goes on past a free entry, because a matching one may still follow.
void RangeMemoryManager::addBankReference(int32_t recordedDescriptor, int32_t hostDescriptor)
{
    BankEntry* freeEntry = nullptr;
    for (uint32_t i = 0; i < kBankEntries; i++) {
        BankEntry& entry = descriptorBank[i];
        if (entry.references != 0 && entry.hostDescriptor == hostDescriptor) {
            entry.references++;
            return;
        }
        if (entry.references == 0 && freeEntry == nullptr)
            freeEntry = &entry;
    }
    if (freeEntry != nullptr)
        *freeEntry = {recordedDescriptor, hostDescriptor, 1};
}

void RangeMemoryManager::invalidateBankDescriptor(int32_t recordedDescriptor)
{
    for (uint32_t i = 0; i < kBankEntries; i++) {
        if (descriptorBank[i].recordedDescriptor == recordedDescriptor) {
            // The host descriptor and the count stay, so the areas that still refer to the entry
            // can release it later.
            descriptorBank[i].recordedDescriptor = -1;
            return;
        }
    }
}

void RangeMemoryManager::releaseDescriptor(int32_t hostDescriptor)
{
    for (uint32_t i = 0; i < kBankEntries; i++) {
        BankEntry& entry = descriptorBank[i];
        if (entry.references != 0 && entry.hostDescriptor == hostDescriptor) {
            // The last reference closes the host descriptor, and the count of 0 makes the entry
            // free for reuse.
            if (--entry.references == 0)
                close(hostDescriptor);
            return;
        }
    }
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "[FDBank] No matching entry for: %d\n", hostDescriptor);
}

// Cuts [start, end) out of an area that begins below it and ends above it. An area in full use
// becomes two: chopping [0x3000, 0x5000) from [0x1000, 0x9000) splits off [0x5000, 0x9000) and
// leaves [0x1000, 0x3000). An area with a reserve cannot be split, so it stays one area and gives
// up reserve only.
void RangeMemoryManager::chopWithinOneArea(VMArea* area, uint64_t start, uint64_t end)
{
    uint64_t areaStart = area->start;
    if (area->currentSize == area->size) {
        uint64_t inUseEnd = areaStart + area->currentSize;
        if (end < inUseEnd)
            splitOffUpperPart(area, end, inUseEnd);
        // Measured up to the old end, so it covers both the hole and the part just split off: in
        // the example 0x9000 - 0x3000 = 0x6000, which leaves a size of 0x2000.
        uint32_t removed = static_cast<uint32_t>(area->extentEnd() - start);
        area->size -= removed;
        if (area->growable)
            area->currentSize = area->currentSize > removed ? area->currentSize - removed : 0;
        if (area->currentSize > area->size)
            area->currentSize = area->size;
        return;
    }

    // An area that reserves more than it uses may only lose reserved space.
    uint64_t useStart = area->effectiveStart();
    uint64_t useEnd = area->effectiveEnd();
    uint64_t last = end - 1;
    // Tests whether the first or the last byte of the chop falls into the part in use. Such a
    // request is reported and refused, and the list stays as it was.
    if ((start >= useStart && start <= useEnd) || (last >= useStart && last <= useEnd)) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "[%s::VMArea::chop]Growable region asked to chop addresses which it "
            "contains!(area:[%p-%p][%p-%p])(chop:[%p-%p])\n",
            "RangeMemoryManager", reinterpret_cast<void*>(areaStart),
            reinterpret_cast<void*>(area->extentEnd()), reinterpret_cast<void*>(useStart),
            reinterpret_cast<void*>(useEnd), reinterpret_cast<void*>(start),
            reinterpret_cast<void*>(end));
        return;
    }
    int error = 0;
    // A growable area is used from its top downwards, so its reserve lies below. The reserve under
    // the chop is cut off from the used part and is unmapped as well. With [0x10000, 0x20000) and
    // a chop of [0x14000, 0x16000), [0x10000, 0x14000) is unmapped and the area becomes [0x16000,
    // 0x20000).
    if (area->growable) {
        MultiRangePosixMemoryMapper::unmapRegion(subjectRegionLockOwner, area->start,
                                  static_cast<uint32_t>(start - areaStart), &error);
        // The size must be set before the start, because the extent's end follows from both.
        area->size = static_cast<uint32_t>(area->extentEnd() - end);
        area->start = static_cast<uint32_t>(end);
    } else {
        // Here the reserve lies above the used part, so everything from the chop to the area's end
        // goes, including what lies beyond the chop.
        MultiRangePosixMemoryMapper::unmapRegion(subjectRegionLockOwner,
                                                 static_cast<uint32_t>(start),
                                  static_cast<uint32_t>(area->extentEnd() - start), &error);
        area->size = static_cast<uint32_t>(start - areaStart);
    }
    // The area is still valid but has no reserve left to grow into.
    if (area->size == area->currentSize) {
        ErrorReporterTamber::reportError(
            SEVERITY_WARNING, ERROR_TYPE_GENERAL,
            "[%s::VMArea::chop]Growable region reaching max size due to "
            "chop/clear(area:[%p-%p],chop:[%p-%p])\n",
            "RangeMemoryManager", reinterpret_cast<void*>(static_cast<uint64_t>(area->start)),
            reinterpret_cast<void*>(area->extentEnd()), reinterpret_cast<void*>(start),
            reinterpret_cast<void*>(end));
    }
}

// The new area is fixed and in full use, and holds no bank descriptor. `area` itself is not
// shortened: the caller must do that, or the two overlap.
VMArea* RangeMemoryManager::splitOffUpperPart(VMArea* area, uint64_t at, uint64_t end)
{
    VMArea* upper = newArea();
    upper->start = static_cast<uint32_t>(at);
    upper->size = upper->currentSize = static_cast<uint32_t>(end - at);
    upper->readable = area->readable;
    upper->writable = area->writable;
    upper->executable = area->executable;
    upper->shared = area->shared;
    upper->kind = area->kind;
    upper->inode = area->inode;
    // Moves on by the distance from the area's start, so that the upper part names the same file
    // bytes as before: start 0x1000 with offset 0x2000, split at 0x4000, gives offset 0x5000.
    upper->fileOffset = area->fileOffset + (at - area->start);
    upper->name = copyName(area->name, &upper->nameSerial);
    linkAfter(area, upper);
    return upper;
}

void RangeMemoryManager::splitAreaAt(uint32_t address)
{
    VMArea* area = findArea(address);
    if (area == nullptr || area->start == address || area->currentSize != area->size)
        return;
    clearCache();
    uint64_t end = area->extentEnd();
    splitOffUpperPart(area, address, end);
    // Splitting [0x1000, 0x5000) at 0x3000 leaves [0x1000, 0x3000) here and [0x3000, 0x5000) in
    // the new area.
    area->size = area->currentSize = address - area->start;
}

// `before` may reach into the range, and the search for `after` starts at `before` itself: both
// are the same area when the range lies inside it. For areas at [0x1000, 0x3000), [0x4000, 0x5000)
// and [0x6000, 0x8000) and the range [0x2000, 0x7000), they are the first and the third.
void RangeMemoryManager::bracket(uint64_t start, uint64_t end, VMArea** before, VMArea** after)
{
    *before = head();
    for (VMArea* area = (*before)->next; area != &tailArea && area->start < start;
         area = area->next)
        *before = area;
    *after = *before;
    while (*after != &tailArea && (*after)->extentEnd() <= end)
        *after = (*after)->next;
}

void RangeMemoryManager::clearRange(uint64_t start, uint64_t end)
{
    // An empty or reversed range changes nothing; the subtraction below would otherwise wrap.
    if (end <= start)
        return;
    VMArea* before = nullptr;
    VMArea* after = nullptr;
    bracket(start, end, &before, &after);
    chopRange(static_cast<uint32_t>(start), static_cast<uint32_t>(end - start), &before, &after);
}

// Drops the areas strictly between the two brackets, then trims the upper end of `before` and the
// lower end of `after`. `before` is not freed, so addArea can link a new area right behind it
// afterwards.
void RangeMemoryManager::chopRange(uint32_t startAddress, uint32_t length, VMArea** before,
                                   VMArea** after)
{
    uint64_t start = startAddress;
    uint64_t end = start + length;
    // Must come before the areas are freed, or findArea would read freed memory through a slot.
    clearCache();
    if (*before == *after && !isSentinel(*before)) {
        chopWithinOneArea(*before, start, end);
        return;
    }
    VMArea* area = (*before)->next;
    while (area != *after && area != &tailArea) {
        // Read first, because the area is freed before the loop moves on.
        VMArea* next = area->next;
        unlink(area);
        // Gives back the area's bank reference; the last one closes the host descriptor.
        if (area->descriptor != -1)
            releaseDescriptor(area->descriptor);
        freeArea(area);
        area = next;
    }
    VMArea* low = *before;
    if (!isSentinel(low) && low->extentEnd() > start && low->start < start) {
        uint32_t cut = static_cast<uint32_t>(low->extentEnd() - start);
        low->size -= cut;
        // A cut at the top takes used bytes from a growable area at once, but from a fixed one the
        // reserve first. With a size of 0x8000, 0x3000 in use and a cut of 0x4000, the fixed area
        // keeps its 0x3000 while the growable one drops to 0.
        if (low->growable)
            low->currentSize = low->currentSize > cut ? low->currentSize - cut : 0;
        if (low->currentSize > low->size)
            low->currentSize = low->size;
    }
    VMArea* high = *after;
    if (!isSentinel(high) && high->start < end && high->extentEnd() > end) {
        uint32_t cut = static_cast<uint32_t>(end - high->start);
        high->start = static_cast<uint32_t>(end);
        high->size -= cut;
        // The mirror case: a cut at the bottom takes used bytes from a fixed area and the reserve
        // first from a growable one.
        if (!high->growable)
            high->currentSize = high->currentSize > cut ? high->currentSize - cut : 0;
        if (high->currentSize > high->size)
            high->currentSize = high->size;
        // Any file-backed area keeps naming the file bytes it maps; areas recorded by the
        // loader name their file without holding a descriptor.
        if (high->descriptor != -1 || high->name != nullptr)
            high->fileOffset += cut;
    }
}

// Clears the range, then widens a matching anonymous neighbour or links a new area. The descriptor
// argument is not used, so the area holds no bank reference. The name is copied; the caller keeps
// its own.
void RangeMemoryManager::addArea(uint32_t start, uint32_t length, bool readable, bool writable,
                                 bool executable, uint32_t kind, bool shared, const char* name,
                                 int32_t, uint64_t fileOffset, uint64_t inode)
{
    uint64_t end = static_cast<uint64_t>(start) + length;
    VMArea* before = nullptr;
    VMArea* after = nullptr;
    bracket(start, end, &before, &after);
    chopRange(start, length, &before, &after);

    // A neighbour is widened only if the result describes both ranges exactly: same protection and
    // sharing, no name, and no reserve.
    auto joinable = [&](const VMArea* area) {
        return !isSentinel(area) && area->kind == VMArea::KIND_ANONYMOUS &&
               area->name == nullptr && area->currentSize == area->size && !area->growable &&
               area->readable == readable && area->writable == writable &&
               area->executable == executable && area->shared == shared;
    };
    if (kind == VMArea::KIND_ANONYMOUS && name == nullptr) {
        // Only one side is joined: after widening the lower neighbour, a matching upper one stays
        // a separate area.
        if (joinable(before) && before->extentEnd() == start) {
            before->size += length;
            before->currentSize += length;
            return;
        }
        // Read from the list again and not from `after`: when the range lay inside one area,
        // `after` equals `before`, and the part above the range is a new area.
        VMArea* next = before->next;
        if (joinable(next) && next->start == end) {
            next->start = start;
            next->size += length;
            next->currentSize += length;
            return;
        }
    }
    VMArea* area = newArea();
    area->start = start;
    area->size = area->currentSize = length;
    area->readable = readable;
    area->writable = writable;
    area->executable = executable;
    area->kind = kind;
    area->shared = shared;
    area->fileOffset = fileOffset;
    area->inode = inode;
    area->name = copyName(name, &area->nameSerial);
    linkAfter(before, area);
}

// Works area by area. The range must begin at an area's start, and an area's record changes as a
// whole even if the range ends inside it, so callers need area borders at both ends, which
// splitAreaAt can make. An error part way leaves the earlier areas changed.
int RangeMemoryManager::changeProtection(ThreadContext* thread, uint32_t startAddress,
                                         uint32_t length, bool readable, bool writable,
                                         bool executable, uint64_t hostPageMask)
{
    // Rounded outwards to host pages; the mask is the page size less one. With 0xfff, start
    // 0x12345 and length 0x10 become [0x12000, 0x13000).
    uint64_t start = startAddress & ~hostPageMask;
    uint64_t end = (static_cast<uint64_t>(startAddress) + length + hostPageMask) & ~hostPageMask;
    VMArea* area = findArea(static_cast<uint32_t>(start));
    if (area == nullptr)
        return PROTECT_NO_AREA;
    // The area holds `start`, so this is reached only by an empty range at the area's own start.
    if (end <= area->start)
        return end == start ? PROTECT_OK : PROTECT_SHORT;
    if (area->currentSize != area->size)
        return PROTECT_NOT_IN_FULL_USE;
    if (start != area->start)
        return PROTECT_GAP;
    uint64_t pieceStart = start;
    for (;;) {
        uint64_t pieceEnd = end < area->extentEnd() ? end : area->extentEnd();
        // The global name is the memory mapper's own code, not this class's enumerator of the same
        // name.
        MemoryProtectError error = ::PROTECT_OK;
        MultiRangePosixMemoryMapper::protectSubjectRegion(
            thread, static_cast<uint32_t>(pieceStart),
            static_cast<uint32_t>(pieceEnd - pieceStart), readable, writable, executable, false,
            false, error, true);
        if (error != 0)
            return static_cast<int>(error);
        // Recorded only after the mapper has succeeded, so the list does not claim a protection
        // that was refused.
        area->readable = readable;
        area->writable = writable;
        area->executable = executable;
        VMArea* next = area->next;
        // No further area begins inside the range. If the last piece stops before `end`, the rest
        // of the range is unmapped and the result is PROTECT_SHORT.
        if (next == &tailArea || end <= next->start)
            return pieceEnd == end ? PROTECT_OK : PROTECT_SHORT;
        if (next->currentSize != next->size)
            return PROTECT_NOT_IN_FULL_USE;
        // A hole between two areas ends the walk, with the areas below it already changed.
        if (next->start != pieceEnd)
            return PROTECT_GAP;
        area = next;
        pieceStart = next->start;
    }
}
