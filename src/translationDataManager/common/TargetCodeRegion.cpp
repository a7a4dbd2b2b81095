// Code region records and their target-code region list entries.
#include "translationDataManager/common/TargetCodeRegion.h"

#include "translationDataManager/common/TargetCodeRegionList.h"

#include <new>

TargetCodeRegion* TargetCodeRegion::createIn(MemoryRegion* region)
{
    void* place = region->take(kRecordSize);
    return place ? new (place) TargetCodeRegion(region) : nullptr;
}

TargetCodeRegion::TargetCodeRegion(MemoryRegion* region) : region_(region)
{
    // The used count already includes this record. Rounding it up, say from 0x58 to 0x60, must
    // come before the offset is stored, because holdsCode() takes any use beyond that offset for
    // code.
    region->used = (region->used + 15) & ~static_cast<uint64_t>(15);
    codeStartOffset_ = region->used;
    registerRegion();
}

TargetCodeRegion::~TargetCodeRegion()
{
    TargetCodeRegionList::remove(reinterpret_cast<uint64_t>(region_));
}

bool TargetCodeRegion::contains(uint64_t address) const
{
    uint64_t start = reinterpret_cast<uint64_t>(region_);
    return address >= start && address < start + region_->size;
}

// Lists the whole region, header and record included. The start doubles as the key by which the
// destructor removes the entry.
void TargetCodeRegion::registerRegion() const
{
    uint64_t start = reinterpret_cast<uint64_t>(region_);
    TargetCodeRegionList::add(region_->type == REGION_GBTARGETCODE, start, start + region_->size);
}
