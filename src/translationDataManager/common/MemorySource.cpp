// Memory sources: region requests under the source's lock, dedicated chunks for large
// requests, reset, destruction and size-class fitting.
#include "translationDataManager/common/MemorySource.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/CallingThread.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "utility/SpinLock.h"

namespace {

// Hands out memory regions from a linked list of chunks that starts with the chunk holding the
// source's own record. create() builds that chunk and stores the size class and chunk address just
// before the record; init() must follow before any region is requested. Requests then go to
// currentChunk, while lastChunk marks where new chunks are linked, and the two differ once a
// dedicated chunk is appended. getRegion() and reset() take the lock; the other methods do not, so
// their callers must keep other threads out.
struct SizeClassRow {
    const char* name;
    uint64_t firstChunk;
    uint64_t furtherChunk;
};

const SizeClassRow kSizeClasses[MemorySource::kSizeClassCount] = {
    {"XSmall", 0x80000, 0x400},
    {"Small", 0x200000, 0x200000},
    {"Medium", 0x600000, 0x800000},
    {"Large", 0x1800000, 0xC00000},
};

uint64_t roundUpToPage(uint64_t value)
{
    uint64_t page = MultiRangePosixMemoryMapper::hostPageSize();
    return (value + page - 1) / page * page;
}

void reportNoMemory()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "MemorySource::getRegion:Failed to allocate memory");
}

}  // namespace

// An out-of-range class gets the lengths of the large class, whereas sizeClassName() answers null
// for it.
uint64_t MemorySource::firstChunkLength(uint32_t sizeClass)
{
    return kSizeClasses[sizeClass < kSizeClassCount ? sizeClass : SIZE_CLASS_LARGE].firstChunk;
}

uint64_t MemorySource::furtherChunkLength(uint32_t sizeClass)
{
    return kSizeClasses[sizeClass < kSizeClassCount ? sizeClass : SIZE_CLASS_LARGE].furtherChunk;
}

const char* MemorySource::sizeClassName(uint32_t sizeClass)
{
    return sizeClass < kSizeClassCount ? kSizeClasses[sizeClass].name : nullptr;
}

MemorySource* MemorySource::create(uint64_t objectSize, uint32_t sizeClass, uint64_t address)
{
    MemorySourceChunk* chunk = MemorySourceChunk::create(firstChunkLength(sizeClass), 0, address);
    // The region holds the 16-byte prefix and the object together, so prefix() can find the prefix
    // by stepping back from the object's address.
    MemoryRegion* region = chunk->getRegion(objectSize + kPrefixSize, REGION_MEMORYSOURCE, false, 0);
    if (!region) {
        reportNoMemory();
    }
    Prefix* prefix = static_cast<Prefix*>(region->take(objectSize + kPrefixSize));
    prefix->sizeClass = sizeClass;
    prefix->firstChunk = chunk;
    // A reset keeps the source record.
    chunk->resetPoint = chunk->fillOffset;
    return reinterpret_cast<MemorySource*>(reinterpret_cast<uint8_t*>(prefix) + kPrefixSize);
}

MemorySource::Prefix* MemorySource::prefix() const
{
    return reinterpret_cast<Prefix*>(
        const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(this)) - kPrefixSize);
}

uint32_t MemorySource::sizeClass() const
{
    return prefix()->sizeClass;
}

MemorySourceChunk* MemorySource::firstChunk() const
{
    return prefix()->firstChunk;
}

// Reads the first chunk from the prefix, so it works only on storage that came from create().
void MemorySource::init()
{
    ManagerSpinLock::init(&lock);
    currentChunk = firstChunk();
    lastChunk = firstChunk();
}

// The self-link marks the end of the list; reset(), destroyChunks() and chunkCountOfOwner() stop
// on it.
void MemorySource::appendChunk(MemorySourceChunk* chunk)
{
    lastChunk->link = chunk;
    chunk->link = chunk;
    lastChunk = chunk;
}

MemoryRegion* MemorySource::getRegion(uint64_t size, uint32_t type, bool aligned,
                                      uint64_t alignmentOffset, ThreadContext* thread)
{
    if (!thread) {
        thread = callingThreadContext();
    }
    ManagerSpinLock::lock(&lock, thread);
    MemoryRegion* region = currentChunk->getRegion(size, type, aligned, alignmentOffset);
    if (!region) {
        const uint64_t further = furtherChunkLength(sizeClass());
        MemorySourceChunk* chunk;
        // For the large class the limit is 0xC00000: an unsatisfied request for 0xD00000 bytes
        // gets its own chunk, while one for 0x1000 opens a new shared chunk that becomes current.
        // A request of exactly the limit still shares.
        if (size > further) {
            // A dedicated chunk; small requests keep going to the current one.
            chunk = MemorySourceChunk::create(size, size, 0);
            appendChunk(chunk);
        } else {
            // No later request looks at this chunk again before a reset, so its unused tail pages
            // can go. If it is the first chunk, it keeps the shorter capacity even after a reset.
            currentChunk->trim();
            chunk = MemorySourceChunk::create(further, size, 0);
            appendChunk(chunk);
            currentChunk = chunk;
        }
        region = chunk->getRegion(size, type, aligned, alignmentOffset);
    }
    ManagerSpinLock::unlock(&lock, thread);
    if (!region) {
        reportNoMemory();
    }
    return region;
}

// Everything carved from the first chunk so far survives later resets. Regions in further chunks
// do not, wherever the mark is set.
void MemorySource::markResetPoint()
{
    MemorySourceChunk* first = firstChunk();
    first->resetPoint = first->fillOffset;
}

void MemorySource::reset()
{
    ThreadContext* thread = callingThreadContext();
    ManagerSpinLock::lock(&lock, thread);
    MemorySourceChunk* first = firstChunk();
    MemorySourceChunk* chunk = first->link;
    while (chunk != first) {
        // The link lies inside the chunk, so it must be read before giveBack() unmaps it.
        MemorySourceChunk* next = chunk->link;
        chunk->giveBack();
        if (next == chunk) {
            break;
        }
        chunk = next;
    }
    first->link = first;
    currentChunk = first;
    lastChunk = first;
    first->emptyToResetPoint();
    ManagerSpinLock::unlock(&lock, thread);
}

// The lock and this object vanish with the first chunk, so no member may be used afterwards and no
// other thread may still be using the source.
void MemorySource::destroyChunks()
{
    // The source record lies in the first chunk: read everything before it goes.
    MemorySourceChunk* chunk = firstChunk();
    for (;;) {
        MemorySourceChunk* next = chunk->link;
        chunk->giveBack();
        if (next == chunk) {
            break;
        }
        chunk = next;
    }
}

void MemorySource::fitSizeClass()
{
    MemorySourceChunk* first = firstChunk();
    // Counts only what was carved after the reset point, because the new capacity below adds the
    // part before it separately.
    const uint64_t used = roundUpToPage(first->fillOffset - first->resetPoint);
    uint32_t fitted = sizeClass();
    // Tries smaller classes from the smallest up and keeps the present one if none fits. With
    // 0x90000 bytes used, 0x80000 is too short and 0x200000 fits; with 4 KB pages and a reset
    // point in the first page, the capacity becomes 0x201000, as create() would have made it.
    for (uint32_t candidate = 0; candidate < sizeClass(); ++candidate) {
        if (firstChunkLength(candidate) >= used) {
            fitted = candidate;
            break;
        }
    }
    first->shrinkTo(roundUpToPage(first->resetPoint) + firstChunkLength(fitted));
    prefix()->sizeClass = fitted;
}

// Covers the first chunk alone, and drops when that chunk is trimmed or fitted.
uint64_t MemorySource::chunkSizeOfOwner()
{
    return firstChunk()->capacity;
}

uint32_t MemorySource::chunkCountOfOwner()
{
    uint32_t count = 1;
    for (MemorySourceChunk* chunk = firstChunk(); chunk->link != chunk; chunk = chunk->link) {
        ++count;
    }
    return count;
}
