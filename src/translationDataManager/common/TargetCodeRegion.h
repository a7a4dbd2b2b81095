// The record at the start of every code region: where its code begins, and its entry in the
// target-code region list.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEREGION_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEREGION_H

#include "translationDataManager/common/MemoryRegion.h"

#include <stdint.h>

class TargetCodeRegion {
public:
    static constexpr uint64_t kRecordSize = 24;

    // Built at the region's next free byte: takes the record, rounds the used count up to 16
    // as the code start, and lists the region.
    static TargetCodeRegion* createIn(MemoryRegion* region);

    // Removes the region from the target-code region list.
    virtual ~TargetCodeRegion();
    virtual bool contains(uint64_t address) const;

    MemoryRegion* region() const { return region_; }
    uint64_t codeStartOffset() const { return codeStartOffset_; }
    bool holdsCode() const { return region_->used > codeStartOffset_; }
    // Enters the region in the list again (after its memory came back from a cache file).
    void registerRegion() const;

private:
    explicit TargetCodeRegion(MemoryRegion* region);

    MemoryRegion* region_;
    uint64_t codeStartOffset_;
};

static_assert(sizeof(TargetCodeRegion) == TargetCodeRegion::kRecordSize,
              "code region records are 24 bytes");

#endif
