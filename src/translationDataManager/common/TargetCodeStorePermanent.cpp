// Permanent code stores: regions of generated code from the pool's memory source.
#include "translationDataManager/common/TargetCodeStorePermanent.h"

#include "errorManager/tamber/ErrorReporterTamber.h"
#include "translationDataManager/common/MemorySource.h"
#include "translationDataManager/common/MultiRangePosixMemoryMapper.h"
#include "translationDataManager/common/RunLoopGlueNeighbours.h"
#include "translationDataManager/common/TaggedMemoryPool.h"
#include "translationDataManager/common/TargetCodeCommitHooks.h"
#include "utility/MemoryBarriers.h"

#include <new>
#include <string.h>

namespace {

struct RegionSizes {
    uint64_t first;
    uint64_t further;
};

// Indexed by size class: basic-block store, then group-block store.
const RegionSizes kRegionSizes[4][2] = {
    {{0x1000, 0x2000}, {0x2000, 0x2000}},
    {{0x10000, 0x20000}, {0x10000, 0x20000}},
    {{0x40000, 0x40000}, {0x40000, 0x40000}},
    {{0x80000, 0x200000}, {0x40000, 0x80000}},
};

// Classes above 3 share the last row, so class 7 gets the same sizes as class 3 and the table is
// never read past its end.
uint32_t clampClass(uint32_t sizeClass)
{
    return sizeClass < 4 ? sizeClass : 3;
}

}  // namespace

uint64_t TargetCodeStorePermanent::firstRegionSize(uint32_t sizeClass, bool groupCode)
{
    return kRegionSizes[clampClass(sizeClass)][groupCode ? 1 : 0].first;
}

uint64_t TargetCodeStorePermanent::furtherRegionSize(uint32_t sizeClass, bool groupCode)
{
    return kRegionSizes[clampClass(sizeClass)][groupCode ? 1 : 0].further;
}

// The buffer is built before the store because the constructor takes a pointer to it. Both records
// go into data-structure regions, apart from the generated code. The store's constructor then
// draws further regions from the same source, for its array and its first code region.
TargetCodeStorePermanent* TargetCodeStorePermanent::create(MemorySource* source, bool groupCode)
{
    const uint32_t recordType =
        groupCode ? REGION_GBTARGETCODE_DATASTRUCT : REGION_BBTARGETCODE_DATASTRUCT;
    MemoryRegion* bufferRegion =
        source->getRegion(sizeof(TargetCodeBuffer), recordType, false, 0, nullptr);
    TargetCodeBuffer* buffer = new (bufferRegion->take(sizeof(TargetCodeBuffer))) TargetCodeBuffer();
    MemoryRegion* storeRegion =
        source->getRegion(sizeof(TargetCodeStorePermanent), recordType, false, 0, nullptr);
    const uint32_t sizeClass = source->sizeClass();
    return new (storeRegion->take(sizeof(TargetCodeStorePermanent)))
        TargetCodeStorePermanent(source, groupCode, firstRegionSize(sizeClass, groupCode),
                                 furtherRegionSize(sizeClass, groupCode), buffer);
}

TargetCodeStorePermanent* TargetCodeStorePermanent::forPool(TaggedMemoryPool* pool, bool groupCode)
{
    // A reference to the pool's own pointer, so assigning to it below records the new store in the
    // pool and later calls return the same one.
    AbstractTargetCodeStore*& slot = groupCode ? pool->groupBlockCodeStore : pool->basicBlockCodeStore;
    if (!slot) {
        slot = create(pool->memorySource(), groupCode);
    }
    return static_cast<TargetCodeStorePermanent*>(slot);
}

TargetCodeStorePermanent* TargetCodeStorePermanent::shortCutStoreForPool(TaggedMemoryPool* pool)
{
    if (!pool->shortCutCodeStore) {
        pool->shortCutCodeStore = create(pool->memorySource(), false);
    }
    return static_cast<TargetCodeStorePermanent*>(pool->shortCutCodeStore);
}

TargetCodeStorePermanent::TargetCodeStorePermanent(MemorySource* source, bool groupCode,
                                                   uint64_t firstSize, uint64_t furtherSize,
                                                   TargetCodeBuffer* buffer)
    : regionCount_(0),
      arrayCapacity_(kInitialArrayCapacity),
      firstRegionSize_(firstSize),
      furtherRegionSize_(furtherSize),
      regions_(nullptr),
      groupCode_(groupCode ? 1 : 0),
      source_(source)
{
    // The source and the group flag are already set by the initialiser list; the region calls
    // below read both.
    buffer_ = buffer;
    bufferInUse_ = 0;
    MemoryRegion* arrayRegion = source->getRegion(kInitialArrayCapacity * sizeof(TargetCodeRegion*),
                                                  recordRegionType(), false, 0, nullptr);
    regions_ = static_cast<TargetCodeRegion**>(
        arrayRegion->take(kInitialArrayCapacity * sizeof(TargetCodeRegion*)));
    // The first region is made at once because currentRegion() indexes with regionCount_ - 1,
    // which would wrap around at a count of zero.
    regions_[0] = newCodeRegion(firstRegionSize_);
    regionCount_ = 1;
}

TargetCodeStorePermanent::~TargetCodeStorePermanent()
{
    // The memory of store and buffer stays with the memory source; the regions leave the
    // target-code region list, so that no fault handler takes reused memory for code.
    buffer_->onOverflow();
    for (uint32_t i = 0; i < regionCount_; ++i) {
        // The records were built with placement new in region memory, so the destructor is called
        // directly; delete would pass that memory to the heap.
        regions_[i]->~TargetCodeRegion();
    }
    regionCount_ = 0;
}

uint32_t TargetCodeStorePermanent::recordRegionType() const
{
    return groupCode_ ? REGION_GBTARGETCODE_DATASTRUCT : REGION_BBTARGETCODE_DATASTRUCT;
}

TargetCodeRegion* TargetCodeStorePermanent::newCodeRegion(uint64_t codeBytes)
{
    // Code on whole pages of its own: the region header (whose used count changes with every
    // commit) and the record lie in the page before, and the next region starts on a fresh
    // page, so stores into records never hit a page that holds generated code.
    const uint64_t page = MultiRangePosixMemoryMapper::hostPageSize();
    // Rounds up to whole host pages: 0x1000 code bytes stay 0x1000 with 4 KiB pages but become
    // 0x10000 with 64 KiB pages.
    const uint64_t pages = (codeBytes + page - 1) / page * page;
    MemoryRegion* region = source_->getRegion(
        pages, groupCode_ ? REGION_GBTARGETCODE : REGION_BBTARGETCODE, true,
        TargetCodeRegion::kRecordSize, nullptr);
    return TargetCodeRegion::createIn(region);
}

void TargetCodeStorePermanent::addRegion()
{
    // The eleventh region finds the array of 10 full and moves to one of 20. Only pointers are
    // copied, so the region records keep their addresses, and the old array is not given back.
    if (regionCount_ == arrayCapacity_) {
        const uint32_t capacity = 2 * regionCount_;
        MemoryRegion* arrayRegion = source_->getRegion(capacity * sizeof(TargetCodeRegion*),
                                                       recordRegionType(), false, 0, nullptr);
        TargetCodeRegion** larger = static_cast<TargetCodeRegion**>(
            arrayRegion->take(capacity * sizeof(TargetCodeRegion*)));
        memcpy(larger, regions_, regionCount_ * sizeof(TargetCodeRegion*));
        regions_ = larger;
        arrayCapacity_ = capacity;
    }
    // The new region goes into the slot just past the count, so it does not become the current
    // region until the count is raised.
    regions_[regionCount_] = newCodeRegion(furtherRegionSize_);
    // Readers without a lock must never see a count that covers an unwritten slot.
    hwsync();
    ++regionCount_;
}

// Counts everything taken from the code regions, including records and alignment gaps, so the sum
// is larger than the bytes of code committed.
uint64_t TargetCodeStorePermanent::usedSpace()
{
    uint64_t used = 0;
    for (uint32_t i = 0; i < regionCount_; ++i) {
        used += regions_[i]->region()->used;
    }
    return used;
}

bool TargetCodeStorePermanent::containsTargetAddress(uint64_t address)
{
    for (uint32_t i = 0; i < regionCount_; ++i) {
        // Tests against the full extent of each region, so addresses in its header or in its still
        // unused tail match too.
        if (regions_[i]->contains(address)) {
            return true;
        }
    }
    return false;
}

void TargetCodeStorePermanent::flush()
{
    ErrorReporterTamber::reportError(SEVERITY_ERROR, ERROR_TYPE_GENERAL,
                                     "TargetCodeStorePermanent::flush:Operation not supported");
}

bool TargetCodeStorePermanent::closeCurrentRegion()
{
    // A region without code stays current, so repeated calls do not pile up empty regions. Asking
    // for the next code address does not change this on a fresh region, whose used count is
    // already aligned.
    if (!currentRegion()->holdsCode()) {
        return false;
    }
    addRegion();
    return true;
}

// Adding to the list does not check for duplicates, so a region that is still listed would be
// entered twice.
void TargetCodeStorePermanent::registerRegions()
{
    for (uint32_t i = 0; i < regionCount_; ++i) {
        regions_[i]->registerRegion();
    }
}

// First step of placing a block: the caller writes its code at the returned address and then
// commits the size. Nothing may change the region's used count in between, because
// commitTargetCode() works out the address again from it.
uint64_t TargetCodeStorePermanent::nextCodeAddress()
{
    // Only the last region is ever filled, so up to 8191 free bytes of the old one stay unused
    // once a new region is added.
    if (currentRegion()->region()->freeBytes() < kMinimumFreeForNextBlock) {
        addRegion();
    }
    MemoryRegion* region = currentRegion()->region();
    const uint64_t aligned = (region->used + 15) & ~static_cast<uint64_t>(15);
    // The aligned start is stored, not just returned, so that the commit sees the same address:
    // used 0x1234 becomes 0x1240. Near the region's end the count stays as it is rather than pass
    // the size.
    if (aligned <= region->size) {
        region->used = aligned;
    }
    return reinterpret_cast<uint64_t>(region) + region->used;
}

// Reports on the current region alone and never adds one, so ask after nextCodeAddress(), which
// may switch regions.
uint64_t TargetCodeStorePermanent::remainingSpace()
{
    return currentRegion()->region()->freeBytes();
}

// The code already lies at the address when this is called; committing converts it where needed,
// flushes it and moves the used count past it.
uint64_t TargetCodeStorePermanent::commitTargetCode(uint64_t size)
{
    MemoryRegion* region = currentRegion()->region();
    const uint64_t address = reinterpret_cast<uint64_t>(region) + region->used;
    // Checked first, so that the reversal and the flush never touch bytes past the region.
    if (size > region->freeBytes()) {
        ErrorReporterTamber::reportError(
            SEVERITY_ERROR, ERROR_TYPE_GENERAL,
            "TargetCodeStorePermanent::commitTargetCode:Target code store full: tried to "
            "allocate 0x%lx, remaining size was 0x%lx",
            static_cast<unsigned long>(size), static_cast<unsigned long>(region->freeBytes()));
    }
    // Reversal rewrites the words in place, so it has to come before the flush; otherwise the
    // instruction cache could keep the words in their old order.
    if (runLittleEndian && targetCodeCommitHooks.reverseTargetCode != nullptr)
        targetCodeCommitHooks.reverseTargetCode(address, address + size);
    if (targetCodeCommitHooks.flushTargetCode != nullptr)
        targetCodeCommitHooks.flushTargetCode(address, size);
    // Adds the exact size without rounding. Committing 0x34 bytes at offset 0x1240 leaves 0x1274,
    // and the next nextCodeAddress() call aligns that to 0x1280.
    region->used += size;
    return address;
}
