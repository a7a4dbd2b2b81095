// Chunk creation, region carving, trimming, on-demand growth and giving back.
#include "translationDataManager/common/MemorySourceChunk.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "platform/HostSyscall.h"
#include "translationDataManager/common/ChunkAddressManager.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/TranslationDataSwitches.h"

#include <new>
#include <string.h>
#include <sys/mman.h>

namespace {

// Carves regions one after another from a single mapping whose first 56 bytes describe the mapping
// itself. A request moves fillOffset forward, mapping more pages first if it passes mappedLength,
// and fails once capacity would be exceeded, which leaves the caller to open another chunk.
// Regions form a chain in carving order, and emptying drops the chain as a whole. Nothing here
// takes a lock, so calls on one chunk must be serialised by its owner.
const uint64_t kHostNrMunmap = 91;
const uint64_t kHostNrMprotect = 125;

uint64_t pageSize()
{
    return MultiRangePosixMemoryMapper::hostPageSize();
}

uint64_t roundUp(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

}  // namespace

MemorySourceChunk* MemorySourceChunk::create(uint64_t requestedLength, uint64_t initialSize,
                                             uint64_t address)
{
    // The additional page makes room for the chunk's own fields and region headers: with 4 KB
    // pages, 0x80000 requested bytes give 0x81000.
    const uint64_t fullLength = roundUp(requestedLength + pageSize(), pageSize());
    uint64_t mapped = fullLength;
    if (MAP_MSC_REGIONS_ON_DEMAND) {
        // On demand, a 0x1801000-byte chunk with no initial size starts with 0x100000 bytes
        // mapped, while one of 0x81000 bytes is capped and mapped whole.
        mapped = roundUp(initialSize + kMinimumExtension, pageSize());
        if (mapped > fullLength) {
            mapped = fullLength;
        }
    }
    uint64_t start;
    if (address != 0) {
        start = ChunkAddressManager::mapChunkAt(address, fullLength, mapped);
        if (start == 0) {
            ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                             "MemorySourceChunk:Could not create new "
                                             "MemorySourceChunk");
        }
    } else {
        start = ChunkAddressManager::mapChunk(fullLength, mapped);
    }
    MemorySourceChunk* chunk = reinterpret_cast<MemorySourceChunk*>(start);
    chunk->capacity = fullLength;
    chunk->resetPoint = kRecordSize + kPrefixSize;
    chunk->mappedLength = mapped;
    chunk->fillOffset = chunk->resetPoint;
    chunk->link = chunk;
    chunk->firstRegionOffset = 0;
    chunk->lastRegionOffset = 0;
    return chunk;
}

// Offset 0 can stand for "none" because the lowest region lies 32 bytes past the record's start.
// lastRegion() tests the first offset too, so both answer null together.
MemoryRegion* MemorySourceChunk::firstRegion()
{
    return firstRegionOffset ? reinterpret_cast<MemoryRegion*>(record() + firstRegionOffset)
                             : nullptr;
}

MemoryRegion* MemorySourceChunk::lastRegion()
{
    return firstRegionOffset ? reinterpret_cast<MemoryRegion*>(record() + lastRegionOffset)
                             : nullptr;
}

// Growing in steps of at least 0x100000 keeps small regions from each costing a mapping call. With
// 0x100000 bytes mapped and an end of 0x100400, the mapping grows to 0x200000, or to the capacity
// if that is less.
bool MemorySourceChunk::ensureMapped(uint64_t end)
{
    if (end <= mappedLength) {
        return true;
    }
    // A chunk mapped from a stored cache counts its mapped bytes to the fill offset; the pages
    // up to the next boundary are mapped too. The extension stays inside the chunk's hold.
    const uint64_t from = roundUp(mappedLength, pageSize());
    uint64_t to = roundUp(end, pageSize());
    const uint64_t least = from + kMinimumExtension;
    if (to < least) {
        to = least;
    }
    if (to > capacity) {
        to = capacity;
    }
    if (to > from && !ChunkAddressManager::extendChunk(reinterpret_cast<uint64_t>(base()) + from,
                                                       to - from)) {
        return false;
    }
    if (MAP_MSC_REGIONS_ON_DEMAND) {
        mappedLength = to;
    }
    return true;
}

MemoryRegion* MemorySourceChunk::getRegion(uint64_t size, uint32_t type, bool aligned,
                                           uint64_t alignmentOffset)
{
    // Reported before anything changes in the chunk.
    MemoryRegion::checkType(type);
    // Region headers hold 64-bit words and locks: keep every region 8-byte aligned.
    size = roundUp(size, 8);
    const uint64_t freeAddress = reinterpret_cast<uint64_t>(base()) + fillOffset;
    uint64_t headerSize = MemoryRegion::kHeaderSize;
    uint64_t initialUsed = MemoryRegion::kHeaderSize;
    if (aligned) {
        // Picks the first page boundary that leaves room for the header and the alignment offset.
        // If the free address is 0x38 into a 4 KB page, the offset is 0x10 and the header fits,
        // headerSize is 0xFC8 and initialUsed 0xFB8: data starts 0x10 bytes before the boundary,
        // and all `size` bytes still fit after it.
        uint64_t boundary = roundUp(freeAddress + alignmentOffset + MemoryRegion::kHeaderSize,
                                    pageSize());
        headerSize = boundary - freeAddress;
        initialUsed = boundary - alignmentOffset - freeAddress;
    }
    const uint64_t need = headerSize + size;
    // Compared by subtraction, which cannot wrap because fillOffset never passes capacity here.
    // Both null returns leave fillOffset and the region chain unchanged.
    if (need > capacity - fillOffset) {
        return nullptr;
    }
    if (!ensureMapped(fillOffset + need)) {
        return nullptr;
    }
    const uint64_t regionOffset = fillOffset;
    fillOffset += need;
    if (MemoryRegion::holdsTargetCode(type)) {
        // Protection works on whole pages, so the range is widened at both ends, and neighbouring
        // regions that share those pages become executable as well.
        uint64_t first = freeAddress & ~(pageSize() - 1);
        uint64_t last = roundUp(freeAddress + need, pageSize());
        bool isError = false;
        rawHostSyscall(&isError, kHostNrMprotect, first, last - first,
                       PROT_READ | PROT_WRITE | PROT_EXEC);
        if (isError) {
            ErrorReporterTamber::reportError(
                SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                "MemorySourceChunk:getRegion unable to mark target code executable\n");
        }
    }
    // Writes the header into the chunk, so it must come after ensureMapped() has made these bytes
    // accessible.
    MemoryRegion* region = new (base() + regionOffset) MemoryRegion(type, need, initialUsed);
    const uint64_t offsetFromRecord = regionOffset - kPrefixSize;
    // lastRegion() must be asked before lastRegionOffset moves on, or the new region would be
    // linked to itself.
    if (MemoryRegion* previous = lastRegion()) {
        previous->next = region;
    } else {
        firstRegionOffset = offsetFromRecord;
    }
    lastRegionOffset = offsetFromRecord;
    return region;
}

// A fill offset of 0x12345 ends the chunk at 0x13000 with 4 KB pages; the rest of that last page
// stays usable.
void MemorySourceChunk::trim()
{
    if (fillOffset >= capacity) {
        return;
    }
    shrinkTo(roundUp(fillOffset, pageSize()));
}

void MemorySourceChunk::shrinkTo(uint64_t newCapacity)
{
    if (newCapacity >= capacity) {
        return;
    }
    // The dropped tail is given up whole, mapped or only held.
    bool isError = false;
    rawHostSyscall(&isError, kHostNrMunmap, reinterpret_cast<uint64_t>(base()) + newCapacity,
                   capacity - newCapacity);
    capacity = newCapacity;
    // Otherwise ensureMapped() would go on counting the dropped pages as mapped.
    if (mappedLength > capacity) {
        mappedLength = capacity;
    }
}

// The chunk's fields are gone after this, so callers read `link` first.
void MemorySourceChunk::giveBack()
{
    const uint64_t start = reinterpret_cast<uint64_t>(base());
    // The chunk holds its whole capacity, mapped or not, and nothing beyond it.
    ChunkAddressManager::giveBackChunk(start, capacity, capacity);
}

void MemorySourceChunk::emptyToResetPoint()
{
    // Zeroing must precede the fill offset's return, which marks how far the old contents reach.
    // The test also keeps the unsigned length from wrapping.
    if (fillOffset > resetPoint)
        memset(base() + resetPoint, 0, fillOffset - resetPoint);
    fillOffset = resetPoint;
    // Regions below the reset point keep their bytes but leave the chain; the next region carved
    // becomes the first.
    firstRegionOffset = 0;
    lastRegionOffset = 0;
}
