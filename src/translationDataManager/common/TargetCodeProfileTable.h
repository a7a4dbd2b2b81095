// The process-wide table that ties a block to the access profile the fault handler of generated
// code collects for it: 8192 four-way sets keyed by block pointer, then 4 shared victims.
#ifndef HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEPROFILETABLE_H
#define HELIART_TRANSLATIONDATAMANAGER_COMMON_TARGETCODEPROFILETABLE_H

#include <stdint.h>

struct TargetCodeProfileEntry {
    uint64_t key;    // the BasicBlock pointer
    uint64_t value;  // its access profile
};

class TargetCodeProfileTable {
public:
    static constexpr uint32_t kSets = 8192;
    static constexpr uint32_t kWays = 4;
    static constexpr uint32_t kEntries = kSets * kWays + 4;

    static uint32_t setIndexOf(uint64_t block) { return (block >> 5) & (kSets - 1); }

    // Every entry starts as a copy of this one {all ones, 0}; a miss answers it.
    static TargetCodeProfileEntry emptyEntry;
    static TargetCodeProfileEntry* table;
};

#endif
